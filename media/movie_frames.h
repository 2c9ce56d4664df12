#pragma once

// The guest framebuffers that hold a decoded movie frame: the addresses,
// masked with 0x1FFFFFFF, into which sceMpegAvcDecode wrote a frame since the
// last decoder reset. The vblank hub draws such a displayed buffer through the
// GPU path. The MPEG decoder is not built yet, so the set stays empty.
//
// Main thread only.

#include <cstdint>
#include <set>

namespace tervalo {

const std::set<uint32_t>& movie_frame_destinations();

}  // namespace tervalo
