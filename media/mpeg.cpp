#include "media/mpeg.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "hle/scheduler_clock.h"
#include "media/atrac.h"
#include "media/disc_files.h"
#include "media/movie_frames.h"
#include "runtime/environment.h"

namespace kestrin {

namespace {

using tervalo::AllegrexContext;
using tervalo::Runtime;
using tervalo::format_hex32;

constexpr uint32_t kPacketSize = 2048;
constexpr uint32_t kRingRecordSize = 48;
constexpr uint32_t kAuSize = 24;
constexpr uint32_t kInterruptReturn = 4;

bool mpeg_diag() { return tervalo::env_exists("TERVALO_MPEG_DIAG"); }

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

uint32_t& next_mpeg_stream_id() {
  static uint32_t id = 1;
  return id;
}

uint64_t& next_stream_order() {
  static uint64_t order = 0;
  return order;
}

uint32_t arg(const AllegrexContext& c, int reg) { return c.gpr[reg]; }
void result(AllegrexContext& c, uint32_t value) { c.gpr[tervalo::kV0] = value; }

MpegContext* find_context(uint32_t handle) {
  auto it = mpeg_contexts().find(handle);
  return it == mpeg_contexts().end() ? nullptr : &it->second;
}

bool mapped(const Runtime& runtime, uint32_t address, uint64_t length) {
  return runtime.memory.is_mapped(address, length);
}

void store_guest_timestamp(Runtime& runtime, uint32_t address, uint64_t ticks) {
  runtime.memory.write32(address, static_cast<uint32_t>(ticks >> 32));
  runtime.memory.write32(address + 4, static_cast<uint32_t>(ticks));
}

std::string version_text(uint32_t version) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(version >> (8 * i));
  return text;
}

// ---- instances and the ring --------------------------------------------------

void sceMpegQueryMemSize(Runtime&, AllegrexContext& c) { result(c, 65536); }

void sceMpegRingbufferQueryMemSize(Runtime&, AllegrexContext& c) {
  const auto packets = static_cast<int32_t>(arg(c, tervalo::kA0));
  result(c, packets < 0 ? kMpegErrorInvalid : static_cast<uint32_t>(packets) * 2152u);
}

void sceMpegRingbufferConstruct(Runtime& runtime, AllegrexContext& c) {
  const uint32_t ring = arg(c, tervalo::kA0);
  const auto packets = static_cast<int32_t>(arg(c, tervalo::kA1));
  const uint32_t data = arg(c, tervalo::kA2);
  const uint32_t size = arg(c, tervalo::kA3);
  if (packets < 0 || !mapped(runtime, ring, kRingRecordSize)) return result(c, kErrorBadPointer);
  if (uint64_t{static_cast<uint32_t>(packets)} * 2152 > size ||
      !mapped(runtime, data, uint64_t{static_cast<uint32_t>(packets)} * kPacketSize)) {
    return result(c, kMpegErrorInvalid);
  }
  runtime.memory.zero(ring, kRingRecordSize);
  runtime.memory.write32(ring + 0, static_cast<uint32_t>(packets));
  runtime.memory.write32(ring + 16, kPacketSize);
  runtime.memory.write32(ring + 20, data);
  runtime.memory.write32(ring + 24, arg(c, tervalo::kT0));
  runtime.memory.write32(ring + 28, arg(c, tervalo::kT1));
  runtime.memory.write32(ring + 32, data + static_cast<uint32_t>(packets) * kPacketSize);
  runtime.memory.write32(ring + 44, c.gpr[tervalo::kGp]);
  result(c, 0);
}

void sceMpegRingbufferDestruct(Runtime& runtime, AllegrexContext& c) {
  const uint32_t ring = arg(c, tervalo::kA0);
  if (ring != 0 && mapped(runtime, ring, kRingRecordSize)) {
    runtime.memory.write32(ring + 12, 0);
    runtime.memory.write32(ring + 40, 0);
  }
  result(c, 0);
}

void sceMpegRingbufferAvailableSize(Runtime& runtime, AllegrexContext& c) {
  const uint32_t ring = arg(c, tervalo::kA0);
  if (!mapped(runtime, ring, kRingRecordSize)) return result(c, kErrorBadPointer);
  const auto capacity = static_cast<int32_t>(runtime.memory.read32(ring));
  const auto held = static_cast<int32_t>(runtime.memory.read32(ring + 12));
  result(c, static_cast<uint32_t>(std::max(capacity - held, 0)));
}

// Points the live context at the callback for `count` packets at slot `pos`.
void enter_ring_callback(Runtime& runtime, AllegrexContext& live, uint32_t ring, int32_t pos,
                         int32_t count) {
  const uint32_t data = runtime.memory.read32(ring + 20);
  live.gpr[tervalo::kA0] = data + static_cast<uint32_t>(pos) * kPacketSize;
  live.gpr[tervalo::kA1] = static_cast<uint32_t>(count);
  live.gpr[tervalo::kA2] = runtime.memory.read32(ring + 28);
  live.gpr[tervalo::kRa] = kInterruptReturn;
  live.pc = runtime.memory.read32(ring + 24);
}

void sceMpegRingbufferPut(Runtime& runtime, AllegrexContext& c) {
  const uint32_t ring = arg(c, tervalo::kA0);
  if (!mapped(runtime, ring, kRingRecordSize)) return result(c, kMpegErrorInvalid);
  const auto capacity = static_cast<int32_t>(runtime.memory.read32(ring));
  const auto held = static_cast<int32_t>(runtime.memory.read32(ring + 12));
  const auto write_pos = static_cast<int32_t>(runtime.memory.read32(ring + 8));
  const uint32_t callback = runtime.memory.read32(ring + 24);
  if (capacity <= 0 || callback == 0) return result(c, kMpegErrorUnknown);
  const int32_t request = std::min({static_cast<int32_t>(arg(c, tervalo::kA1)),
                                    static_cast<int32_t>(arg(c, tervalo::kA2)),
                                    std::max(capacity - held, 0)});
  if (request <= 0) return result(c, 0);
  const int32_t pos = static_cast<int32_t>(static_cast<uint32_t>(write_pos) % static_cast<uint32_t>(capacity));
  const int32_t n = std::min(capacity - pos, request);

  marl::Scheduler& s = marl::scheduler();
  const uint32_t uid = static_cast<uint32_t>(s.state.current_uid);
  std::vector<marl::AsyncFrame>& frames = s.async_frames[uid];
  if (!frames.empty()) {
    runtime.stop("Nested MPEG ringbuffer callback on one PSP thread");
    return;
  }
  marl::AsyncFrame frame;
  frame.kind = marl::AsyncFrameKind::kMpegRingCallback;
  frame.context = c;
  frame.context.gpr[tervalo::kV0] = 0;
  frame.context.pc = c.gpr[tervalo::kRa];
  frame.words[0] = ring;
  frame.words[1] = static_cast<uint32_t>(request - n);
  frame.words[2] = static_cast<uint32_t>(n);
  frame.words[3] = 0;
  frames.push_back(frame);
  enter_ring_callback(runtime, c, ring, pos, n);
  if (mpeg_diag()) {
    print_line("[mpeg] ring put ring=" + format_hex32(ring) + " callback=" + format_hex32(callback) +
               " data=" + format_hex32(c.gpr[tervalo::kA0]) + " desired=" + std::to_string(n) +
               " remaining=" + std::to_string(request - n));
  }
}

void sceMpegCreate(Runtime& runtime, AllegrexContext& c) {
  const uint32_t handle = arg(c, tervalo::kA0);
  const uint32_t data = arg(c, tervalo::kA1);
  const uint32_t size = arg(c, tervalo::kA2);
  const uint32_t ring = arg(c, tervalo::kA3);
  if (size < 65536 || !mapped(runtime, handle, 4) || !mapped(runtime, data, size) ||
      !mapped(runtime, ring, kRingRecordSize)) {
    return result(c, kMpegErrorInvalid);
  }
  if (!mapped(runtime, data + 48, 24)) return result(c, kErrorBadPointer);
  runtime.memory.write32(handle, data + 48);
  static constexpr uint8_t kIdentity[12] = {'L', 'I', 'B', 'M', 'P', 'E', 'G', 0, '0', '0', '1', 0};
  runtime.memory.copy_in(data + 48, kIdentity);
  runtime.memory.write32(data + 60, 0xFFFFFFFFu);
  runtime.memory.write32(data + 64, ring);
  runtime.memory.write32(data + 68, runtime.memory.read32(ring + 32));
  runtime.memory.write32(ring + 40, handle);
  if (MpegContext* old = find_context(handle)) old->reset_decoders();
  MpegContext& context = mpeg_contexts()[handle];
  context = MpegContext{};
  context.handle_value = data + 48;
  context.ring = ring;
  result(c, 0);
}

void sceMpegDelete(Runtime& runtime, AllegrexContext& c) {
  const uint32_t handle = arg(c, tervalo::kA0);
  if (handle == 0 || !mapped(runtime, handle, 4)) return result(c, kErrorBadPointer);
  const uint32_t value = runtime.memory.read32(handle);
  if (value != 0 && mapped(runtime, value, 24)) {
    const uint32_t ring = runtime.memory.read32(value + 16);
    if (ring != 0 && mapped(runtime, ring, kRingRecordSize)) runtime.memory.write32(ring + 40, 0);
  }
  if (MpegContext* context = find_context(handle)) {
    context->reset_decoders();
    mpeg_contexts().erase(handle);
  }
  result(c, 0);
}

// ---- streams, buffers and access units ---------------------------------------

void sceMpegRegistStream(Runtime&, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  if (context == nullptr) return result(c, kMpegErrorUnknown);
  const uint32_t id = next_mpeg_stream_id()++;
  const uint32_t type = arg(c, tervalo::kA1);
  const uint32_t number = arg(c, tervalo::kA2);
  context->streams[id] = {type, number, next_stream_order()++};
  if (mpeg_diag()) {
    print_line("[mpeg] register stream id=" + std::to_string(id) + " type=" + std::to_string(type) +
               " number=" + std::to_string(number));
  }
  result(c, id);
}

void sceMpegUnRegistStream(Runtime&, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  if (context == nullptr || context->streams.erase(arg(c, tervalo::kA1)) == 0) {
    return result(c, kMpegErrorUnknown);
  }
  result(c, 0);
}

void sceMpegFlushAllStream(Runtime& runtime, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  if (context == nullptr) return result(c, kMpegErrorUnknown);
  context->header_known = false;
  context->video_au_count = 0;
  context->audio_au_count = 0;
  context->reset_decoders();
  if (context->ring != 0 && mapped(runtime, context->ring, kRingRecordSize)) {
    runtime.memory.write32(context->ring + 4, 0);
    runtime.memory.write32(context->ring + 8, 0);
    runtime.memory.write32(context->ring + 12, 0);
  }
  result(c, 0);
}

void sceMpegMallocAvcEsBuf(Runtime&, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  if (context == nullptr) return result(c, kMpegErrorUnknown);
  for (uint32_t i = 0; i < 2; ++i) {
    if (!context->es_buffers[i]) {
      context->es_buffers[i] = true;
      return result(c, i + 1);
    }
  }
  result(c, 0);
}

void sceMpegFreeAvcEsBuf(Runtime&, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  const uint32_t buffer = arg(c, tervalo::kA1);
  if (context == nullptr || buffer < 1 || buffer > 2 || !context->es_buffers[buffer - 1]) {
    return result(c, kMpegErrorUnknown);
  }
  context->es_buffers[buffer - 1] = false;
  result(c, 0);
}

void sceMpegInitAu(Runtime& runtime, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  const uint32_t buffer = arg(c, tervalo::kA1);
  const uint32_t au = arg(c, tervalo::kA2);
  if (context == nullptr || !mapped(runtime, au, kAuSize)) return result(c, kMpegErrorInvalid);
  runtime.memory.zero(au, kAuSize);
  if ((buffer == 1 || buffer == 2) && context->es_buffers[buffer - 1]) {
    runtime.memory.write32(au + 20, 2048);
  } else {
    runtime.memory.write32(au + 8, 0xFFFFFFFFu);
    runtime.memory.write32(au + 12, 0xFFFFFFFFu);
    runtime.memory.write32(au + 20, 2112);
  }
  result(c, 0);
}

void sceMpegQueryAtracEsSize(Runtime& runtime, AllegrexContext& c) {
  const uint32_t es_out = arg(c, tervalo::kA1);
  const uint32_t out_out = arg(c, tervalo::kA2);
  if (find_context(arg(c, tervalo::kA0)) == nullptr || !mapped(runtime, es_out, 4) ||
      !mapped(runtime, out_out, 4)) {
    return result(c, kMpegErrorInvalid);
  }
  runtime.memory.write32(es_out, 2112);
  runtime.memory.write32(out_out, 8192);
  result(c, 0);
}

void get_au(Runtime& runtime, AllegrexContext& c, bool video) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  const uint32_t id = arg(c, tervalo::kA1);
  const uint32_t au = arg(c, tervalo::kA2);
  const uint32_t attribute = arg(c, tervalo::kA3);
  if (context == nullptr) return result(c, kMpegErrorUnknown);
  const auto stream = context->streams.find(id);
  const bool type_ok = stream != context->streams.end() &&
                       (video ? stream->second.type == 0
                              : stream->second.type == 1 || stream->second.type == 15);
  if (!type_ok || !mapped(runtime, au, kAuSize)) return result(c, kMpegErrorUnknown);
  const uint32_t held = mapped(runtime, context->ring, kRingRecordSize)
                            ? runtime.memory.read32(context->ring + 12)
                            : 0;
  if (held == 0) {
    store_guest_timestamp(runtime, au, 0);
    store_guest_timestamp(runtime, au + 8, 0);
    return result(c, kMpegErrorNoData);
  }
  uint32_t& count = video ? context->video_au_count : context->audio_au_count;
  const uint64_t pts = uint64_t{count} * (video ? 3003 : 4180) + context->header.first_pts;
  const uint64_t dts = video ? (pts < 3003 ? 0 : pts - 3003) : pts;
  store_guest_timestamp(runtime, au, pts);
  store_guest_timestamp(runtime, au + 8, dts);
  runtime.memory.write32(au + 16, stream->second.number);
  runtime.memory.write32(au + 20, video ? 2048 : 2112);
  if (attribute != 0 && mapped(runtime, attribute, 4)) runtime.memory.write32(attribute, video ? 1 : 0);
  ++count;
  if (mpeg_diag()) {
    print_line(std::string(video ? "[mpeg] AVC AU stream=" : "[mpeg] ATRAC AU stream=") +
               std::to_string(id) + " pts=" + std::to_string(pts) +
               (video ? " dts=" + std::to_string(dts) : std::string()) +
               " used_packets=" + std::to_string(held));
  }
  result(c, 0);
}

