#pragma once

// Writes VAG ADPCM blocks for tests, benchmarks and the demo's chime: raw
// blocks from given nibbles (exact, for decoder cases) and an encoder that
// turns 16-bit PCM into blocks, choosing the filter and shift of each block
// by the smallest error against the decoder's own reconstruction.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vag {

inline constexpr uint8_t kFlagNone = 0;
inline constexpr uint8_t kFlagEnd = 1;
inline constexpr uint8_t kFlagLoopEnd = 3;
inline constexpr uint8_t kFlagLoopStart = 6;
inline constexpr uint8_t kFlagStop = 7;

inline constexpr int kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

using Block = std::array<uint8_t, 16>;

// A block whose 28 four-bit values are `nibbles` (low nibble first).
inline Block raw_block(uint8_t filter, uint8_t shift, uint8_t flags,
                       const std::array<uint8_t, 28>& nibbles) {
  Block block{};
  block[0] = static_cast<uint8_t>((filter << 4) | (shift & 0xF));
  block[1] = flags;
  for (int n = 0; n < 28; ++n) block[2 + n / 2] |= static_cast<uint8_t>((nibbles[n] & 0xF) << (n % 2 ? 4 : 0));
  return block;
}

// A block of 28 equal values: with filter 0 and shift 12 each sample decodes
// to the signed nibble itself (-8..7).
inline Block constant_block(uint8_t nibble, uint8_t flags, uint8_t shift = 12) {
  std::array<uint8_t, 28> nibbles;
  nibbles.fill(nibble);
  return raw_block(0, shift, flags, nibbles);
}

inline std::vector<uint8_t> bytes_of(const std::vector<Block>& blocks) {
  std::vector<uint8_t> bytes;
  for (const Block& block : blocks) bytes.insert(bytes.end(), block.begin(), block.end());
  return bytes;
}

// Encodes `pcm` (a multiple of 28 samples; the tail is padded with zeros).
// flags_of(k) gives block k's flags. The first block uses filter 0 so that a
// loop back to it needs no history.
template <typename FlagsOf>
std::vector<Block> encode(const std::vector<int16_t>& pcm, FlagsOf flags_of) {
  std::vector<Block> blocks;
  int h1 = 0, h2 = 0;
  const size_t count = (pcm.size() + 27) / 28;
  for (size_t k = 0; k < count; ++k) {
    int best_error = std::numeric_limits<int>::max();
    Block best{};
    int best_h1 = 0, best_h2 = 0;
    const int filter_count = k == 0 ? 1 : 5;
    for (int filter = 0; filter < filter_count; ++filter) {
      for (int shift = 0; shift <= 12; ++shift) {
        std::array<uint8_t, 28> nibbles{};
        int e1 = h1, e2 = h2;
        long long error = 0;
        for (int n = 0; n < 28; ++n) {
          const size_t index = k * 28 + n;
          const int target = index < pcm.size() ? pcm[index] : 0;
          const int p = (e1 * kFilters[filter][0] + e2 * kFilters[filter][1] + 32) / 64;
          // value = (nib << 12 >> shift) + p; choose nib nearest.
          const double step = std::ldexp(1.0, 12 - shift);
          int nib = static_cast<int>(std::lround((target - p) / step));
          nib = std::clamp(nib, -8, 7);
          const int s = static_cast<int16_t>(static_cast<uint16_t>((nib & 0xF) << 12)) >> shift;
          const int v = std::clamp(s + p, -32768, 32767);
          error += static_cast<long long>(v - target) * (v - target);
          nibbles[n] = static_cast<uint8_t>(nib & 0xF);
          e2 = e1;
          e1 = v;
        }
        if (error < best_error) {
          best_error = static_cast<int>(std::min<long long>(error, std::numeric_limits<int>::max() - 1));
          best = raw_block(static_cast<uint8_t>(filter), static_cast<uint8_t>(shift),
                           flags_of(k), nibbles);
          best_h1 = e1;
          best_h2 = e2;
        }
      }
    }
    blocks.push_back(best);
    h1 = best_h1;
    h2 = best_h2;
  }
  return blocks;
}

// A looping sine: `cycles` whole periods in `blocks` blocks at `amplitude`,
// the loop start on block 0 and the loop end on the last block.
inline std::vector<uint8_t> looping_sine(int blocks, int cycles, double amplitude) {
  std::vector<int16_t> pcm(static_cast<size_t>(blocks) * 28);
  const double kPi = 3.14159265358979323846;
  for (size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * cycles * double(i) / pcm.size())));
  }
  const int last = blocks - 1;
  return bytes_of(encode(pcm, [last](size_t k) {
    return k == 0 ? kFlagLoopStart : static_cast<int>(k) == last ? kFlagLoopEnd : kFlagNone;
  }));
}

}  // namespace vag
