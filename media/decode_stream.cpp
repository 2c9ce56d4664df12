/*
 * Decodes media through FFmpeg into 16-bit PCM or RGBA bytes that callers pull in pieces of their
 * own size. For a DecodeStream, open_input() sets up demuxer and decoder, then pull() loops over
 * next_frame(), a conversion into `output` and a copy to the caller. Movie sound takes a second
 * path: its substream is gathered whole in memory, split into ATRAC3plus frames and decoded one
 * frame at a time into `pcm`. Both paths keep a read position, so the rest of a partly delivered
 * frame goes out on the next read.
 */
#include "media/decode_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "media/container_parsers.h"
#include "media/decode_log.h"
#include "runtime/environment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace kestrin {

namespace {

// subfile opens its inner file through the file protocol, so both names have to be listed.
constexpr const char* kProtocolWhitelist = "file,subfile";
constexpr const char* kFormatWhitelist = "wav,oma,mpeg";
// The codecs of the game's files: H.264 movies, ATRAC3 and ATRAC3plus sound,
// PCM in WAV files and in movie streams. Nothing else is probed or decoded.
constexpr const char* kCodecWhitelist = "h264,atrac3,atrac3p,pcm_s16le,pcm_dvd";
// What probing the streams may decode: not video, whose size is checked first.
constexpr const char* kProbeCodecWhitelist = "atrac3,atrac3p,pcm_s16le,pcm_dvd";
// FFmpeg matches the string lists above against decoder names, while open_input() compares these
// ids before it looks for a decoder. A codec added to one has to be added to the other.
constexpr AVCodecID kAllowedCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_ATRAC3, AV_CODEC_ID_ATRAC3P,
                                        AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_DVD};
// Rates and channel counts beyond any real sound: a header that claims one
// would make the resampler's buffers overflow their sizes.
constexpr uint32_t kMaxOutputRate = 384000;
constexpr uint32_t kMaxOutputChannels = 8;

// The decoder's own pixel limit, which keeps it from allocating pictures far
// beyond `limit` before the frame size is checked: the picture buffers it
// allocates are padded, so the limit is too.
uint64_t max_decoder_pixels(FrameSize limit) {
  // Widened to 64 bits before adding, so large sides cannot wrap. A limit of 480x272 gives 608 *
  // 400 = 243200 pixels. This bounds the area, not each side: a 2000x100 picture has 200000 pixels
  // and passes here, so refuse_oversized() still has to compare width and height.
  return (uint64_t{limit.width} + 128) * (uint64_t{limit.height} + 128);
}

bool allowed_codec(AVCodecID id) {
  return std::find(std::begin(kAllowedCodecs), std::end(kAllowedCodecs), id) != std::end(kAllowedCodecs);
}

// Writes straight to stderr and bypasses DecodeLog, so a refusal is neither held back nor counted
// against the line limit.
void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

void report_refused_codec(const std::string& source, const char* codec) {
  print_line("[media] " + source + ": " + codec +
             " is not a codec of the game's files; the stream is not decoded");
}

void report_oversized_video(const std::string& source, uint32_t width, uint32_t height,
                            FrameSize limit) {
  print_line("[media] " + source + ": video of " + size_text(width, height) +
             " is larger than the " + size_text(limit.width, limit.height) +
             " allowed; the stream is not decoded");
}

}  // namespace

// Owns its FFmpeg objects and frees them in the destructor. A non-null codec is what marks the
// stream as open. close_input() leaves the resampler and scaler alone, so the open and close
// functions below call the matching free function beside it.
struct DecodeStream {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  bool end_of_input = false;
  bool refused = false;  // a frame broke the limits: the stream stays ended
  std::string source;
  DecodeLog log;
  // One converted frame. Bytes before read_position have been handed out, and the next frame is
  // decoded once read_position reaches the end.
  std::vector<uint8_t> output;
  uint64_t read_position = 0;

  // Audio: the resampler and the input it was built for.
  SwrContext* resampler = nullptr;
  uint32_t output_rate = 0;
  uint32_t output_channels = 0;
  int resampler_in_rate = 0;
  int resampler_in_format = -1;
  AVChannelLayout resampler_in_layout{};