void sceMpegGetAvcAu(Runtime& runtime, AllegrexContext& c) { get_au(runtime, c, true); }
void sceMpegGetAtracAu(Runtime& runtime, AllegrexContext& c) { get_au(runtime, c, false); }

// ---- header, source and decoding ----------------------------------------------

void sceMpegQueryStreamOffset(Runtime& runtime, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  const uint32_t buffer = arg(c, tervalo::kA1);
  const uint32_t out = arg(c, tervalo::kA2);
  if (context == nullptr || !mapped(runtime, buffer, kPsmfHeaderSize) || !mapped(runtime, out, 4)) {
    return result(c, kMpegErrorInvalid);
  }
  std::vector<uint8_t> bytes(kPsmfHeaderSize);
  runtime.memory.copy_out(buffer, bytes);
  const std::optional<PsmfHeaderInfo> header = parse_psmf_header(bytes);
  if (!header || header->stream_offset == 0 || header->stream_offset % 2048 != 0) {
    runtime.memory.write32(out, 0);
    return result(c, kMpegErrorUnknown);
  }
  const std::filesystem::path path = find_psmf_source(bytes, *header);
  if (path != context->source_path) {
    context->reset_decoders();
    context->source_path = path;
    context->video_au_count = 0;
    context->audio_au_count = 0;
  }
  context->header = *header;
  context->header_known = true;
  runtime.memory.write32(out, header->stream_offset);
  if (mpeg_diag()) {
    print_line("[mpeg] PSMF version=" + version_text(header->version) +
               " offset=" + std::to_string(header->stream_offset) +
               " size=" + std::to_string(header->stream_size) + " dimensions=" +
               std::to_string(header->width) + "x" + std::to_string(header->height) +
               " first_pts=" + std::to_string(header->first_pts) +
               " last_pts=" + std::to_string(header->last_pts) + " source=\"" + path.string() + "\"");
  }
  result(c, 0);
}

