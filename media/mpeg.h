#pragma once

// Movies through sceMpeg: instances, the ring buffer filled by a guest
// callback, registered streams, access units, and the calls that find the
// movie file of a PSMF header and decode it. The packets the game streams
// into its ring are never decoded: the movie file on the disc is, and the
// ring's counters are only kept in step (deliveries raise them, decoded
// frames consume a share proportional to the movie's length).
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hle/handler_table.h"
#include "hle/scheduler.h"
#include "media/container_parsers.h"
#include "media/decode_stream.h"
#include "runtime/runtime.h"

namespace kestrin {

inline constexpr uint32_t kMpegErrorInvalid = 0x80610103;
inline constexpr uint32_t kMpegErrorUnknown = 0x806101FE;
inline constexpr uint32_t kMpegErrorNoData = 0x80618001;
inline constexpr uint32_t kMpegErrorBadWidth = 0x806201FE;
inline constexpr uint32_t kMpegErrorNoFrame = 0x80628002;

struct MpegStreamRecord {
  uint32_t type = 0;    // 0 video, 1 audio (15 also audio)
  uint32_t number = 0;
  uint64_t order = 0;   // registration order, for "the first registered"
};

struct MpegContext {
  uint32_t handle_value = 0;  // data area + 48
  uint32_t ring = 0;
  PsmfHeaderInfo header;
  std::unordered_map<uint32_t, MpegStreamRecord> streams;
  bool es_buffers[2] = {false, false};
  uint32_t video_au_count = 0;
  uint32_t audio_au_count = 0;
  uint32_t decoded_frames = 0;
  uint32_t consumed_packets = 0;
  std::filesystem::path source_path;
  DecodeStreamPtr video = make_decode_stream();
  PmfAudioDecoderPtr audio = make_pmf_audio_decoder();
  std::filesystem::path audio_source_path;
  uint32_t audio_substream = 0;
  // The movie-audio decoder could not open for audio_source_path and
  // audio_substream: the answer holds until the source or substream changes,
  // so the file is not read again at every audio decode.
  bool audio_missing = false;
  bool video_ended = false;
  // The video stream of source_path could not be opened: not tried again
  // (nor its refusal printed again) until the decoders are reset.
  bool video_missing = false;
  bool header_known = false;

  // Closes both decoders and forgets the movie frame destinations
  // (media/movie_frames.h).
  void reset_decoders();
  // Opens the video stream over the source, once per source; true when open.
  bool open_video_decoder();
};

// The instances by the guest address of the game's handle variable.
std::unordered_map<uint32_t, MpegContext>& mpeg_contexts();

// The movie file of a header: the first disc file, in the disc's order,
// named with the extension ".PMF" (any case), of exactly offset + size bytes,
// whose first 2048 bytes equal the header; empty when none.
std::filesystem::path find_psmf_source(std::span<const uint8_t> header_bytes,
                                       const PsmfHeaderInfo& header);

// Called for a returning ring callback (the scheduler's link): true when the
// callback was entered again; false when the caller's context was restored.
bool return_from_mpeg_ring_callback(tervalo::Runtime& runtime, tervalo::AllegrexContext& live,
                                    marl::AsyncFrame& frame);

// The mpeg component: its handler lookup and its reset.
tervalo::HleHandler mpeg_handler(tervalo::Runtime& runtime, std::string_view function,
                                 marl::Variant variant);
void reset_mpeg(tervalo::Runtime& runtime, marl::ProfileStep step, uint32_t heap_start);

}  // namespace kestrin