  // Video: the largest frame accepted, the scaler and the frame shape it
  // was built for.
  FrameSize limit{kMaxVideoSide, kMaxVideoSide};
  SwsContext* scaler = nullptr;
  // The size of the picture the scaler was built for, and what video_frame_size() reports. Both
  // sides are zero until a first picture has been accepted.
  uint32_t width = 0;
  uint32_t height = 0;
  int scaler_format = -1;

  ~DecodeStream() {
    free_resampler();
    free_scaler();
    close_input();
  }

  // Resetting the remembered input along with the resampler keeps the two in step: a null
  // resampler or a mismatch makes convert_audio_frame() build a new one.
  void free_resampler() {
    swr_free(&resampler);
    av_channel_layout_uninit(&resampler_in_layout);
    resampler_in_rate = 0;
    resampler_in_format = -1;
  }
  void free_scaler() {
    sws_freeContext(scaler);
    scaler = nullptr;
    width = height = 0;
    scaler_format = -1;
  }

  // Works on a stream at any stage of opening, because the FFmpeg free functions used here accept
  // null pointers and null what they free. Every failure in open_input() after the context is
  // allocated can therefore end here, leaving codec null and the stream closed.
  void close_input() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format != nullptr) avformat_close_input(&format);
    log.finish();
    stream_index = -1;
    end_of_input = false;
    refused = false;
    output.clear();
    read_position = 0;
  }

  bool open_input(const std::string& source, AVMediaType type);
  bool build_resampler(const AVChannelLayout& in_layout, int in_format, int in_rate);
  void convert_audio_frame();
  void convert_video_frame();
  // Past the limit: prints the refusal once and ends the stream; true then.
  bool refuse_oversized(uint32_t frame_width, uint32_t frame_height);
  bool next_frame();
  uint64_t pull(std::span<uint8_t> out, bool audio);
};

void DecodeStreamDeleter::operator()(DecodeStream* stream) const { delete stream; }

DecodeStreamPtr make_decode_stream() { return DecodeStreamPtr(new DecodeStream()); }

// The explicit "file:" prefix stops FFmpeg from taking a colon in a name as the end of a protocol
// name. "a.wav" becomes "file:a.wav", while a "subfile," source already names its protocol and
// passes unchanged.
std::string ffmpeg_source_url(const std::string& source) {
  if (source.rfind("subfile,", 0) == 0) return source;
  return "file:" + source;
}

bool DecodeStream::open_input(const std::string& source_name, AVMediaType type) {
  // Closing comes before the new name is stored, so the closing count of suppressed lines still
  // names the previous source.
  close_input();
  install_decode_log();
  source = source_name;
  log.source = source_name;
  const DecodeLogScope scope(log);
  format = avformat_alloc_context();
  if (format == nullptr) return false;
  // The context frees these strings itself, so it gets heap copies rather than the constants. They
  // are set before avformat_open_input(), which already consults the protocol and format lists.
  format->protocol_whitelist = av_strdup(kProtocolWhitelist);
  format->format_whitelist = av_strdup(kFormatWhitelist);
  format->codec_whitelist = av_strdup(kProbeCodecWhitelist);
  const std::string url = ffmpeg_source_url(source_name);
  // On failure avformat_open_input frees the context and nulls the pointer.
  if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) {
    close_input();
    return false;
  }
  // Probing decodes audio only (video pictures of any size would be
  // allocated there); what it decodes gets the stream's pixel limit.
  const std::string max_pixels = std::to_string(max_decoder_pixels(limit));
  // Takes one dictionary per stream known at this point. Probing an MPEG file may add streams, so
  // the cleanup below goes by the vector's length and not by a fresh nb_streams. FFmpeg leaves
  // options it did not use in the dictionaries, which is why each is freed afterwards.
  std::vector<AVDictionary*> probe_options(format->nb_streams, nullptr);
  for (AVDictionary*& options : probe_options) av_dict_set(&options, "max_pixels", max_pixels.c_str(), 0);
  const int probed = avformat_find_stream_info(format, probe_options.data());
  for (AVDictionary*& options : probe_options) av_dict_free(&options);
  if (probed < 0) {
    close_input();
    return false;
  }
  // The stream is chosen whatever decoders this FFmpeg has, so that a
  // foreign codec is named as such.
  const int index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
  if (index < 0) {
    close_input();
    return false;
  }
  // Points into the format context, so every use, including those in the refusal messages, has to
  // come before close_input().
  const AVCodecParameters* parameters = format->streams[index]->codecpar;
  if (!allowed_codec(parameters->codec_id)) {
    report_refused_codec(source, avcodec_get_name(parameters->codec_id));
    close_input();
    return false;
  }
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) {
    close_input();
    return false;
  }
  // The cast turns a negative side into a huge value, which is refused too. This tests the size
  // found while probing; pictures are measured again as they are decoded, since the size can
  // change within a stream.
  if (type == AVMEDIA_TYPE_VIDEO &&
      (static_cast<uint32_t>(parameters->width) > limit.width ||
       static_cast<uint32_t>(parameters->height) > limit.height)) {
    report_oversized_video(source, static_cast<uint32_t>(parameters->width),
                           static_cast<uint32_t>(parameters->height), limit);
    close_input();
    return false;
  }
  stream_index = index;
  codec = avcodec_alloc_context3(decoder);
  if (codec != nullptr) {
    codec->codec_whitelist = av_strdup(kCodecWhitelist);
    codec->max_pixels = static_cast<int64_t>(max_decoder_pixels(limit));
  }
  if (codec == nullptr || avcodec_parameters_to_context(codec, parameters) < 0 ||
      avcodec_open2(codec, decoder, nullptr) < 0) {
    close_input();
    return false;
  }
  packet = av_packet_alloc();
  frame = av_frame_alloc();
  if (packet == nullptr || frame == nullptr) {
    close_input();
    return false;
  }
  return true;
}