void sceMpegQueryStreamSize(Runtime& runtime, AllegrexContext& c) {
  const uint32_t buffer = arg(c, tervalo::kA0);
  const uint32_t out = arg(c, tervalo::kA1);
  if (!mapped(runtime, buffer, kPsmfHeaderSize) || !mapped(runtime, out, 4)) {
    return result(c, kMpegErrorInvalid);
  }
  std::vector<uint8_t> bytes(kPsmfHeaderSize);
  runtime.memory.copy_out(buffer, bytes);
  const std::optional<PsmfHeaderInfo> header = parse_psmf_header(bytes);
  if (!header || header->stream_offset % 2048 != 0) {
    runtime.memory.write32(out, 0);
    return result(c, kMpegErrorUnknown);
  }
  runtime.memory.write32(out, header->stream_size);
  result(c, 0);
}

void sceMpegAvcDecode(Runtime& runtime, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  const uint32_t au = arg(c, tervalo::kA1);
  const uint32_t width_arg = arg(c, tervalo::kA2);
  const uint32_t buffer_word = arg(c, tervalo::kA3);
  const uint32_t got_out = arg(c, tervalo::kT0);
  if (context == nullptr || !context->header_known || !mapped(runtime, au, kAuSize) ||
      !mapped(runtime, buffer_word, 4) || !mapped(runtime, got_out, 4)) {
    return result(c, kMpegErrorInvalid);
  }
  const uint32_t width = context->header.width;
  const uint32_t height = context->header.height;
  const uint32_t stride = width_arg == 0 ? width : width_arg;
  if (stride < width) return result(c, kMpegErrorBadWidth);
  const uint32_t destination = runtime.memory.read32(buffer_word);
  // The range is computed in 64 bits: a huge stride must not wrap to a small one.
  if (destination == 0 || !mapped(runtime, destination, uint64_t{stride} * height * 4)) {
    return result(c, kMpegErrorInvalid);
  }
  std::vector<uint8_t> frame(size_t{width} * height * 4);
  if (!context->open_video_decoder()) {
    runtime.memory.write32(got_out, 0);
    return result(c, kMpegErrorNoFrame);
  }
  if (read_video_stream(*context->video, frame) < frame.size()) {
    context->video_ended = true;
    runtime.memory.write32(got_out, 0);
    return result(c, kMpegErrorNoFrame);
  }
  ++context->decoded_frames;
  tervalo::add_movie_frame_destination(destination);
  for (uint32_t y = 0; y < height; ++y) {
    runtime.memory.copy_in(destination + y * stride * 4,
                           std::span<const uint8_t>(frame.data() + size_t{y} * width * 4, size_t{width} * 4));
  }
  runtime.memory.write32(got_out, 1);

  const uint32_t total = (context->header.stream_size + 2047) / 2048;
  // The movie's length in frames at 29.97 per second, at least 1.
  const uint64_t frames =
      std::max<uint64_t>((context->header.last_pts - context->header.first_pts) / 3003, 1);
  const uint32_t target = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{total} * context->decoded_frames / frames, total));
  const uint32_t consume = target - context->consumed_packets;
  context->consumed_packets = target;
  if (consume != 0 && mapped(runtime, context->ring, kRingRecordSize)) {
    const uint32_t held = runtime.memory.read32(context->ring + 12);
    runtime.memory.write32(context->ring + 12, held > consume ? held - consume : 0);
  }
  if (mpeg_diag() && (context->decoded_frames < 4 || context->decoded_frames % 30 == 0)) {
    print_line("[mpeg] decoded frame=" + std::to_string(context->decoded_frames) +
               " destination=" + format_hex32(destination) + " stride=" + std::to_string(stride) +
               " consume=" + std::to_string(consume));
  }
  marl::delay_current_thread(runtime, c, context->decoded_frames == 1 ? 3600 : 5400, 0);
}

