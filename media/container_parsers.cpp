/*
 * Decodes container headers and cuts out the pieces that playback needs, working on byte spans
 * without keeping any state. The RIFF side reads one ATRAC header or finds clips by scanning an
 * archive. The movie side reads the PSMF header, gathers a private substream's payload from the
 * program stream, and splits such an elementary stream into ATRAC3plus frames. Splitting takes the
 * frame size from the first sync and then steps frame by frame, searching for the next sync
 * whenever one is missing.
 */
#include "media/container_parsers.h"

#include <algorithm>
#include <cstring>

namespace kestrin {

namespace {

// The array of 5 is a four-letter literal with its terminator, which is left out of the
// comparison.
bool has_tag(std::span<const uint8_t> bytes, uint64_t offset, const char (&tag)[5]) {
  return offset + 4 <= bytes.size() && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

}  // namespace

std::optional<AtracRiffInfo> parse_atrac_riff(std::span<const uint8_t> bytes) {
  if (bytes.size() <= 11 || !has_tag(bytes, 0, "RIFF") || !has_tag(bytes, 8, "WAVE")) {
    return std::nullopt;
  }
  const uint32_t riff_size = load_le32(bytes.data() + 4);
  // From this value on, adding 8 would wrap past 32 bits.
  if (riff_size >= 0xFFFFFFF8u) return std::nullopt;
  AtracRiffInfo info;
  info.file_size = riff_size + 8;
  // The first chunk header occupies bytes 12 to 19, so at least 20 bytes are needed.
  if (bytes.size() <= 19) return std::nullopt;

  bool have_fmt = false;
  bool have_data = false;
  bool have_fact = false;
  const uint64_t span_size = bytes.size();
  uint64_t d = 12;
  while (d + 8 <= span_size) {
    const uint8_t* chunk = bytes.data() + d;
    const uint64_t e = load_le32(chunk + 4);
    // Chunks are padded to an even length: a payload of 5 bytes takes 8 + 5 + 1 = 14.
    const uint64_t end = d + 8 + e + (e & 1);
    // A data chunk may run past the span, since callers can pass just the start of a file; its
    // declared size is kept. Any other cut chunk is ignored, and the walk ends either way.
    if (end > span_size) {
      if (std::memcmp(chunk, "data", 4) == 0) {
        info.data_offset = static_cast<uint32_t>(d + 8);
        info.data_size = static_cast<uint32_t>(e);
        have_data = true;
      }
      break;
    }
    const uint8_t* payload = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && e >= 16) {
      info.format_tag = static_cast<int16_t>(load_le16(payload));
      info.channels = load_le16(payload + 2);
      info.sample_rate = load_le32(payload + 4);
      info.block_align = load_le16(payload + 12);
      have_fmt = true;
    } else if (std::memcmp(chunk, "fact", 4) == 0 && e >= 4) {
      info.total_samples = load_le32(payload);
      have_fact = true;
    } else if (std::memcmp(chunk, "smpl", 4) == 0 && e >= 60) {
      // The loop count is at 28 and the first loop's start and end are at 44 and 48. The minimum
      // of 60 covers the 36-byte header and one 24-byte loop.
      if (load_le32(payload + 28) != 0) {
        info.loop_start = static_cast<int32_t>(load_le32(payload + 44));
        info.loop_end = static_cast<int32_t>(load_le32(payload + 48));
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      info.data_offset = static_cast<uint32_t>(d + 8);
      info.data_size = static_cast<uint32_t>(e);
      have_data = true;
    }
    if (span_size - end < 8) break;
    d = end;
  }

  if (!have_fmt || !have_data || (info.channels != 1 && info.channels != 2) ||
      info.sample_rate == 0 || info.block_align == 0) {
    return std::nullopt;
  }
  const uint16_t tag = static_cast<uint16_t>(info.format_tag);
  // The extensible tag alone does not settle the codec, so the block size does: 384 bytes is taken
  // as ATRAC3plus, while 192 is accepted with atrac3plus left false.
  if (tag == 0xFFFE && info.block_align > 383) {
    info.atrac3plus = true;
  } else if (tag != 0x270 && tag != 0xFFFE) {
    return std::nullopt;
  }
  if (!have_fact || info.total_samples == 0) {
    // Only whole frames count: 10000 data bytes in blocks of 384 make 26 frames, or 53248 samples
    // for ATRAC3plus.
    info.total_samples = info.data_size / info.block_align * (info.atrac3plus ? 2 : 1) * 1024;
  }
  return info;
}

std::vector<RiffClip> scan_riff_clips(std::span<const uint8_t> archive) {
  std::vector<RiffClip> clips;
  const uint64_t size = archive.size();
  for (uint64_t i = 0; i + 12 <= size; ++i) {
    if (archive[i] != 'R' || !has_tag(archive, i, "RIFF") || !has_tag(archive, i + 8, "WAVE")) {
      continue;
    }
    // Widened to 64 bits so that a size field near 2^32 cannot wrap into a small clip that seems
    // to fit.
    const uint64_t clip_size = uint64_t{load_le32(archive.data() + i + 4)} + 8;
    if (clip_size > 11 && clip_size <= size - i) clips.push_back({i, clip_size});
  }
  return clips;
}

std::vector<uint8_t> extract_private_substream(std::span<const uint8_t> ps, uint32_t substream_id) {
  // Gives the span the interface that walk_private_substream expects; nothing needs loading, so
  // have() is a plain bounds test.
  struct SpanSource {
    std::span<const uint8_t> bytes;
    bool have(uint64_t p, uint64_t n) const { return p + n <= bytes.size(); }
    uint8_t operator[](uint64_t p) const { return bytes[p]; }
  } source{ps};
  std::vector<uint8_t> result;
  walk_private_substream(source, substream_id, [&](uint64_t from, uint64_t to) {
    result.insert(result.end(), ps.begin() + static_cast<ptrdiff_t>(from),
                  ps.begin() + static_cast<ptrdiff_t>(to));
    return true;
  });
  return result;
}

size_t find_atrac3plus_sync(std::span<const uint8_t> stream, size_t from) {
  for (size_t i = from; i + kAtrac3PlusHeaderSize <= stream.size(); ++i) {
    if (stream[i] == 0x0F && stream[i + 1] == 0xD0) return i;
  }
  return stream.size();
}

size_t atrac3plus_frame_size(std::span<const uint8_t> stream, size_t offset) {
  // The offset is compared first so that the subtraction cannot wrap.
  if (offset > stream.size() || stream.size() - offset < kAtrac3PlusHeaderSize ||
      stream[offset] != 0x0F || stream[offset + 1] != 0xD0) {
    return 0;
  }
  // A 10-bit count of 8-byte units, plus 16: bytes 0x01 0x2E give 302 x 8 + 16 = 2432. The
  // smallest result is 16, so 0 can only mean that no header was found.
  return ((static_cast<size_t>(stream[offset + 2] & 3) << 8) | stream[offset + 3]) * 8 + 16;
}

Atrac3PlusSplit split_atrac3plus_frames(std::span<const uint8_t> stream) {
  Atrac3PlusSplit split;
  size_t pos = find_atrac3plus_sync(stream, 0);
  split.frame_size = atrac3plus_frame_size(stream, pos);
  // With no sync, pos is the stream's size and the frame size comes back as 0.
  if (split.frame_size <= kAtrac3PlusHeaderSize) {
    split.frame_size = 0;
    return split;
  }
  while (const std::optional<Atrac3PlusFrame> frame =
             next_atrac3plus_frame(stream, split.frame_size, &pos, &split.resyncs)) {
    split.frames.push_back(*frame);
  }
  return split;
}

std::optional<Atrac3PlusFrame> next_atrac3plus_frame(std::span<const uint8_t> stream,
                                                     size_t frame_size, size_t* position,
                                                     size_t* resyncs) {
  const size_t size = stream.size();
  size_t pos = *position;
  while (pos <= size && size - pos >= frame_size) {
    // Only the presence of a header matters here; the size it gives is not compared with
    // frame_size.
    if (atrac3plus_frame_size(stream, pos) != 0) {
      *position = pos + frame_size;
      return Atrac3PlusFrame{pos + kAtrac3PlusHeaderSize, frame_size - kAtrac3PlusHeaderSize};
    }
    ++*resyncs;
    // Searching from pos + 1 guarantees progress, and jumping straight to the next sync makes the
    // whole skipped run one resync.
    pos = find_atrac3plus_sync(stream, pos + 1);
  }
  *position = pos;
  return std::nullopt;
}

std::optional<PsmfHeaderInfo> parse_psmf_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < kPsmfHeaderSize || !has_tag(bytes, 0, "PSMF")) return std::nullopt;
  const uint8_t* h = bytes.data();
  static constexpr const char* kVersions[] = {"0012", "0013", "0014", "0015"};
  if (std::none_of(std::begin(kVersions), std::end(kVersions),
                   [h](const char* v) { return std::memcmp(h + 4, v, 4) == 0; })) {
    return std::nullopt;
  }
  auto pts_at = [h](size_t at) {
    // Six bytes, highest first: 00 00 00 01 5F 90 is 90000 ticks, or one second.
    return (uint64_t{h[at]} << 36) + (uint64_t{h[at + 1]} << 32) + load_be32(h + at + 2);
  };
  PsmfHeaderInfo info;
  info.version = load_le32(h + 4);
  info.stream_offset = load_be32(h + 8);
  info.stream_size = load_be32(h + 12);
  info.first_pts = pts_at(84);
  info.last_pts = pts_at(90);
  // Dimensions are stored in units of 16 pixels: 30 and 17 give 480 x 272.
  info.width = uint32_t{h[142]} * 16;
  info.height = uint32_t{h[143]} * 16;
  return info;
}

}  // namespace kestrin
