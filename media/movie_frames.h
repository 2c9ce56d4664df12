#pragma once

// The guest framebuffers that hold a decoded movie frame: the addresses,
// masked with 0x1FFFFFFF, into which sceMpegAvcDecode wrote a frame since the
// last decoder reset. The vblank hub draws such a displayed buffer through the
// GPU path.
//
// Main thread only.

#include <cstdint>
#include <set>

namespace tervalo {

const std::set<uint32_t>& movie_frame_destinations();

// sceMpegAvcDecode wrote a frame at `address` (masked here).
void add_movie_frame_destination(uint32_t address);
// Every decoder reset forgets them all.
void clear_movie_frame_destinations();

}  // namespace tervalo