void sceMpegAvcDecodeStop(Runtime& runtime, AllegrexContext& c) {
  if (find_context(arg(c, tervalo::kA0)) == nullptr) return result(c, kMpegErrorUnknown);
  const uint32_t buffer_word = arg(c, tervalo::kA2);
  const uint32_t status = arg(c, tervalo::kA3);
  if (!mapped(runtime, buffer_word, 4) || !mapped(runtime, status, 4)) {
    return result(c, kMpegErrorInvalid);
  }
  runtime.memory.write32(status, 0);
  if (mpeg_diag()) print_line("[mpeg] AVC decode stop: no pending frame");
  result(c, 0);
}

void sceMpegAtracDecode(Runtime& runtime, AllegrexContext& c) {
  MpegContext* context = find_context(arg(c, tervalo::kA0));
  const uint32_t au = arg(c, tervalo::kA1);
  const uint32_t output = arg(c, tervalo::kA2);
  if (context == nullptr || !mapped(runtime, au, kAuSize) || !mapped(runtime, output, 8192)) {
    return result(c, kMpegErrorInvalid);
  }
  // The earliest registered stream of type 1, whatever the map's order.
  uint32_t substream = 0;
  uint64_t earliest = UINT64_MAX;
  for (const auto& [id, stream] : context->streams) {
    if (stream.type == 1 && stream.order < earliest) {
      earliest = stream.order;
      substream = stream.number;
    }
  }
  if (!context->source_path.empty()) {
    const bool current =
        (pmf_audio_decoder_is_open(*context->audio) || context->audio_missing) &&
        context->audio_source_path == context->source_path &&
        context->audio_substream == substream;
    if (!current) {
      context->audio_source_path = context->source_path;
      context->audio_substream = substream;
      open_pmf_audio_decoder(*context->audio, context->source_path, substream);
      context->audio_missing = !pmf_audio_decoder_is_open(*context->audio);
    }
  }
  std::vector<uint8_t> pcm(8192, 0);
  const uint64_t bytes = read_pmf_audio(*context->audio, pcm);
  runtime.memory.copy_in(output, pcm);
  const uint64_t pts = uint64_t{context->audio_au_count} * 4180 + context->header.first_pts;
  store_guest_timestamp(runtime, au, pts);
  if (mpeg_diag() && context->audio_au_count <= 3) {
    print_line("[mpeg] ATRAC decode bytes=" + std::to_string(bytes) + " pts=" + std::to_string(pts) +
               " output=" + format_hex32(output));
  }
  marl::delay_current_thread(runtime, c, 3000, 0);
}

