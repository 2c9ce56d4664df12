#pragma once

// ATRAC playback (module sceAtrac3plus). The game loads the start of an
// ATRAC file into a guest buffer and streams the rest in as asked; the
// handlers never decode those bytes. They parse the header, find the disc
// file the buffer came from (a direct .AT3/.AA3/.OMA file, or a RIFF clip
// inside a ".AM" sound archive) and decode that file through a DecodeStream,
// while keeping the buffer's bookkeeping exactly as the game expects.
//
// Six ATRAC ids, 0..5. Main thread only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hle/handler_table.h"
#include "media/container_parsers.h"
#include "media/decode_stream.h"
#include "runtime/runtime.h"

namespace kestrin {

inline constexpr uint32_t kAtracSlotCount = 6;

inline constexpr uint32_t kAtracErrorNoSource = 0x80630002;
inline constexpr uint32_t kAtracErrorNoFreeId = 0x80630003;
inline constexpr uint32_t kAtracErrorBadId = 0x80630005;
inline constexpr uint32_t kAtracErrorBadData = 0x80630006;
inline constexpr uint32_t kAtracErrorAllDataAdded = 0x80630009;
inline constexpr uint32_t kAtracErrorTooMuchData = 0x80630013;
inline constexpr uint32_t kAtracErrorEnd = 0x80630024;
inline constexpr uint32_t kErrorBadPointer = 0x800200D3;

struct AtracSlot {
  bool in_use = false;
  AtracRiffInfo riff;
  uint32_t buffer_address = 0;
  uint32_t read_size = 0;
  uint32_t buffer_capacity = 0;
  uint32_t buffered_bytes = 0;   // ATRAC data the buffer holds by the game's protocol
  uint32_t file_bytes_read = 0;  // bytes of the file delivered so far
  uint32_t write_offset = 0;
  uint32_t writable_bytes = 0;   // last offer of sceAtracGetStreamDataInfo; 0 after an add
  uint64_t position = 0;         // next sample to decode
  int32_t loop_count = 0;        // 0 none, negative endless
  uint32_t internal_error = 0;
  std::string source_id;         // host path or subfile URL; empty: none found
  DecodeStreamPtr decoder = make_decode_stream();

  // Opens the decode stream at the position (clamped to the end); true when open.
  bool open_decoder();
};

// Closes the slot's stream and puts it in its initial state.
void init_atrac_slot(AtracSlot& slot);
void init_atrac_slots(std::span<AtracSlot> slots);

// The six process-wide slots.
std::array<AtracSlot, kAtracSlotCount>& atrac_slots();

// A clip of a sound archive, as indexed.
struct AtracClip {
  std::filesystem::path archive;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::vector<uint8_t> head;  // the first min(size, 256) bytes
};

// The source of a buffer whose first bytes are `guest_bytes` (at most 256 are
// compared) and whose header is `riff`: a direct file's host path, a clip's
// "subfile,,start,S,end,E,,:file:<path>" URL, or empty. The clip index is
// built at the first search that needs it and grows by the archives that
// entered the disc since.
std::string find_atrac_source(std::span<const uint8_t> guest_bytes, const AtracRiffInfo& riff);

// Forgets the clip index (tests).
void reset_atrac_clip_index();

// The atrac component: its handler lookup and its reset.
tervalo::HleHandler atrac_handler(tervalo::Runtime& runtime, std::string_view function,
                                  marl::Variant variant);
void reset_atrac(tervalo::Runtime& runtime, marl::ProfileStep step, uint32_t heap_start);

}  // namespace kestrin
