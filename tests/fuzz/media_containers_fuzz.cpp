// Fuzz target for the media container readers: the ATRAC RIFF header, the
// sound-archive clip scan, the program-stream walker with the ATRAC3plus frame
// splitter, and the PSMF header. Every input must end in a result, never in a
// crash or a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/container_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)kestrin::parse_atrac_riff(bytes);
  (void)kestrin::scan_riff_clips(bytes);
  (void)kestrin::parse_psmf_header(bytes);
  // The first byte picks the substream, so every id gets tried.
  const uint32_t substream = size > 0 ? data[0] : 0;
  const auto elementary = kestrin::extract_private_substream(bytes, substream);
  (void)kestrin::split_atrac3plus_frames(elementary);
  (void)kestrin::split_atrac3plus_frames(bytes);
  return 0;
}