struct NamedHandler {
  std::string_view name;
  void (*handler)(Runtime&, AllegrexContext&);
};

constexpr NamedHandler kHandlers[] = {
    {"sceMpegQueryMemSize", sceMpegQueryMemSize},
    {"sceMpegRingbufferQueryMemSize", sceMpegRingbufferQueryMemSize},
    {"sceMpegRingbufferConstruct", sceMpegRingbufferConstruct},
    {"sceMpegRingbufferDestruct", sceMpegRingbufferDestruct},
    {"sceMpegRingbufferAvailableSize", sceMpegRingbufferAvailableSize},
    {"sceMpegRingbufferPut", sceMpegRingbufferPut},
    {"sceMpegCreate", sceMpegCreate},
    {"sceMpegDelete", sceMpegDelete},
    {"sceMpegRegistStream", sceMpegRegistStream},
    {"sceMpegUnRegistStream", sceMpegUnRegistStream},
    {"sceMpegFlushAllStream", sceMpegFlushAllStream},
    {"sceMpegMallocAvcEsBuf", sceMpegMallocAvcEsBuf},
    {"sceMpegFreeAvcEsBuf", sceMpegFreeAvcEsBuf},
    {"sceMpegInitAu", sceMpegInitAu},
    {"sceMpegQueryAtracEsSize", sceMpegQueryAtracEsSize},
    {"sceMpegGetAvcAu", sceMpegGetAvcAu},
    {"sceMpegGetAtracAu", sceMpegGetAtracAu},
    {"sceMpegQueryStreamOffset", sceMpegQueryStreamOffset},
    {"sceMpegQueryStreamSize", sceMpegQueryStreamSize},
    {"sceMpegAvcDecode", sceMpegAvcDecode},
    {"sceMpegAvcDecodeStop", sceMpegAvcDecodeStop},
    {"sceMpegAtracDecode", sceMpegAtracDecode},
};

}  // namespace

