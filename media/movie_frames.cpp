#include "media/movie_frames.h"

namespace tervalo {

namespace {

std::set<uint32_t>& destinations() {
  static std::set<uint32_t> set;
  return set;
}

}  // namespace

const std::set<uint32_t>& movie_frame_destinations() { return destinations(); }

void add_movie_frame_destination(uint32_t address) { destinations().insert(address & 0x1FFFFFFF); }

void clear_movie_frame_destinations() { destinations().clear(); }

}  // namespace tervalo