// Relies on output_rate and output_channels being set. The input values are recorded after
// swr_init() succeeds, so a failed build leaves no resampler and the next frame tries again.
bool DecodeStream::build_resampler(const AVChannelLayout& in_layout, int in_format, int in_rate) {
  free_resampler();
  AVChannelLayout out_layout{};
  AVChannelLayout source_layout{};
  av_channel_layout_default(&out_layout, static_cast<int>(output_channels));
  if (av_channel_layout_copy(&source_layout, &in_layout) < 0) return false;
  const int made = swr_alloc_set_opts2(&resampler, &out_layout, AV_SAMPLE_FMT_S16,
                                       static_cast<int>(output_rate), &source_layout,
                                       static_cast<AVSampleFormat>(in_format), in_rate, 0, nullptr);
  av_channel_layout_uninit(&out_layout);
  if (made < 0 || swr_init(resampler) < 0) {
    av_channel_layout_uninit(&source_layout);
    free_resampler();
    return false;
  }
  // A plain struct copy that hands over ownership: a custom layout's channel map now belongs to
  // the member and is released by free_resampler(), so source_layout must not be uninitialised
  // after this.
  resampler_in_layout = source_layout;
  resampler_in_format = in_format;
  resampler_in_rate = in_rate;
  return true;
}