void MpegContext::reset_decoders() {
  if (video) close_video_stream(*video);
  tervalo::clear_movie_frame_destinations();
  if (audio) close_pmf_audio_decoder(*audio);
  audio_source_path.clear();
  audio_missing = false;
  video_missing = false;
  video_ended = false;
  decoded_frames = 0;
  consumed_packets = 0;
}

bool MpegContext::open_video_decoder() {
  if (decode_stream_is_open(*video)) return true;
  if (source_path.empty() || header.width == 0 || header.height == 0 || video_missing) return false;
  if (!open_video_stream(*video, source_path.string(), {header.width, header.height})) {
    video_missing = true;
    return false;
  }
  video_ended = false;
  decoded_frames = 0;
  consumed_packets = 0;
  if (mpeg_diag()) print_line("[mpeg] decoder opened source=\"" + source_path.string() + "\"");
  return true;
}

std::unordered_map<uint32_t, MpegContext>& mpeg_contexts() {
  static std::unordered_map<uint32_t, MpegContext> contexts;
  return contexts;
}

std::filesystem::path find_psmf_source(std::span<const uint8_t> header_bytes,
                                       const PsmfHeaderInfo& header) {
  const uint64_t wanted = uint64_t{header.stream_offset} + header.stream_size;
  if (header_bytes.size() < kPsmfHeaderSize) return {};
  for (const DiscFileRef& file : media_disc_files()) {
    if (file.size != wanted || upper_extension(file.host_path) != ".PMF") continue;
    const std::vector<uint8_t> head = read_file_prefix(file.host_path, kPsmfHeaderSize);
    if (head.size() == kPsmfHeaderSize &&
        std::equal(head.begin(), head.end(), header_bytes.begin())) {
      return file.host_path;
    }
  }
  print_line("[mpeg] no disc movie matches the PSMF header (" + std::to_string(wanted) +
             " bytes); the movie shows no frames");
  return {};
}

