#pragma once

// Host decoders behind the media handlers; neither touches guest memory.
//
// DecodeStream demuxes one stream of a file with FFmpeg and converts each
// decoded frame: audio to interleaved signed 16-bit PCM at a chosen rate and
// channel count, video to RGBA8 at the frame's own size. A read fills the
// caller's span from a buffer holding one converted frame and decodes the
// next frame on demand; at the end of the file the decoder is drained, so
// every buffered frame comes out before reads return short.
//
// PmfAudioDecoder gives a movie its sound: it reads the movie's MPEG program
// stream itself, keeps one substream of private stream 1 (up to a fixed
// limit), splits it into ATRAC3plus frames and decodes them as reads need
// them into 44.1 kHz stereo PCM, one frame at a time.
//
// Sources are host paths, or FFmpeg "subfile,,start,S,end,E,,:file:<path>"
// URLs. Inputs are opened with only the "file" and "subfile" protocols, the
// wav, oma and mpeg demuxers and the codecs of the game's files (H.264,
// ATRAC3, ATRAC3plus, PCM), so a disc file that is really a playlist cannot
// make FFmpeg open anything else, and a stream in another codec gets one
// line, "[media] <source>: <codec> is not a codec of the game's files; the
// stream is not decoded", and is not opened. FFmpeg's error lines are
// rate-limited per stream (media/decode_log.h).
//
// Emulation thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/decode_log.h"

namespace kestrin {

struct DecodeStream;

struct DecodeStreamDeleter {
  void operator()(DecodeStream* stream) const;
};
// Destroying frees the converter, closes the input and frees the record.
using DecodeStreamPtr = std::unique_ptr<DecodeStream, DecodeStreamDeleter>;

// A closed stream.
DecodeStreamPtr make_decode_stream();

// Opens the best audio stream of `source`, converting to S16 at
// `output_rate` with `output_channels`. A start sample (in output-rate
// samples) seeks backward to a position at or before it; output begins with
// the first frame decoded there (nothing is trimmed). A failed seek is
// ignored. False, with the stream closed, when anything else fails, and for
// a rate of 0 or above 384000 Hz or a channel count of 0 or above 8.
bool open_audio_stream(DecodeStream& stream, const std::string& source, uint32_t output_rate,
                       uint32_t output_channels, uint64_t start_sample);
// The size of a video frame.
struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The largest video side decoded, whatever a caller allows.
inline constexpr uint32_t kMaxVideoSide = 1024;

// Opens the best video stream of `source`; frames come out as RGBA rows
// of width x 4 bytes, top to bottom. A stream larger than `limit` (capped at
// kMaxVideoSide each way; for a movie, the size its header declares) is
// refused with one line, "[media] <source>: video of WxH is larger than the
// WxH allowed; the stream is not decoded", at the open when the container
// tells the size, else at the first such frame, after which reads give
// nothing.
bool open_video_stream(DecodeStream& stream, const std::string& source, FrameSize limit);

// Bytes written into `out`; fewer than asked means the stream has ended or
// failed; 0 when the stream is closed or `out` is empty.
uint64_t read_audio_stream(DecodeStream& stream, std::span<uint8_t> out);
uint64_t read_video_stream(DecodeStream& stream, std::span<uint8_t> out);

// Frees the converter and closes the input; the record stays for reuse.
void close_audio_stream(DecodeStream& stream);
void close_video_stream(DecodeStream& stream);
bool decode_stream_is_open(const DecodeStream& stream);

// The size of the last converted video frame (0 x 0 before the first).
FrameSize video_frame_size(const DecodeStream& stream);

// The FFmpeg form of a source: subfile URLs as they are, paths as "file:"
// and the path (so a name with a colon is never taken for a protocol).
std::string ffmpeg_source_url(const std::string& source);

// ---- movie audio -----------------------------------------------------------

// Planar float samples of one decoded ATRAC3plus frame, valid until the next
// decode call.
struct DecodedPlanes {
  const float* left = nullptr;
  const float* right = nullptr;  // the left plane again for mono
  size_t samples = 0;
};

// Decodes ATRAC3plus frame payloads (the bytes after the 8-byte header).
// FFmpeg's decoder by default; tests give their own, as no encoder exists
// to make real frames.
class Atrac3PlusFrameDecoder {
 public:
  virtual ~Atrac3PlusFrameDecoder() = default;
  // Planes for one payload, or samples = 0 when the decoder rejects it.
  virtual DecodedPlanes decode(std::span<const uint8_t> payload) = 0;
};

// Makes a decoder for frames of `payload_size` bytes at 44100 Hz stereo.
// Null when there is none; `opened` reports whether a decoder context was
// made before the failure (the movie-audio decoder then counts as open, with
// no samples, until it is released). Null with `opened` false means FFmpeg
// has no ATRAC3plus decoder.
using Atrac3PlusDecoderFactory =
    std::function<std::unique_ptr<Atrac3PlusFrameDecoder>(size_t payload_size, bool& opened)>;

// FFmpeg's ATRAC3plus decoder.
std::unique_ptr<Atrac3PlusFrameDecoder> make_ffmpeg_atrac3plus_decoder(size_t payload_size,
                                                                      bool& opened);

// The most movie-audio bytes (the elementary stream of its substream) held
// for one movie: about 35 minutes of ATRAC3plus at 128 kbit/s.
inline constexpr uint64_t kPmfAudioLimitBytes = 32ull << 20;
// The most frames one read hands to the decoder without getting samples back;
// a stream of frames the decoder rejects then reads as silence, a read at a
// time, instead of stalling the call.
inline constexpr int kPmfAudioTriesPerRead = 16;

struct PmfAudioDecoder {
  Atrac3PlusDecoderFactory factory = make_ffmpeg_atrac3plus_decoder;
  std::unique_ptr<Atrac3PlusFrameDecoder> codec;  // open exactly when present
  bool opened_without_codec = false;  // a context was made, then the open failed
  std::vector<uint8_t> elementary;    // at most kPmfAudioLimitBytes
  uint64_t frame_size = 0;
  size_t parse_position = 0;  // offset of the next frame in `elementary`
  bool diagnostics = false;
  // The missing-decoder line was printed for this decoder (kept by release,
  // so a movie whose opens are retried says it once).
  bool reported_missing_codec = false;
  std::vector<uint8_t> pcm;  // the current frame: stereo S16 little-endian, 44100 Hz
  uint64_t read_position = 0;  // bytes of `pcm` handed out
  uint64_t pcm_total = 0;      // bytes decoded since the open
  size_t resyncs = 0;
  bool ended = false;  // the last frame was decoded
  DecodeLog log;       // the decoder's error lines, rate-limited