void DecodeStream::convert_audio_frame() {
  // A frame whose rate, format or layout differs from what the resampler was
  // built for gets a new one; feeding it to the old one would misread its
  // planes.
  if (resampler == nullptr || frame->sample_rate != resampler_in_rate ||
      frame->format != resampler_in_format ||
      av_channel_layout_compare(&frame->ch_layout, &resampler_in_layout) != 0) {
    if (!build_resampler(frame->ch_layout, frame->format, frame->sample_rate)) {
      output.clear();
      return;
    }
  }
  const int64_t in_rate = frame->sample_rate;
  // Room for samples still buffered in the resampler plus this frame, rounded up. With no delay,
  // 1024 samples from 44100 to 48000 Hz give 1114.56, so 1115. In stereo that is 1115 * 4 = 4460
  // bytes, cut below to what swr_convert() really produced.
  const int64_t capacity = av_rescale_rnd(swr_get_delay(resampler, in_rate) + frame->nb_samples,
                                          output_rate, in_rate, AV_ROUND_UP);
  if (capacity <= 0) {
    output.clear();
    return;
  }
  const size_t bytes_per_sample = size_t{output_channels} * 2;
  output.resize(static_cast<size_t>(capacity) * bytes_per_sample);
  // The output format is interleaved, so one plane holds all channels.
  uint8_t* out_planes[1] = {output.data()};
  const int converted =
      swr_convert(resampler, out_planes, static_cast<int>(capacity),
                  const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  output.resize(converted > 0 ? static_cast<size_t>(converted) * bytes_per_sample : 0);
}

// Called with the size of a decoded frame, and with the decoder's own size when no frame came out.
// A size within the limit changes nothing and returns false, so it can also be called at an
// ordinary end of stream.
bool DecodeStream::refuse_oversized(uint32_t frame_width, uint32_t frame_height) {
  if (frame_width <= limit.width && frame_height <= limit.height) return false;
  log.drop();  // FFmpeg's complaints about the pixel limit say less than this
  if (!refused) report_oversized_video(source, frame_width, frame_height, limit);
  refused = true;
  output.clear();
  return true;
}

void DecodeStream::convert_video_frame() {
  if (refuse_oversized(static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height))) {
    return;
  }
  // The scaler reads the source planes by the pixel format it was built for,
  // so a change of format rebuilds it as a change of size does.
  if (scaler == nullptr || static_cast<uint32_t>(frame->width) != width ||
      static_cast<uint32_t>(frame->height) != height || frame->format != scaler_format) {
    // Clears the old shape first. If the new scaler cannot be made, the size stays zero and
    // `output` stays empty, as pull() cleared it before decoding.
    free_scaler();
    if (frame->width <= 0 || frame->height <= 0) return;
    scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                            frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                            nullptr, nullptr);
    if (scaler == nullptr) return;
    width = static_cast<uint32_t>(frame->width);
    height = static_cast<uint32_t>(frame->height);
    scaler_format = frame->format;
  }
  // Four bytes per pixel with no padding between rows: 480x272 takes rows of 1920 bytes and 522240
  // bytes in all. The size_t operand comes first so that the product is not computed in 32 bits.
  output.resize(size_t{width} * height * 4);
  uint8_t* planes[1] = {output.data()};
  const int strides[1] = {static_cast<int>(width * 4)};
  if (sws_scale(scaler, frame->data, frame->linesize, 0, static_cast<int>(height), planes, strides) <=
      0) {
    output.clear();
  }
}

// Receives the next decoded frame into `frame`, feeding packets and, after
// the last one, draining the decoder. False when the stream has ended or
// failed.
bool DecodeStream::next_frame() {
  // Asks for a frame before feeding anything, because one packet can yield several frames. EAGAIN
  // means that the decoder wants more input; any other non-zero result, the end of the stream
  // included, stops the loop.
  int r = avcodec_receive_frame(codec, frame);
  while (r != 0) {
    if (r != AVERROR(EAGAIN)) return false;
    if (!end_of_input) {
      if (av_read_frame(format, packet) < 0) {
        // A read error and the end of the file are treated alike: both switch to draining, so
        // frames still inside the decoder come out before the stream ends.
        end_of_input = true;
      } else if (packet->stream_index == stream_index) {
        const int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
      } else {
        // Packets of other streams, such as the sound in a movie opened for its video, are
        // discarded, but their data still has to be released before the next read.
        av_packet_unref(packet);
      }
      r = avcodec_receive_frame(codec, frame);
    } else {
      // A null packet puts the decoder into draining mode. Later calls then get the remaining
      // frames, or the end, from the first receive above.
      if (avcodec_send_packet(codec, nullptr) < 0) return false;
      r = avcodec_receive_frame(codec, frame);
      if (r < 0) return false;
    }
  }
  return true;
}

// Fills `out` across frame borders. With frames of 4460 bytes, a request for 6000 copies one whole
// frame and 1540 bytes of the next, and the following call resumes at read_position 1540. The
// result is short when the stream ends, a frame converts to nothing or a picture is refused.
uint64_t DecodeStream::pull(std::span<uint8_t> out, bool audio) {
  const DecodeLogScope scope(log);
  const uint64_t want = out.size();
  uint64_t written = 0;
  while (written < want && !refused) {
    if (read_position >= output.size()) {
      output.clear();
      read_position = 0;
      if (!next_frame()) {
        // The decoder's pixel limit refuses an oversized picture before a
        // frame exists; its size is known by then.
        if (!audio) refuse_oversized(static_cast<uint32_t>(codec->width), static_cast<uint32_t>(codec->height));
        // After a refusal drop() has already emptied the log, so nothing more is printed. At an
        // ordinary end this prints lines still held and the count of suppressed ones.
        log.finish();
        return written;
      }
      if (audio) {
        convert_audio_frame();
      } else {
        convert_video_frame();
        if (!refused) log.release();  // a picture came out: FFmpeg's lines are news
      }
      // The converted bytes are a copy in `output`, so the decoder can have its buffers back.
      av_frame_unref(frame);
      // Ends this call, not the stream: unless the picture was refused, the next pull() carries on
      // with the following frame.
      if (output.empty()) return written;
    }
    const uint64_t n = std::min<uint64_t>(want - written, output.size() - read_position);
    std::memcpy(out.data() + written, output.data() + read_position, n);
    written += n;
    read_position += n;
  }
  return written;
}

