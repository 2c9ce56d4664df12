#include "media/media_components.h"

#include "hle/handler_table.h"
#include "media/atrac.h"
#include "media/audio_channels.h"
#include "media/mpeg.h"
#include "media/sas_core.h"

namespace tervalo {

void provide_media_components() {
  marl::provide_component(marl::Component::kAudio, audio_component_services());
  marl::provide_component(marl::Component::kSas, sas_component_services());
  marl::provide_component(marl::Component::kAtrac, {&kestrin::atrac_handler, &kestrin::reset_atrac});
  marl::provide_component(marl::Component::kMpeg, {&kestrin::mpeg_handler, &kestrin::reset_mpeg});
}

}  // namespace tervalo
