#include "media/media_components.h"

#include "hle/handler_table.h"
#include "media/audio_channels.h"
#include "media/sas_core.h"

namespace tervalo {

void provide_media_components() {
  marl::provide_component(marl::Component::kAudio, audio_component_services());
  marl::provide_component(marl::Component::kSas, sas_component_services());
}

}  // namespace tervalo