bool open_audio_stream(DecodeStream& stream, const std::string& source, uint32_t output_rate,
                       uint32_t output_channels, uint64_t start_sample) {
  stream.free_resampler();
  stream.close_input();
  // Tested after the old stream is closed, so a bad argument leaves the stream closed rather than
  // still playing the previous source. The upper bounds also keep the later casts to int in range.
  if (output_rate == 0 || output_channels == 0 || output_rate > kMaxOutputRate ||
      output_channels > kMaxOutputChannels) {
    return false;
  }
  stream.limit = {kMaxVideoSide, kMaxVideoSide};
  if (!stream.open_input(source, AVMEDIA_TYPE_AUDIO)) return false;
  stream.output_rate = output_rate;
  stream.output_channels = output_channels;
  if (!stream.build_resampler(stream.codec->ch_layout, stream.codec->sample_fmt,
                              stream.codec->sample_rate)) {
    stream.close_input();
    return false;
  }
  if (start_sample != 0) {
    AVStream* selected = stream.format->streams[stream.stream_index];
    // start_sample counts samples at the output rate. At 48000 Hz, 96000 is two seconds, which is
    // 180000 in a time base of 1/90000.
    const int64_t target = av_rescale_q(static_cast<int64_t>(start_sample),
                                        AVRational{1, static_cast<int>(output_rate)},
                                        selected->time_base);
    // The backward flag asks for a position at or before the target. A failed seek is not fatal:
    // the stream stays open where it was. After a successful one the decoder's state belongs to
    // the old position and has to be flushed.
    if (av_seek_frame(stream.format, stream.stream_index, target, AVSEEK_FLAG_BACKWARD) >= 0) {
      avcodec_flush_buffers(stream.codec);
    }
  }
  return true;
}

bool open_video_stream(DecodeStream& stream, const std::string& source, FrameSize limit) {
  stream.free_scaler();
  stream.close_input();
  // Set before open_input(), which derives the decoder's pixel limit from it and compares the
  // stream's size with it.
  stream.limit = {std::min(limit.width, kMaxVideoSide), std::min(limit.height, kMaxVideoSide)};
  if (!stream.open_input(source, AVMEDIA_TYPE_VIDEO)) return false;
  // Has to follow open_input(), whose close_input() ends holding through finish(). Lines logged
  // during the opening itself are therefore not held.
  stream.log.holding = true;  // until the first picture
  return true;
}

uint64_t read_audio_stream(DecodeStream& stream, std::span<uint8_t> out) {
  if (stream.codec == nullptr || out.empty()) return 0;
  return stream.pull(out, true);
}

// Delivers tightly packed RGBA rows. A buffer smaller than a picture gets part of it and the next
// call goes on from there, so a caller that wants whole pictures has to count bytes.
uint64_t read_video_stream(DecodeStream& stream, std::span<uint8_t> out) {
  if (stream.codec == nullptr || out.empty()) return 0;
  return stream.pull(out, false);
}

void close_audio_stream(DecodeStream& stream) {
  stream.free_resampler();
  stream.close_input();
}

void close_video_stream(DecodeStream& stream) {
  stream.free_scaler();
  stream.close_input();
}

bool decode_stream_is_open(const DecodeStream& stream) { return stream.codec != nullptr; }

FrameSize video_frame_size(const DecodeStream& stream) { return {stream.width, stream.height}; }

// ---- movie audio -----------------------------------------------------------

namespace {

// Decodes bare ATRAC3plus payloads without a demuxer. What a container would normally tell the
// decoder is therefore filled in by hand in open(), which must succeed before decode() is called.
class FfmpegAtrac3PlusDecoder final : public Atrac3PlusFrameDecoder {
 public:
  ~FfmpegAtrac3PlusDecoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
  }

