#pragma once

// Readers of the media containers the title ships: the RIFF/WAVE header of
// its ATRAC files, RIFF clips packed inside its sound archives, the MPEG
// program stream of its movies (private stream 1 payload and the ATRAC3plus
// frames in it) and the PSMF movie header. They read byte spans only and
// depend on nothing but the standard library, so the fuzzer builds them alone.
//
// Every reader accepts any bytes: malformed input gives std::nullopt or an
// empty result, never a read outside the span.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrin {

// The parsed header of an ATRAC3 or ATRAC3plus RIFF/WAVE file.
struct AtracRiffInfo {
  int16_t format_tag = 0;        // 0x270 ATRAC3; -2 (0xFFFE) extensible
  uint16_t channels = 0;         // 1 or 2
  uint32_t sample_rate = 0;      // Hz, not 0
  uint16_t block_align = 0;      // bytes per ATRAC frame, not 0
  uint32_t data_offset = 0;      // offset of the data chunk's payload
  uint32_t data_size = 0;        // size of that payload
  uint32_t file_size = 0;        // RIFF size field + 8
  uint32_t total_samples = 0;    // fact chunk, else frames x 1024 (x 2048 for ATRAC3plus)
  int32_t loop_start = -1;       // first smpl loop; -1 when none
  int32_t loop_end = -1;
  bool atrac3plus = false;
};

// The header in the first bytes of an ATRAC file, or nullopt when they are
// not a RIFF/WAVE header with "fmt " and "data" chunks of an ATRAC format.
// Chunk offsets are computed in 64 bits, so a chunk size near 2^32 cannot
// wrap around to an earlier offset.
std::optional<AtracRiffInfo> parse_atrac_riff(std::span<const uint8_t> bytes);

// A RIFF/WAVE clip found inside a sound archive.
struct RiffClip {
  uint64_t offset = 0;
  uint64_t size = 0;  // the clip's RIFF size field + 8
};

// Every "RIFF"...."WAVE" at any byte offset whose declared size is more than
// 11 bytes and fits in the archive, in offset order (the scan goes on at the
// next byte, so clips may overlap).
std::vector<RiffClip> scan_riff_clips(std::span<const uint8_t> archive);

// The payload of one substream of private stream 1 (0xBD) in an MPEG program
// stream: the bytes after the substream id and its three following bytes, of
// every such packet in file order. A packet whose length runs past the end
// ends the walk; what was collected before stays. Ids above 255 never match.
std::vector<uint8_t> extract_private_substream(std::span<const uint8_t> program_stream,
                                               uint32_t substream_id);

// The walk behind extract_private_substream, over any byte source:
// `source.have(p, n)` tells whether bytes [p, p + n) exist (a source may load
// them then; p never goes backwards), `source[p]` reads one of them, and
// `take(p, end)` is handed each payload [p, end) of the substream in order;
// it returns false to end the walk.
template <typename Source, typename Take>
void walk_private_substream(Source& source, uint32_t substream_id, Take take) {
  uint64_t p = 0;
  while (source.have(p, 6)) {
    if (source[p] != 0 || source[p + 1] != 0 || source[p + 2] != 1) {
      ++p;
      continue;
    }
    const uint8_t code = source[p + 3];
    if (code == 0xBA) {
      if (!source.have(p, 14)) return;
      p += 14 + (source[p + 13] & 7);
      continue;
    }
    if (code < 0xBB) {
      ++p;
      continue;
    }
    const uint64_t length = uint64_t{source[p + 4]} << 8 | source[p + 5];
    if (!source.have(p, 6 + length)) return;
    const uint64_t end = p + 6 + length;
    if (code == 0xBD && p + 9 <= end) {
      const uint64_t q = p + 9 + source[p + 8];
      if (q + 4 < end && substream_id <= 0xFF && source[q] == substream_id && !take(q + 4, end)) {
        return;
      }
    }
    p = end;
  }
}

// ATRAC3plus frames in an elementary stream: each starts with the sync bytes
// 0x0F 0xD0 and an 8-byte header whose bytes 2 and 3 give the frame size.
inline constexpr size_t kAtrac3PlusHeaderSize = 8;

// The first offset at or after `from` holding a sync with a whole header
// after it, or the size of the stream when there is none.
size_t find_atrac3plus_sync(std::span<const uint8_t> stream, size_t from);

// The frame size (header included) given by the header at `offset`, or 0
// when no sync with a whole header is there.
size_t atrac3plus_frame_size(std::span<const uint8_t> stream, size_t offset);

// One frame's payload (the bytes after its header) and the number of
// resyncs (non-sync bytes skipped) before it.
struct Atrac3PlusFrame {
  size_t payload_offset = 0;
  size_t payload_size = 0;
};

// Splits an elementary stream into frames of the first frame's size. Bytes
// between frames that do not start a frame are skipped one at a time to the
// next sync, and each skipped run counts as one resync. No frames (and a
// frame size of 0) when the stream has no sync or the first header gives a
// frame size of 8 or less.
struct Atrac3PlusSplit {
  size_t frame_size = 0;
  size_t resyncs = 0;
  std::vector<Atrac3PlusFrame> frames;
};
Atrac3PlusSplit split_atrac3plus_frames(std::span<const uint8_t> stream);

// One step of that split: the frame of `frame_size` bytes at or after
// `*position` (skipping to the next sync where none starts, one resync per
// skipped run), with `*position` moved past it; nullopt, with `*position`
// past the last whole frame, when no whole frame is left.
// REQUIRES: frame_size > kAtrac3PlusHeaderSize.
std::optional<Atrac3PlusFrame> next_atrac3plus_frame(std::span<const uint8_t> stream,
                                                     size_t frame_size, size_t* position,
                                                     size_t* resyncs);

// The movie header at the start of a PSMF file.
struct PsmfHeaderInfo {
  uint32_t version = 0;        // the four bytes "0012".."0015" as a little-endian word
  uint32_t stream_offset = 0;  // big-endian at 8
  uint32_t stream_size = 0;    // big-endian at 12
  uint64_t first_pts = 0;      // 90 kHz ticks, bytes 84..89
  uint64_t last_pts = 0;       // bytes 90..95
  uint32_t width = 0;          // byte 142 x 16
  uint32_t height = 0;         // byte 143 x 16
};

inline constexpr size_t kPsmfHeaderSize = 2048;

// The header, or nullopt when fewer than 2048 bytes are given, the magic is
// not "PSMF" or the version is none of "0012".."0015". The first byte of
// each time stamp counts 2^36, as the title's movies store it.
std::optional<PsmfHeaderInfo> parse_psmf_header(std::span<const uint8_t> bytes);

// Little-endian and big-endian reads from a span the caller has checked.
inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

}  // namespace kestrin
