/*
 * Turns an encoded image, from a file or from memory, into a tightly packed RGBA8 texture. The two
 * entry points differ in how they learn the kind and size and in the callback that fills the
 * packet; decode does the rest for both, from opening the codec to converting the frame. Failures
 * inside are thrown, which unwinds through DecoderOwner and releases the FFmpeg objects, and
 * run_decode turns them into the error text and a false result.
 */
#include "overrides/image_decoder.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "overrides/texture_tables.h"

namespace kestrin::overrides {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFileLimit = uint64_t{128} << 20;
constexpr int kMaxPixels = 4096 * 4096;

// Thrown inside a decode with one of the messages of the header.
struct DecodeFailure {
  // Kept as a bare pointer and read after the stack has unwound, so it must be a string literal or
  // live as long.
  const char* message;
};

[[noreturn]] void fail(const char* message) { throw DecodeFailure{message}; }

// Frees the decoder on every way out.
struct DecoderOwner {
  ImageDecoder decoder;
  ~DecoderOwner() { free_image_decoder(decoder); }
};

AVCodecID codec_of(ImageKind kind) {
  switch (kind) {
    case ImageKind::kDds:
      return AV_CODEC_ID_DDS;
    case ImageKind::kTga:
      return AV_CODEC_ID_TARGA;
    case ImageKind::kPng:
      return AV_CODEC_ID_PNG;
    case ImageKind::kNone:
      break;
  }
  return AV_CODEC_ID_NONE;
}

// The decode itself: `fill` writes `size` bytes into the packet and answers
// whether it could. Throws DecodeFailure or what allocation throws.
Texture decode(ImageKind kind, uint64_t size, const std::function<bool(uint8_t*)>& fill) {
  if (size == 0 || size > kFileLimit) fail("Texture file exceeds size limit or is empty");
  const AVCodec* codec = avcodec_find_decoder(codec_of(kind));
  if (codec == nullptr) fail("Required image decoder unavailable in FFmpeg");
  DecoderOwner owner;
  ImageDecoder& d = owner.decoder;
  d.context = avcodec_alloc_context3(codec);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (d.context == nullptr || d.packet == nullptr || d.frame == nullptr) {
    fail("Image decoder allocation failed");
  }
  // The caller reports failures in its own words; the decoder's own log
  // lines would only repeat them.
  d.context->log_level_offset = AV_LOG_TRACE;
  d.context->max_pixels = kMaxPixels;
  // With frame threading a decoder may hold a frame back until more packets arrive, and just one
  // is sent here before the frame is asked for.
  d.context->thread_count = 1;
  d.context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
  if (avcodec_open2(d.context, codec, nullptr) < 0) fail("Cannot initialize image decoder");
  // The cast is lossless because the size was limited to 128 MiB above. av_new_packet adds the
  // padding that decoders may read past the end, so fill writes exactly size bytes.
  if (av_new_packet(d.packet, static_cast<int>(size)) < 0) fail("Image packet allocation failed");
  if (!fill(d.packet->data)) fail("Texture read failed");
  if (avcodec_send_packet(d.context, d.packet) < 0) fail("Invalid texture data");
  if (avcodec_receive_frame(d.context, d.frame) < 0) fail("Texture decoding failed");
  const int width = d.frame->width;
  const int height = d.frame->height;
  // max_pixels bounds the area and not the sides: 8192 x 1024 is 8,388,608 pixels and passes it,
  // but is refused here.
  if (width < 1 || width > 4096 || height < 1 || height > 4096) {
    fail("Texture dimensions must be between 1 and 4096");
  }
  // Source and target sizes are equal, so this changes the pixel format without resampling.
  d.scaler = sws_getContext(width, height, static_cast<AVPixelFormat>(d.frame->format), width, height,
                            AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
  if (d.scaler == nullptr) fail("Unsupported decoded image format");
  Texture texture;
  texture.width = static_cast<uint32_t>(width);
  texture.height = static_cast<uint32_t>(height);
  texture.pixels.assign(uint64_t{texture.width} * texture.height * 4, 0);
  // RGBA is a packed format and needs one plane; its rows follow each other without padding, so a
  // width of 300 gives a stride of 1,200 bytes.
  uint8_t* planes[4] = {texture.pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {width * 4, 0, 0, 0};
  if (sws_scale(d.scaler, d.frame->data, d.frame->linesize, 0, height, planes, strides) != height) {
    fail("Image conversion failed");
  }
  return texture;
}

// Runs a decode, turning every error into *error.
bool run_decode(const std::function<Texture()>& body, Texture* texture, std::string* error) {
  try {
    // Decoding into a local means that a throw skips the assignment, and the caller's texture is
    // replaced whole or not at all.
    Texture decoded = body();
    *texture = std::move(decoded);
    error->clear();
    return true;
  } catch (const DecodeFailure& failure) {
    *error = failure.message;
  } catch (const std::exception& e) {
    *error = e.what();
  }
  return false;
}

}  // namespace

ImageKind image_kind_of(const fs::path& path) {
  std::string extension = texture_path_extension(path);
  for (char& c : extension) {
    // Folding by hand keeps the result independent of the locale: ".PNG" becomes ".png"
    // everywhere.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == ".dds") return ImageKind::kDds;
  if (extension == ".tga") return ImageKind::kTga;
  if (extension == ".png") return ImageKind::kPng;
  return ImageKind::kNone;
}

void free_image_decoder(ImageDecoder& decoder) {
  sws_freeContext(decoder.scaler);
  // sws_freeContext takes the pointer by value and cannot null it; the other three calls take its
  // address and do. Calling this function twice is therefore harmless.
  decoder.scaler = nullptr;
  av_frame_free(&decoder.frame);
  av_packet_free(&decoder.packet);
  avcodec_free_context(&decoder.context);
}

bool decode_override_image(const fs::path& path, Texture* texture, std::string* error) {
  return run_decode(
      [&] {
        const ImageKind kind = image_kind_of(path);
        if (kind == ImageKind::kNone) fail("Expected .dds, .tga or .png");
        // Only a regular file is opened: a FIFO would block the draw.
        std::error_code ec;
        // status follows symbolic links, so a link to a regular file is accepted. With ec given, a
        // missing path yields a status that fails this test instead of throwing.
        if (!fs::is_regular_file(fs::status(path, ec))) fail("Cannot open override texture");
        std::ifstream in(path, std::ios::binary);
        if (!in) fail("Cannot open override texture");
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0) fail("Texture file exceeds size limit or is empty");
        return decode(kind, static_cast<uint64_t>(size), [&](uint8_t* out) {
          // The stream still stands at the end from measuring the size. A file that has shrunk
          // since gives a short read, and so false.
          in.seekg(0);
          return static_cast<bool>(in.read(reinterpret_cast<char*>(out), size));
        });
      },
      texture, error);
}

bool decode_override_image_bytes(std::span<const uint8_t> bytes, ImageKind kind, Texture* texture,
                                 std::string* error) {
  return run_decode(
      [&] {
        if (kind == ImageKind::kNone) fail("Expected .dds, .tga or .png");
        // decode refuses a size of 0 before it calls the callback, so memcpy is not reached with
        // an empty span's pointer, which may be null.
        return decode(kind, bytes.size(), [&](uint8_t* out) {
          std::memcpy(out, bytes.data(), bytes.size());
          return true;
        });
      },
      texture, error);
}

}  // namespace kestrin::overrides