  bool open(const AVCodec* decoder, size_t payload_size, bool diagnostics) {
    codec_ = avcodec_alloc_context3(decoder);
    if (codec_ == nullptr) return false;
    codec_->sample_rate = 44100;
    // FFmpeg's ATRAC3plus decoder takes the size of a frame from block_align, and there is no
    // container header here to supply it.
    codec_->block_align = static_cast<int>(payload_size);
    av_channel_layout_default(&codec_->ch_layout, 2);
    if (avcodec_open2(codec_, decoder, nullptr) < 0) {
      if (diagnostics) std::fprintf(stderr, "[pmf-audio] avcodec_open2 failed\n");
      return false;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    return packet_ != nullptr && frame_ != nullptr;
  }

  // Turns one payload into at most one frame. The returned planes point into frame_ and stay valid
  // until the next call or the decoder's destruction, so the caller has to copy the samples out
  // first.
  DecodedPlanes decode(std::span<const uint8_t> payload) override {
    av_packet_unref(packet_);
    // Copies the payload because FFmpeg decoders may read past the end of their input;
    // av_new_packet() adds the padding this needs.
    if (av_new_packet(packet_, static_cast<int>(payload.size())) < 0) return {};
    std::memcpy(packet_->data, payload.data(), payload.size());
    const int sent = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) {
      if (tervalo::env_exists("TERVALO_MPEG_DIAG")) {
        note_decode_line("[pmf-audio] send_packet=" + std::to_string(sent));
      }
      return {};
    }
    av_frame_unref(frame_);
    // The planes are read as float below, so a frame in another sample format is rejected instead
    // of misread.
    if (avcodec_receive_frame(codec_, frame_) < 0 || frame_->format != AV_SAMPLE_FMT_FLTP) {
      return {};
    }
    DecodedPlanes planes;
    planes.samples = static_cast<size_t>(frame_->nb_samples);
    planes.left = reinterpret_cast<const float*>(frame_->extended_data[0]);
    // A mono frame has one plane, which then serves both sides.
    planes.right = frame_->ch_layout.nb_channels >= 2
                       ? reinterpret_cast<const float*>(frame_->extended_data[1])
                       : planes.left;
    return planes;
  }

 private:
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

int16_t to_s16(float value) {
  // Converting an out-of-range float to an integer is undefined, and decoded sound can overshoot
  // 1.0. The ends map to 32767 and -32767, and 0.5 becomes 16383 because the cast drops the
  // fraction.
  const float clamped = std::clamp(value, -1.0f, 1.0f);
  return static_cast<int16_t>(clamped * 32767.0f);
}

}  // namespace

std::unique_ptr<Atrac3PlusFrameDecoder> make_ffmpeg_atrac3plus_decoder(size_t payload_size,
                                                                      bool& opened) {
  opened = false;
  install_decode_log();
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_ATRAC3P);
  if (decoder == nullptr) return nullptr;
  auto codec = std::make_unique<FfmpegAtrac3PlusDecoder>();
  // Set before open() is tried, so a null result has two meanings: `opened` false says that FFmpeg
  // lacks the decoder, true says that it exists but could not be set up.
  opened = true;
  if (!codec->open(decoder, payload_size, tervalo::env_exists("TERVALO_MPEG_DIAG"))) return nullptr;
  return codec;
}

// Readies the object for another movie. shrink_to_fit() asks for the memory back, as clear() alone
// would keep the whole substream's capacity. reported_missing_codec is left alone, so that message
// is printed once per object.
void PmfAudioDecoder::release() {
  log.finish();
  codec.reset();
  opened_without_codec = false;
  elementary.clear();
  elementary.shrink_to_fit();
  pcm.clear();
  pcm.shrink_to_fit();
  frame_size = 0;
  parse_position = 0;
  read_position = 0;
  pcm_total = 0;
  resyncs = 0;
  ended = false;
}

PmfAudioDecoderPtr make_pmf_audio_decoder() { return std::make_unique<PmfAudioDecoder>(); }