bool return_from_mpeg_ring_callback(Runtime& runtime, AllegrexContext& live, marl::AsyncFrame& frame) {
  const uint32_t ring = frame.words[0];
  if (!mapped(runtime, ring, kRingRecordSize)) {
    runtime.stop("MPEG ringbuffer callback returned to an invalid ringbuffer");
    return false;
  }
  const auto capacity = static_cast<int32_t>(runtime.memory.read32(ring));
  if (capacity <= 0) {
    runtime.stop("MPEG ringbuffer callback returned to a ring with no packets");
    return false;
  }
  const auto r = static_cast<int32_t>(live.gpr[tervalo::kV0]);
  auto remaining = static_cast<int32_t>(frame.words[1]);
  auto delivered = static_cast<int32_t>(frame.words[3]);
  auto held = static_cast<int32_t>(runtime.memory.read32(ring + 12));
  if (r > 0) {
    const int32_t accepted =
        std::min({r, static_cast<int32_t>(frame.words[2]), std::max(capacity - held, 0)});
    delivered += accepted;
    frame.words[3] = static_cast<uint32_t>(delivered);
    for (const uint32_t offset : {4u, 8u, 12u}) {
      runtime.memory.write32(ring + offset, runtime.memory.read32(ring + offset) + static_cast<uint32_t>(accepted));
    }
    held += accepted;
  }
  const auto write_pos = static_cast<int32_t>(runtime.memory.read32(ring + 8));
  if (mpeg_diag()) {
    print_line("[mpeg] ring callback returned=" + std::to_string(r) + " total=" +
               std::to_string(delivered) + " remaining=" + std::to_string(remaining) +
               " write_pos=" + std::to_string(write_pos) + " used=" + std::to_string(held));
  }
  if (r > 0 && remaining > 0 && held < capacity) {
    const int32_t pos = static_cast<int32_t>(static_cast<uint32_t>(write_pos) % static_cast<uint32_t>(capacity));
    const int32_t next = std::min({remaining, capacity - pos, capacity - held});
    if (next > 0) {
      frame.words[1] = static_cast<uint32_t>(remaining - next);
      frame.words[2] = static_cast<uint32_t>(next);
      live = frame.context;
      enter_ring_callback(runtime, live, ring, pos, next);
      return true;
    }
  }
  live = frame.context;
  live.gpr[tervalo::kV0] = r < 0 && delivered == 0 ? static_cast<uint32_t>(r) : static_cast<uint32_t>(delivered);
  return false;
}

tervalo::HleHandler mpeg_handler(Runtime&, std::string_view function, marl::Variant) {
  for (const NamedHandler& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  return {};
}

void reset_mpeg(Runtime&, marl::ProfileStep step, uint32_t) {
  if (step != marl::ProfileStep::kMpeg) return;
  for (auto& [handle, context] : mpeg_contexts()) context.reset_decoders();
  mpeg_contexts().clear();
  marl::scheduler_links().return_from_mpeg_ring_callback = &return_from_mpeg_ring_callback;
}

}  // namespace kestrin
