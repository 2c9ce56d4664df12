#pragma once

// Writers of the small containers the media tests feed the parsers: RIFF
// chunks, the 0xFFFE RIFF that stands in for an ATRAC3 file (PCM inside, so
// FFmpeg decodes it), PSMF headers and program streams of movie sound.

#include <cstdint>
#include <string>
#include <vector>

namespace media_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_tag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

inline Bytes chunk(const char* id, const Bytes& payload, uint32_t declared = UINT32_MAX) {
  Bytes b;
  put_tag(b, id);
  put32(b, declared == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : declared);
  b.insert(b.end(), payload.begin(), payload.end());
  if (payload.size() & 1) b.push_back(0);
  return b;
}

// "fmt " payload: tag, channels, rate, block align; `extensible` adds the
// 0xFFFE extension with the PCM sub-format.
inline Bytes fmt_payload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block_align,
                         bool extensible = false) {
  Bytes p;
  put16(p, tag);
  put16(p, channels);
  put32(p, rate);
  put32(p, rate * block_align);
  put16(p, block_align);
  put16(p, 16);
  if (extensible) {
    put16(p, 22);
    put16(p, 16);
    put32(p, channels == 2 ? 3 : 4);
    static const uint8_t kPcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    p.insert(p.end(), kPcmGuid, kPcmGuid + 16);
  }
  return p;
}

inline Bytes fact_payload(uint32_t samples) {
  Bytes p;
  put32(p, samples);
  put32(p, 0);
  return p;
}

// A smpl payload with one loop [start, end] (loop count 1), or none.
inline Bytes smpl_payload(int32_t start, int32_t end, bool with_loop = true) {
  Bytes p(36, 0);
  p[28] = with_loop ? 1 : 0;
  Bytes loop(24, 0);
  for (int i = 0; i < 4; ++i) {
    loop[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(start) >> (8 * i));
    loop[12 + i] = static_cast<uint8_t>(static_cast<uint32_t>(end) >> (8 * i));
  }
  p.insert(p.end(), loop.begin(), loop.end());
  return p;
}

// "RIFF", size (all chunks + 4 unless given), "WAVE", chunks.
inline Bytes riff(const std::vector<Bytes>& chunks, uint32_t declared = UINT32_MAX) {
  Bytes body;
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  put_tag(b, "RIFF");
  put32(b, declared == UINT32_MAX ? static_cast<uint32_t>(body.size() + 4) : declared);
  put_tag(b, "WAVE");
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The stand-in ATRAC3 file: 0xFFFE with block align 4 (PCM, 16-bit stereo),
// a fact chunk and a smpl loop over the whole clip.
inline Bytes standin_atrac3(const Bytes& pcm, uint32_t rate = 44100) {
  const uint32_t frames = static_cast<uint32_t>(pcm.size() / 4);
  return riff({chunk("fmt ", fmt_payload(0xFFFE, 2, rate, 4, true)), chunk("fact", fact_payload(frames)),
               chunk("smpl", smpl_payload(0, static_cast<int32_t>(frames) - 1)), chunk("data", pcm)});
}

// A 2048-byte PSMF header.
struct PsmfFields {
  std::string version = "0015";
  uint32_t offset = 2048;
  uint32_t size = 0;
  uint8_t pts_first[6] = {0, 0, 0, 0, 0x0E, 0x10};  // 3600
  uint8_t pts_last[6] = {0, 0, 0, 0, 0x0E, 0x10};
  uint8_t width16 = 30;   // 480
  uint8_t height16 = 17;  // 272
  std::vector<std::pair<uint8_t, uint8_t>> entries;  // (stream id, private id)
};

inline void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline Bytes psmf_header(const PsmfFields& f) {
  Bytes h(2048, 0);
  std::copy_n("PSMF", 4, h.begin());
  std::copy_n(f.version.begin(), 4, h.begin() + 4);
  put_be32(&h[8], f.offset);
  put_be32(&h[12], f.size);
  std::copy_n(f.pts_first, 6, h.begin() + 84);
  std::copy_n(f.pts_last, 6, h.begin() + 90);
  h[142] = f.width16;
  h[143] = f.height16;
  h[128] = static_cast<uint8_t>(f.entries.size() >> 8);
  h[129] = static_cast<uint8_t>(f.entries.size());
  for (size_t i = 0; i < f.entries.size() && 130 + 16 * i + 1 < h.size(); ++i) {
    h[130 + 16 * i] = f.entries[i].first;
    h[131 + 16 * i] = f.entries[i].second;
  }
  return h;
}

// A 90 kHz time stamp in the header's six-byte form (first byte x 2^36).
inline void set_pts(uint8_t (&out)[6], uint64_t ticks) {
  out[0] = static_cast<uint8_t>(ticks >> 36);
  out[1] = static_cast<uint8_t>((ticks >> 32) & 0x0F);
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(ticks >> (24 - 8 * i));
}

// A program stream with one private-stream-1 packet per piece of `pieces`.
inline Bytes movie_with_substream(uint8_t substream, const std::vector<Bytes>& pieces) {
  Bytes ps = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  for (const Bytes& piece : pieces) {
    Bytes body = {0x81, 0x80, 0, substream, 0, 0, 0};
    body.insert(body.end(), piece.begin(), piece.end());
    ps.insert(ps.end(), {0, 0, 1, 0xBD, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())});
    ps.insert(ps.end(), body.begin(), body.end());
  }
  return ps;
}

}  // namespace media_test