namespace {

constexpr size_t kMovieReadChunk = 1 << 20;

// A movie file read through a window that slides forward with the walk.
class MovieWindow {
 public:
  explicit MovieWindow(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
  bool is_open() const { return in_.is_open(); }
  bool failed() const { return failed_; }

  // Makes bytes [p, p + n) available, dropping those before p; false when
  // the file ends before p + n. REQUIRES: p never goes backwards.
  bool have(uint64_t p, uint64_t n) {
    if (p + n <= base_ + window_.size()) return true;
    if (p > base_) {
      // Bytes are dropped just when more must be read, which keeps the costly erase rare. With
      // 1048576 bytes from offset 0, have(1048570, 20) keeps the last 6 and reads on. If p lies
      // past the window, all of it goes and the loop below reads through the gap.
      const uint64_t drop = std::min<uint64_t>(p - base_, window_.size());
      window_.erase(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(drop));
      base_ += drop;
    }
    while (p + n > base_ + window_.size() && in_) {
      const size_t old_size = window_.size();
      window_.resize(old_size + kMovieReadChunk);
      in_.read(reinterpret_cast<char*>(window_.data() + old_size), kMovieReadChunk);
      // A read that meets the end of the file delivers fewer bytes and puts the stream in a failed
      // state, which ends the loop. gcount() trims the window to what arrived.
      window_.resize(old_size + static_cast<size_t>(in_.gcount()));
      if (in_.bad()) failed_ = true;
    }
    return p + n <= base_ + window_.size();
  }
  uint8_t operator[](uint64_t p) const { return window_[p - base_]; }
  // Valid for positions that have() has made available and not yet dropped. The pointer is good
  // until the next have(), which may move or reallocate the window.
  const uint8_t* at(uint64_t p) const { return window_.data() + (p - base_); }

 private:
  std::ifstream in_;
  std::vector<uint8_t> window_;
  uint64_t base_ = 0;
  bool failed_ = false;
};

void report_silent_movie(const std::filesystem::path& movie, uint32_t substream_id,
                         const char* reason) {
  std::fprintf(stderr, "[pmf-audio] %s: substream %u %s; the movie plays silent\n",
               movie.string().c_str(), substream_id, reason);
}

void report_long_movie_sound(const std::filesystem::path& movie) {
  std::fprintf(stderr, "[pmf-audio] the sound of %s is longer than %llu MiB; it stops there\n",
               movie.string().c_str(), static_cast<unsigned long long>(kPmfAudioLimitBytes >> 20));
}

// Decodes frames until one gives samples, into decoder.pcm; false when the
// sound has ended or `tries` frames gave none.
bool decode_next_pmf_frame(PmfAudioDecoder& decoder, int tries) {
  // Cleared before anything can fail, so a false result leaves no stale samples for
  // read_pmf_audio() to deliver.
  decoder.pcm.clear();
  decoder.read_position = 0;
  if (decoder.codec == nullptr || decoder.ended) return false;
  const DecodeLogScope scope(decoder.log);
  // The limit bounds the work of one call on damaged sound. Running out of tries does not set
  // `ended`, so a later call goes on from parse_position.
  for (int n = 0; n < tries; ++n) {
    const std::optional<Atrac3PlusFrame> frame = next_atrac3plus_frame(
        decoder.elementary, decoder.frame_size, &decoder.parse_position, &decoder.resyncs);
    if (!frame) {
      decoder.ended = true;
      decoder.log.finish();
      if (decoder.diagnostics) {
        std::fprintf(stderr, "[pmf-audio] pcm=%zu bytes resyncs=%zu\n",
                     static_cast<size_t>(decoder.pcm_total), decoder.resyncs);
      }
      return false;
    }
    const DecodedPlanes planes = decoder.codec->decode(
        std::span<const uint8_t>(decoder.elementary).subspan(frame->payload_offset, frame->payload_size));
    if (planes.samples == 0) continue;
    // Two channels of two bytes each: 2048 samples take 8192 bytes. Left comes before right and
    // the low byte before the high one, so 16383 (0x3FFF) is stored as FF 3F.
    decoder.pcm.resize(planes.samples * 4);
    uint8_t* out = decoder.pcm.data();
    for (size_t i = 0; i < planes.samples; ++i) {
      for (const float value : {planes.left[i], planes.right[i]}) {
        const auto sample = static_cast<uint16_t>(to_s16(value));
        *out++ = static_cast<uint8_t>(sample);
        *out++ = static_cast<uint8_t>(sample >> 8);
      }
    }
    decoder.pcm_total += decoder.pcm.size();
    return true;
  }
  return false;
}

}  // namespace

std::vector<uint8_t> extract_pmf_audio_substream(const std::filesystem::path& movie,
                                                 uint32_t substream_id, uint64_t limit,
                                                 bool* truncated) {
  if (truncated != nullptr) *truncated = false;
  MovieWindow ps(movie);
  if (!ps.is_open()) return {};
  std::vector<uint8_t> result;
  walk_private_substream(ps, substream_id, [&](uint64_t from, uint64_t to) {
    // With a limit of 100 and 90 bytes gathered, a range of 30 adds 10, sets truncated and stops
    // the walk by returning false. A total that exactly meets the limit does not count as
    // truncated.
    if (result.size() + (to - from) > limit) {
      result.insert(result.end(), ps.at(from), ps.at(from) + (limit - result.size()));
      if (truncated != nullptr) *truncated = true;
      return false;
    }
    result.insert(result.end(), ps.at(from), ps.at(to));
    return true;
  });
  // A read error discards everything gathered, so the caller does not take a partial substream for
  // a complete one.
  if (ps.failed()) return {};
  return result;
}

bool open_pmf_audio_decoder(PmfAudioDecoder& decoder, const std::filesystem::path& movie,
                            uint32_t substream_id) {
  decoder.release();
  decoder.log.source = movie.string();
  bool truncated = false;
  decoder.elementary = extract_pmf_audio_substream(movie, substream_id, kPmfAudioLimitBytes, &truncated);
  if (truncated) report_long_movie_sound(movie);
  decoder.diagnostics = tervalo::env_exists("TERVALO_MPEG_DIAG");
  if (decoder.diagnostics) {
    std::fprintf(stderr, "[pmf-audio] substream=%u elementary=%zu bytes\n", substream_id,
                 decoder.elementary.size());
  }
  if (decoder.elementary.empty()) {
    report_silent_movie(movie, substream_id, "is not in the file");
    return false;
  }
  decoder.parse_position = find_atrac3plus_sync(decoder.elementary, 0);
  decoder.frame_size = atrac3plus_frame_size(decoder.elementary, decoder.parse_position);
  if (decoder.diagnostics) {
    std::fprintf(stderr, "[pmf-audio] frame_size=%zu\n", static_cast<size_t>(decoder.frame_size));
  }
  // At least one payload byte has to remain after the header, or the subtraction that sizes the
  // codec's input would give zero or wrap around.
  if (decoder.frame_size <= kAtrac3PlusHeaderSize) {
    report_silent_movie(movie, substream_id, "holds no ATRAC3plus frames");
    return false;
  }

  bool opened = false;
  decoder.codec = decoder.factory(decoder.frame_size - kAtrac3PlusHeaderSize, opened);
  if (decoder.codec == nullptr) {
    // When the decoder exists but failed to open, the object still counts as open and its reads
    // return no bytes. When FFmpeg lacks the decoder, it counts as closed.
    decoder.opened_without_codec = opened;
    if (!opened && !decoder.reported_missing_codec) {
      decoder.reported_missing_codec = true;
      std::fprintf(stderr, "[pmf-audio] FFmpeg has no ATRAC3plus decoder; movie sound stays silent\n");
    }
    return false;
  }
  // Decodes ahead, so a true result means that samples are already waiting in pcm for the first
  // read.
  return decode_next_pmf_frame(decoder, kPmfAudioTriesPerRead);
}

uint64_t read_pmf_audio(PmfAudioDecoder& decoder, std::span<uint8_t> out) {
  if (!pmf_audio_decoder_is_open(decoder)) return 0;
  uint64_t written = 0;
  while (written < out.size()) {
    // Leftovers of the last frame go out before another is decoded. If decoding gives nothing, the
    // bytes copied so far are returned, which may be none.
    if (decoder.read_position >= decoder.pcm.size() &&
        !decode_next_pmf_frame(decoder, kPmfAudioTriesPerRead)) {
      break;
    }
    const uint64_t n =
        std::min<uint64_t>(out.size() - written, decoder.pcm.size() - decoder.read_position);
    std::memcpy(out.data() + written, decoder.pcm.data() + decoder.read_position, n);
    decoder.read_position += n;
    written += n;
  }
  return written;
}

void close_pmf_audio_decoder(PmfAudioDecoder& decoder) { decoder.release(); }

bool pmf_audio_decoder_is_open(const PmfAudioDecoder& decoder) {
  return decoder.codec != nullptr || decoder.opened_without_codec;
}

}  // namespace kestrin
