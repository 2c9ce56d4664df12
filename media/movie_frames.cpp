#include "media/movie_frames.h"

namespace tervalo {

const std::set<uint32_t>& movie_frame_destinations() {
  static const std::set<uint32_t> none;
  return none;
}

}  // namespace tervalo