  // Frees the codec and every buffer; positions and sizes 0.
  void release();
};

using PmfAudioDecoderPtr = std::unique_ptr<PmfAudioDecoder>;
PmfAudioDecoderPtr make_pmf_audio_decoder();

// The private-stream-1 substream of a movie file, read through a window of
// the file so that the file is never held whole; empty when the file cannot
// be read. At most `limit` bytes are kept: `*truncated` (when given) tells
// whether the substream was longer.
std::vector<uint8_t> extract_pmf_audio_substream(const std::filesystem::path& movie,
                                                 uint32_t substream_id,
                                                 uint64_t limit = kPmfAudioLimitBytes,
                                                 bool* truncated = nullptr);

// Opens the movie's sound: keeps the substream (up to kPmfAudioLimitBytes; a
// longer one prints "[pmf-audio] the sound of <movie> is longer than 32 MiB;
// it stops there"; no substream, or one without an ATRAC3plus frame, prints
// "[pmf-audio] <movie>: substream <id> is not in the file; the movie plays
// silent" or "... holds no ATRAC3plus frames; ..."), makes the decoder and
// decodes frames until one gives
// samples. True when one did. The other frames are decoded as reads need
// them, so a movie holds one decoded frame at a time. Under
// TERVALO_MPEG_DIAG prints the "[pmf-audio]" lines (the pcm= line when the
// last frame has been decoded). Without an ATRAC3plus decoder prints
// "[pmf-audio] FFmpeg has no ATRAC3plus decoder; movie sound stays silent"
// once per decoder record.
bool open_pmf_audio_decoder(PmfAudioDecoder& decoder, const std::filesystem::path& movie,
                            uint32_t substream_id);
// Copies decoded samples into `out`, decoding further frames as needed; fewer
// bytes than asked when the sound has ended, or when kPmfAudioTriesPerRead
// frames in a row gave no samples.
uint64_t read_pmf_audio(PmfAudioDecoder& decoder, std::span<uint8_t> out);
void close_pmf_audio_decoder(PmfAudioDecoder& decoder);
bool pmf_audio_decoder_is_open(const PmfAudioDecoder& decoder);

}  // namespace kestrin
