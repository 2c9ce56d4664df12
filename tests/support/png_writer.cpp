/*
 * Reads binary PPM images into packed RGB bytes and encodes such bytes as PNG through FFmpeg. The
 * two functions share the same layout, rows from top to bottom without padding, so the output of
 * read_ppm can go straight into write_png_rgb.
 */
#include "tests/support/png_writer.h"

#include <cstring>
#include <fstream>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace test_support {

bool read_ppm(const std::filesystem::path& path, uint32_t* width, uint32_t* height,
              std::vector<uint8_t>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t max = 0;
  // The header is read as blank-separated tokens, so a PPM with a comment line in its header is
  // refused.
  if (!(in >> magic >> *width >> *height >> max) || magic != "P6" || max != 255) return false;
  in.get();  // the one white-space byte before the pixels
  rgb->assign(size_t{*width} * *height * 3, 0);
  in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  return in.gcount() == static_cast<std::streamsize>(rgb->size());
}

bool write_png_rgb(const std::filesystem::path& path, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& rgb, std::string* err) {
  // The product is computed in size_t so that large dimensions do not wrap at 32 bits.
  if (rgb.size() != size_t{width} * height * 3 || width == 0 || height == 0) {
    *err = "RGB image of the wrong size";
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) {
    *err = "FFmpeg has no PNG encoder";
    return false;
  }
  // FFmpeg's free functions take the address of a pointer and null it; here that is the lambda's
  // own copy.
  const auto free_context = [](AVCodecContext* c) { avcodec_free_context(&c); };
  const auto free_frame = [](AVFrame* f) { av_frame_free(&f); };
  const auto free_packet = [](AVPacket* p) { av_packet_free(&p); };
  std::unique_ptr<AVCodecContext, decltype(free_context)> context(avcodec_alloc_context3(codec), free_context);
  std::unique_ptr<AVFrame, decltype(free_frame)> frame(av_frame_alloc(), free_frame);
  std::unique_ptr<AVPacket, decltype(free_packet)> packet(av_packet_alloc(), free_packet);
  if (!context || !frame || !packet) {
    *err = "out of memory";
    return false;
  }
  context->width = static_cast<int>(width);
  context->height = static_cast<int>(height);
  context->pix_fmt = AV_PIX_FMT_RGB24;
  context->time_base = AVRational{1, 1};
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = context->width;
  frame->height = context->height;
  // av_frame_get_buffer sizes its allocation from the format, width and height set above.
  if (avcodec_open2(context.get(), codec, nullptr) < 0 || av_frame_get_buffer(frame.get(), 0) < 0) {
    *err = "the PNG encoder would not start";
    return false;
  }
  for (uint32_t row = 0; row < height; ++row) {
    // FFmpeg may pad its rows, so the target advances by linesize and the source by width * 3: at
    // width 5, 15 bytes are copied per row whatever the stride.
    std::memcpy(frame->data[0] + row * frame->linesize[0], rgb.data() + size_t{row} * width * 3, width * 3);
  }
  // The null frame tells the encoder that no more input follows, so it hands out the packet
  // instead of asking for another frame.
  if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0) {
    *err = "the PNG encoder failed";
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(packet->data), packet->size);
  // Closing first flushes the buffer, so the check below also catches a late write error.
  out.close();
  if (!out) {
    *err = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace test_support
