/*
 * Serves the guest's sceAtrac calls by decoding a matching host file or archive clip, not the
 * bytes in guest memory. A set-data call parses the RIFF header, takes a free slot and looks up
 * its source; decode calls then read PCM from a host stream opened when first needed. Meanwhile
 * the slot counts bytes as if the guest's buffer were being consumed, so the stream-info and
 * add-data calls keep the guest refilling it. Slots, the clip index and the PCM scratch buffer are
 * shared static state, so calls must not overlap.
 */
#include "media/atrac.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "media/disc_files.h"
#include "runtime/environment.h"

namespace kestrin {

namespace {

using tervalo::AllegrexContext;
using tervalo::Runtime;

// Upper limit on the leading bytes compared between guest data and a candidate source. The clip
// index keeps this many per clip, so the archives need not be read again for a lookup.
constexpr size_t kCompareBytes = 256;

bool atrac_diag() { return tervalo::env_exists("TERVALO_ATRAC_DIAG"); }

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Clips found inside sound archives, kept between lookups. A path in `archives` is not read again
// until reset_atrac_clip_index empties both members.
struct ClipIndex {
  std::set<std::string> archives;  // host paths already scanned
  std::vector<AtracClip> clips;
};

ClipIndex& clip_index() {
  static ClipIndex index;
  return index;
}

// A failed open, a size of zero or less and a short read all give an empty vector, so the caller
// cannot tell them apart.
std::vector<uint8_t> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  in.seekg(0, std::ios::beg);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
  return bytes;
}

// Scans the ".AM" archives of the disc not scanned yet.
void update_clip_index(const std::vector<DiscFileRef>& files) {
  ClipIndex& index = clip_index();
  bool scanned = false;
  for (const DiscFileRef& file : files) {
    if (upper_extension(file.host_path) != ".AM") continue;
    // insert reports false for a path already in the set. The path goes in before the read, so an
    // archive that could not be read is not tried again either.
    if (!index.archives.insert(file.host_path.string()).second) continue;
    scanned = true;
    const std::vector<uint8_t> archive = read_whole_file(file.host_path);
    for (const RiffClip& clip : scan_riff_clips(archive)) {
      // A clip shorter than kCompareBytes keeps just its own bytes, so the head never runs into
      // whatever follows it in the archive.
      const size_t head = static_cast<size_t>(std::min<uint64_t>(clip.size, kCompareBytes));
      AtracClip entry{file.host_path, clip.offset, clip.size, {}};
      entry.head.assign(archive.begin() + static_cast<ptrdiff_t>(clip.offset),
                        archive.begin() + static_cast<ptrdiff_t>(clip.offset + head));
      index.clips.push_back(std::move(entry));
    }
  }
  if (scanned && atrac_diag()) {
    print_line("[atrac] indexed " + std::to_string(index.clips.size()) +
               " clips inside sound archives");
  }
}

// ---- summary of decode times -------------------------------------------------

struct DecodeTimes {
  uint64_t calls = 0;
  uint64_t total_ns = 0;
  uint64_t max_ns = 0;
};

bool audio_summary_enabled() {
  // The switch is read once and kept, so changing the variable later has no effect; atrac_diag
  // asks on each call instead.
  static const bool enabled = tervalo::env_switch("TERVALO_AUDIO_SUMMARY");
  return enabled;
}

void record_decode_time(uint64_t ns) {
  static DecodeTimes times;
  ++times.calls;
  times.total_ns += ns;
  times.max_ns = std::max(times.max_ns, ns);
  // Prints on calls 256, 512 and so on. The average and maximum cover the whole run, not the last
  // 256 calls. Times are summed in nanoseconds and divided down to microseconds only for printing.
  if (times.calls % 256 == 0) {
    print_line("[atrac-summary] calls=" + std::to_string(times.calls) +
               " avg_us=" + std::to_string(times.total_ns / times.calls / 1000) +
               " max_us=" + std::to_string(times.max_ns / 1000));
  }
}

// ---- handlers -----------------------------------------------------------------

uint32_t arg(const AllegrexContext& c, int reg) { return c.gpr[reg]; }
void result(AllegrexContext& c, uint32_t value) { c.gpr[tervalo::kV0] = value; }

// The slot of a valid id in use, or null.
AtracSlot* slot_for(uint32_t id) {
  if (id >= kAtracSlotCount) return nullptr;
  AtracSlot& slot = atrac_slots()[id];
  return slot.in_use ? &slot : nullptr;
}

// Null passes because the callers treat 0 as "value not wanted" and skip the write. Any other
// pointer needs four mapped bytes.
bool pointer_ok(const Runtime& runtime, uint32_t pointer) {
  return pointer == 0 || runtime.memory.is_mapped(pointer, 4);
}

// Base-2 logarithm of frame_samples, used to turn a sample position into a frame number: 5000 >>
// 11 is frame 2 for ATRAC3plus. The two functions must stay in step.
uint32_t frame_shift(const AtracSlot& slot) { return slot.riff.atrac3plus ? 11 : 10; }
uint32_t frame_samples(const AtracSlot& slot) { return slot.riff.atrac3plus ? 2048 : 1024; }

// Jumps back to the loop start if loops remain, and returns true only when the decoder is open
// again there. False means that playback is over, either because no loop applies or because the
// reopening failed.
bool handle_atrac_stream_end(AtracSlot& slot) {
  if (slot.loop_count != 0 && slot.riff.loop_start >= 0) {
    // A positive count is used up by one per jump, so 2 gives two more passes. A negative count is
    // left alone and loops without end.
    if (slot.loop_count > 0) --slot.loop_count;
    slot.position = static_cast<uint64_t>(slot.riff.loop_start);
    // open_decoder returns early for a stream that is already open and would ignore the new
    // position, so the stream has to be closed first.
    close_audio_stream(*slot.decoder);
    return slot.open_decoder();
  }
  if (slot.loop_count != 0 && atrac_diag()) {
    print_line("[atrac] fim de stream sem regiao de loop: " + slot.source_id +
               " (loop_num=" + std::to_string(slot.loop_count) + " ignorado)");
  }
  return false;
}

// Shared body of both set-data calls. Nothing is stored in a slot until the sizes, the mapping,
// the header and a free id have been checked, so a refused call leaves the slots as they were. A
// buffer with no matching source still gets an id.
void set_buffer_and_get_id(Runtime& runtime, AllegrexContext& c, uint32_t buffer, uint32_t read,
                           uint32_t capacity) {
  if (read > capacity) return result(c, kAtracErrorTooMuchData);
  // A RIFF file begins with 12 bytes of tag, size and form type, so anything shorter cannot be
  // parsed.
  if (read < 12 || !runtime.memory.is_mapped(buffer, read)) return result(c, kAtracErrorBadData);
  std::vector<uint8_t> bytes(read);
  runtime.memory.copy_out(buffer, bytes);
  const std::optional<AtracRiffInfo> riff = parse_atrac_riff(bytes);
  if (!riff) return result(c, kAtracErrorBadData);
  uint32_t id = 0;
  while (id < kAtracSlotCount && atrac_slots()[id].in_use) ++id;
  if (id == kAtracSlotCount) return result(c, kAtracErrorNoFreeId);
  AtracSlot& slot = atrac_slots()[id];
  init_atrac_slot(slot);
  slot.in_use = true;
  slot.riff = *riff;
  slot.buffer_address = buffer;
  slot.read_size = read;
  slot.buffer_capacity = capacity;
  // Counts only audio data, without the header: a read of 4096 with data at offset 100 gives 3996.
  // A read that ends inside the header counts as 0, which also keeps the unsigned subtraction from
  // wrapping.
  slot.buffered_bytes = read > riff->data_offset ? std::min(riff->data_size, read - riff->data_offset) : 0;
  slot.file_bytes_read = std::min(riff->file_size, read);
  // Where the next refill goes. A buffer filled to its capacity wraps to 0, its start.
  slot.write_offset = capacity != 0 ? read % capacity : 0;
  slot.source_id = find_atrac_source(bytes, *riff);
  if (atrac_diag()) {
    print_line("[atrac] set-halfway id=" + std::to_string(id) + " buffer=" + hex8(buffer) +
               " read=" + std::to_string(read) + " capacity=" + std::to_string(capacity) +
               " file=" + std::to_string(riff->file_size) + " frame=" +
               std::to_string(riff->block_align) + " samples=" + std::to_string(riff->total_samples) +
               " source=\"" + slot.source_id + "\"");
  }
  result(c, id);
}

void sceAtracSetHalfwayBufferAndGetID(Runtime& runtime, AllegrexContext& c) {
  set_buffer_and_get_id(runtime, c, arg(c, tervalo::kA0), arg(c, tervalo::kA1), arg(c, tervalo::kA2));
}

void sceAtracSetDataAndGetID(Runtime& runtime, AllegrexContext& c) {
  // This call has no separate capacity argument, so the read size serves as both and the buffer
  // counts as exactly full.
  set_buffer_and_get_id(runtime, c, arg(c, tervalo::kA0), arg(c, tervalo::kA1), arg(c, tervalo::kA1));
}

void sceAtracReleaseAtracID(Runtime&, AllegrexContext& c) {
  AtracSlot* slot = slot_for(arg(c, tervalo::kA0));
  if (slot == nullptr) return result(c, kAtracErrorBadId);
  // Returning the slot to its defaults frees the id. The decoder object stays in the slot for its
  // next user.
  init_atrac_slot(*slot);
  result(c, 0);
}

// Delivers up to one frame of PCM, then charges the slot for one compressed block. The order is to
// check pointers, handle the end of the stream, decode, copy and update the counters, so a call
// refused for a bad pointer uses up no audio.
void sceAtracDecodeData(Runtime& runtime, AllegrexContext& c) {
  const uint32_t id = arg(c, tervalo::kA0);
  AtracSlot* found = slot_for(id);
  if (found == nullptr) return result(c, kAtracErrorBadId);
  AtracSlot& slot = *found;
  const uint32_t output = arg(c, tervalo::kA1);
  const uint32_t samples_out = arg(c, tervalo::kA2);
  const uint32_t finish_out = arg(c, tervalo::kA3);
  // The fifth argument is passed in register t0, after a0 to a3.
  const uint32_t remain_out = arg(c, tervalo::kT0);
  for (const uint32_t pointer : {samples_out, finish_out, remain_out}) {
    if (!pointer_ok(runtime, pointer)) return result(c, kErrorBadPointer);
  }
  // One frame of 16-bit stereo at four bytes per sample pair: 2048 * 4 = 8192 or 1024 * 4 = 4096.
  // The full frame must be mapped even if the last one turns out shorter.
  const uint32_t output_bytes = slot.riff.atrac3plus ? 8192 : 4096;
  if (output != 0 && !runtime.memory.is_mapped(output, output_bytes)) {
    return result(c, kErrorBadPointer);
  }
  if (slot.source_id.empty()) {
    slot.internal_error = kAtracErrorBadData;
    return result(c, kAtracErrorNoSource);
  }
  auto write_out = [&](uint32_t pointer, uint32_t value) {
    if (pointer != 0) runtime.memory.write32(pointer, value);
  };
  const bool all_delivered = slot.file_bytes_read >= slot.riff.file_size;
  // At the end, a successful loop jump moves the position back and lets this call go on to decode.
  // Otherwise the guest gets no samples, finish set to 1 and the end code.
  if (slot.position >= slot.riff.total_samples && !handle_atrac_stream_end(slot)) {
    write_out(samples_out, 0);
    write_out(finish_out, 1);
    write_out(remain_out, all_delivered ? 0xFFFFFFFFu : 0);
    return result(c, kAtracErrorEnd);
  }

  // Kept between calls to save an allocation per frame. It only grows and is shared by all ids, so
  // bytes past what was just read are leftovers of earlier frames.
  static std::vector<uint8_t> pcm;
  // The inner min keeps the subtraction from wrapping if the position is past the end. With 5000
  // samples in total and the position at 4096, 904 are asked for instead of 2048.
  const uint64_t frames =
      std::min<uint64_t>(slot.riff.total_samples - std::min<uint64_t>(slot.position, slot.riff.total_samples),
                         frame_samples(slot));
  if (pcm.size() < frames * 4) pcm.resize(frames * 4);
  const auto started = std::chrono::steady_clock::now();
  uint64_t got = 0;
  if (frames != 0 && slot.open_decoder()) {
    got = read_audio_stream(*slot.decoder, std::span<uint8_t>(pcm.data(), frames * 4));
  }
  // The host stream can run dry before the header's sample count is reached. The loop jump is then
  // taken here and the read repeated once, so the guest still gets sound from this call.
  if (got == 0 && handle_atrac_stream_end(slot)) {
    const uint64_t again = std::min<uint64_t>(
        slot.riff.total_samples - std::min<uint64_t>(slot.position, slot.riff.total_samples),
        frame_samples(slot));
    if (pcm.size() < again * 4) pcm.resize(again * 4);
    got = read_audio_stream(*slot.decoder, std::span<uint8_t>(pcm.data(), again * 4));
  }
  if (audio_summary_enabled()) {
    record_decode_time(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count()));
  }

  const uint32_t samples = static_cast<uint32_t>(got / 4);
  if (output != 0 && samples > 0) {
    runtime.memory.copy_in(output, std::span<const uint8_t>(pcm.data(), size_t{samples} * 4));
  }
  slot.position += samples;
  // The PCM came from the host file, but the guest's buffer is charged one block as if it had been
  // decoded from there. The min stops the count at 0.
  slot.buffered_bytes -= std::min<uint32_t>(slot.buffered_bytes, slot.riff.block_align);
  // With loops pending, finish stays 0 even on the last frame, so that the guest calls again and
  // the next call can make the jump.
  const uint32_t finish =
      samples > 0 && (slot.position < slot.riff.total_samples || slot.loop_count != 0) ? 0 : 1;
  // 0xFFFFFFFF, or -1 when read as signed, says that the whole file has been delivered and no
  // refill is needed. Otherwise this is the number of whole blocks left in the buffer.
  const uint32_t remaining = slot.file_bytes_read >= slot.riff.file_size
                                 ? 0xFFFFFFFFu
                                 : slot.buffered_bytes / slot.riff.block_align;
  write_out(samples_out, samples);
  write_out(finish_out, finish);
  write_out(remain_out, remaining);
  if (atrac_diag()) {
    print_line("[atrac] decode id=" + std::to_string(id) + " samples=" + std::to_string(samples) +
               " stream_channels=" + std::to_string(slot.riff.channels) +
               " stream_rate=" + std::to_string(slot.riff.sample_rate) +
               " position=" + std::to_string(slot.position) + " finish=" + std::to_string(finish) +
               " buffered_frames=" + std::to_string(static_cast<int32_t>(remaining)));
  }
  result(c, samples > 0 ? 0 : kAtracErrorEnd);
}

// Tells the guest where to write next, how much, and from which file offset to read it. The amount
// is remembered as the limit for the next sceAtracAddStreamData.
void sceAtracGetStreamDataInfo(Runtime& runtime, AllegrexContext& c) {
  AtracSlot* found = slot_for(arg(c, tervalo::kA0));
  if (found == nullptr) return result(c, kAtracErrorBadId);
  AtracSlot& slot = *found;
  const uint32_t address_out = arg(c, tervalo::kA1);
  const uint32_t bytes_out = arg(c, tervalo::kA2);
  const uint32_t offset_out = arg(c, tervalo::kA3);
  for (const uint32_t pointer : {address_out, bytes_out, offset_out}) {
    if (!pointer_ok(runtime, pointer)) return result(c, kErrorBadPointer);
  }
  const uint32_t file_left =
      slot.file_bytes_read >= slot.riff.file_size ? 0 : slot.riff.file_size - slot.file_bytes_read;
  const uint32_t room = slot.buffered_bytes >= slot.buffer_capacity
                            ? 0
                            : slot.buffer_capacity - slot.buffered_bytes;
  const uint32_t to_end = slot.buffer_capacity == 0 || slot.write_offset >= slot.buffer_capacity
                              ? 0
                              : slot.buffer_capacity - slot.write_offset;
  // The smallest limit wins, so one write never passes the end of the buffer. With capacity 4096,
  // write offset 3000, 1000 bytes buffered and plenty of file left, room is 3096 but only 1096 fit
  // before the end; the space at the start is offered by a later call.
  slot.writable_bytes = std::min({file_left, room, to_end});
  if (address_out != 0) runtime.memory.write32(address_out, slot.buffer_address + slot.write_offset);
  if (bytes_out != 0) runtime.memory.write32(bytes_out, slot.writable_bytes);
  if (offset_out != 0) runtime.memory.write32(offset_out, slot.file_bytes_read);
  result(c, 0);
}

void sceAtracAddStreamData(Runtime&, AllegrexContext& c) {
  AtracSlot* found = slot_for(arg(c, tervalo::kA0));
  if (found == nullptr) return result(c, kAtracErrorBadId);
  AtracSlot& slot = *found;
  const uint32_t n = arg(c, tervalo::kA1);
  if (slot.file_bytes_read >= slot.riff.file_size) {
    // Once the file is complete, adding 0 bytes still succeeds and anything more is an error.
    return result(c, n != 0 ? kAtracErrorAllDataAdded : 0);
  }
  // The limit comes from the last sceAtracGetStreamDataInfo, so that call has to come first.
  if (n > slot.writable_bytes) return result(c, kAtracErrorTooMuchData);
  slot.buffered_bytes = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{slot.buffered_bytes} + n, slot.buffer_capacity));
  slot.file_bytes_read = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{slot.file_bytes_read} + n, slot.riff.file_size));
  if (slot.buffer_capacity != 0) {
    // Wraps the ring: offset 3000 plus 1096 in a buffer of 4096 gives 0. The sum is made in 64
    // bits so that it cannot overflow.
    slot.write_offset = static_cast<uint32_t>((uint64_t{slot.write_offset} + n) % slot.buffer_capacity);
  }
  // The grant is spent, even if only part of it was used. Another nonzero add needs a new
  // sceAtracGetStreamDataInfo call.
  slot.writable_bytes = 0;
  result(c, 0);
}

void sceAtracGetRemainFrame(Runtime& runtime, AllegrexContext& c) {
  AtracSlot* slot = slot_for(arg(c, tervalo::kA0));
  if (slot == nullptr) return result(c, kAtracErrorBadId);
  const uint32_t out = arg(c, tervalo::kA1);
  // Null is not exempt from the mapping check here, unlike the optional pointers of the other
  // calls.
  if (!runtime.memory.is_mapped(out, 4) ) return result(c, kErrorBadPointer);
  runtime.memory.write32(out, slot->file_bytes_read >= slot->riff.file_size
                                  ? 0xFFFFFFFFu
                                  : slot->buffered_bytes / slot->riff.block_align);
  result(c, 0);
}

void sceAtracGetBitrate(Runtime& runtime, AllegrexContext& c) {
  AtracSlot* slot = slot_for(arg(c, tervalo::kA0));
  if (slot == nullptr) return result(c, kAtracErrorBadId);
  const uint32_t out = arg(c, tervalo::kA1);
  if (!runtime.memory.is_mapped(out, 4)) return result(c, kErrorBadPointer);
  // Bytes per frame * 8 bits * 44100 Hz, in thousands; dividing by the frame's samples gives
  // kbit/s. ATRAC3plus with 376-byte blocks: x = 132652, >> 11 = 64, plus 8 and masked to a
  // multiple of 16 = 64. ATRAC3 with 384-byte blocks: x = 135475, and (x + 511) >> 10 = 132.
  const uint32_t x = static_cast<uint32_t>(slot->riff.block_align * 352800u) / 1000u;
  runtime.memory.write32(out, slot->riff.atrac3plus ? ((x >> 11) + 8) & ~0xFu : (x + 511) >> 10);
  result(c, 0);
}

void sceAtracGetSoundSample(Runtime& runtime, AllegrexContext& c) {
  AtracSlot* slot = slot_for(arg(c, tervalo::kA0));
  if (slot == nullptr) return result(c, kAtracErrorBadId);
  // The first value is the index of the last sample, not the count, and stays 0 for an empty
  // stream instead of wrapping. A negative loop bound reaches the guest as its two's complement
  // bits.
  const uint32_t values[3] = {slot->riff.total_samples == 0 ? 0 : slot->riff.total_samples - 1,
                              static_cast<uint32_t>(slot->riff.loop_start),
                              static_cast<uint32_t>(slot->riff.loop_end)};
  const uint32_t pointers[3] = {arg(c, tervalo::kA1), arg(c, tervalo::kA2), arg(c, tervalo::kA3)};
  for (int i = 0; i < 3; ++i) {
    if (pointers[i] == 0) continue;
    // Pointers are checked one by one as they are written, so values before a bad pointer have
    // already been stored when the error is returned.
    if (!runtime.memory.is_mapped(pointers[i], 4)) return result(c, kErrorBadPointer);
    runtime.memory.write32(pointers[i], values[i]);
  }
  result(c, 0);
}

void sceAtracGetLoopStatus(Runtime& runtime, AllegrexContext& c) {
  AtracSlot* slot = slot_for(arg(c, tervalo::kA0));
  if (slot == nullptr) return result(c, kAtracErrorBadId);
  const uint32_t values[2] = {static_cast<uint32_t>(slot->loop_count),
                              slot->riff.loop_start >= 0 ? 1u : 0u};
  const uint32_t pointers[2] = {arg(c, tervalo::kA1), arg(c, tervalo::kA2)};
  for (int i = 0; i < 2; ++i) {
    if (pointers[i] == 0) continue;
    if (!runtime.memory.is_mapped(pointers[i], 4)) return result(c, kErrorBadPointer);
    runtime.memory.write32(pointers[i], values[i]);
  }
  result(c, 0);
}

void sceAtracSetLoopNum(Runtime&, AllegrexContext& c) {
  AtracSlot* slot = slot_for(arg(c, tervalo::kA0));
  if (slot == nullptr) return result(c, kAtracErrorBadId);
  // Takes effect when the stream next reaches its end; the position and the open decoder are not
  // touched.
  slot->loop_count = static_cast<int32_t>(arg(c, tervalo::kA1));
  result(c, 0);
}

void sceAtracGetInternalErrorInfo(Runtime& runtime, AllegrexContext& c) {
  AtracSlot* slot = slot_for(arg(c, tervalo::kA0));
  if (slot == nullptr) return result(c, kAtracErrorBadId);
  const uint32_t out = arg(c, tervalo::kA1);
  if (out != 0) {
    if (!runtime.memory.is_mapped(out, 4)) return result(c, kErrorBadPointer);
    runtime.memory.write32(out, slot->internal_error);
  }
  result(c, 0);
}

// Fills a 32-byte record for restarting at the sample in a1: buffer address, most bytes that can
// be written, fewest needed, and file offset, with the rest zeroed. It changes nothing in the
// slot; sceAtracResetPlayPosition makes the move.
void sceAtrac3plus_2DD3E298(Runtime& runtime, AllegrexContext& c) {
  AtracSlot* found = slot_for(arg(c, tervalo::kA0));
  if (found == nullptr) return result(c, kAtracErrorBadId);
  const AtracSlot& slot = *found;
  const uint32_t record = arg(c, tervalo::kA2);
  if (!runtime.memory.is_mapped(record, 32)) return result(c, kErrorBadPointer);
  // Start of the block that holds the sample. With 376-byte blocks, data at 100 and sample 5000 of
  // ATRAC3plus, this is 376 * 2 + 100 = 852. The product is 64 bits wide and is then capped at the
  // file size, so word1 cannot wrap.
  const uint64_t offset =
      uint64_t{slot.riff.block_align} * (arg(c, tervalo::kA1) >> frame_shift(slot)) + slot.riff.data_offset;
  const uint32_t o = static_cast<uint32_t>(std::min<uint64_t>(slot.riff.file_size, offset));
  const uint32_t word1 = std::min(slot.riff.file_size - o, slot.buffer_capacity);
  runtime.memory.write32(record, slot.buffer_address);
  runtime.memory.write32(record + 4, word1);
  // At least one block is asked for, or less if the file or the buffer holds less than that.
  runtime.memory.write32(record + 8, std::min<uint32_t>(slot.riff.block_align, word1));
  runtime.memory.write32(record + 12, o);
  runtime.memory.zero(record + 16, 16);
  result(c, 0);
}

// Moves playback to the sample in a1, with a2 giving the bytes the guest has already put at the
// start of the buffer. The file, buffer and write counters are rebuilt to match.
void sceAtracResetPlayPosition(Runtime&, AllegrexContext& c) {
  AtracSlot* found = slot_for(arg(c, tervalo::kA0));
  if (found == nullptr) return result(c, kAtracErrorBadId);
  AtracSlot& slot = *found;
  const uint32_t written = arg(c, tervalo::kA2);
  slot.position = std::min<uint64_t>(arg(c, tervalo::kA1), slot.riff.total_samples);
  // The file position is that of the containing block plus the bytes written: block start 852 and
  // 2000 written give 2852. The play position itself keeps its exact sample.
  const uint64_t file_position = (slot.position >> frame_shift(slot)) * slot.riff.block_align +
                                 slot.riff.data_offset + written;
  slot.file_bytes_read = static_cast<uint32_t>(std::min<uint64_t>(slot.riff.file_size, file_position));
  slot.buffered_bytes = std::min(slot.buffer_capacity, written);
  slot.write_offset = slot.buffer_capacity != 0 ? written % slot.buffer_capacity : 0;
  // Drops the stream at the old position; the next decode reopens it at the new one.
  close_audio_stream(*slot.decoder);
  result(c, 0);
}

struct NamedHandler {
  std::string_view name;
  void (*handler)(Runtime&, AllegrexContext&);
};

// Guest function names paired with their handlers. A handler missing from this table cannot be
// found by atrac_handler.
constexpr NamedHandler kHandlers[] = {
    {"sceAtracSetHalfwayBufferAndGetID", sceAtracSetHalfwayBufferAndGetID},
    {"sceAtracSetDataAndGetID", sceAtracSetDataAndGetID},
    {"sceAtracReleaseAtracID", sceAtracReleaseAtracID},
    {"sceAtracDecodeData", sceAtracDecodeData},
    {"sceAtracGetStreamDataInfo", sceAtracGetStreamDataInfo},
    {"sceAtracAddStreamData", sceAtracAddStreamData},
    {"sceAtracGetRemainFrame", sceAtracGetRemainFrame},
    {"sceAtracGetBitrate", sceAtracGetBitrate},
    {"sceAtracGetSoundSample", sceAtracGetSoundSample},
    {"sceAtracGetLoopStatus", sceAtracGetLoopStatus},
    {"sceAtracSetLoopNum", sceAtracSetLoopNum},
    {"sceAtracGetInternalErrorInfo", sceAtracGetInternalErrorInfo},
    {"sceAtrac3plus_2DD3E298", sceAtrac3plus_2DD3E298},
    {"sceAtracResetPlayPosition", sceAtracResetPlayPosition},
};

}  // namespace

// Opens the host stream at the current position, or does nothing if it is already open. Code that
// changes `position` by a jump must therefore close the stream first. Needs a decoder object,
// which init_atrac_slot provides.
bool AtracSlot::open_decoder() {
  if (decode_stream_is_open(*decoder)) return true;
  if (source_id.empty()) return false;
  uint64_t start = position;
  if (riff.total_samples != 0 && position > riff.total_samples) {
    if (atrac_diag()) {
      print_line("[atrac] seek " + std::to_string(position) + " fora do stream (total=" +
                 std::to_string(riff.total_samples) + "), limitado");
    }
    start = riff.total_samples;
  }
  // Two channels are requested whatever the header says, which is why the decode call counts four
  // bytes per sample.
  if (!open_audio_stream(*decoder, source_id, riff.sample_rate, 2, start)) return false;
  if (atrac_diag()) {
    print_line("[atrac] decoder opened id-source=\"" + source_id + "\" sample=" +
               std::to_string(position));
  }
  return true;
}

void init_atrac_slot(AtracSlot& slot) {
  // The decoder is moved out before the slot is overwritten, so that the same object can go back
  // in. It is closed, so nothing of the previous stream plays on.
  DecodeStreamPtr decoder = std::move(slot.decoder);
  if (decoder) {
    close_audio_stream(*decoder);
  } else {
    decoder = make_decode_stream();
  }
  slot = AtracSlot{};
  slot.decoder = std::move(decoder);
}

void init_atrac_slots(std::span<AtracSlot> slots) {
  for (AtracSlot& slot : slots) init_atrac_slot(slot);
}

// The array is static, so pointers and references to slots stay valid across calls. Its decoders
// come from init_atrac_slot, which runs when an id is handed out and on a profile reset.
std::array<AtracSlot, kAtracSlotCount>& atrac_slots() {
  static std::array<AtracSlot, kAtracSlotCount> slots;
  return slots;
}

void reset_atrac_clip_index() { clip_index() = ClipIndex{}; }

// Returns a path or address for the decoder to open, or an empty string if nothing matches. Loose
// audio files are tried before archive clips, and the first match wins. A match needs the exact
// file size and equal leading bytes.
std::string find_atrac_source(std::span<const uint8_t> guest_bytes, const AtracRiffInfo& riff) {
  const size_t n = std::min(guest_bytes.size(), kCompareBytes);
  const std::vector<DiscFileRef> files = media_disc_files();
  for (const DiscFileRef& file : files) {
    if (file.size != riff.file_size) continue;
    const std::string extension = upper_extension(file.host_path);
    if (extension != ".AT3" && extension != ".AA3" && extension != ".OMA") continue;
    // A cheap size and extension test has already passed, so few files are opened. A prefix
    // shorter than n is rejected before the comparison.
    const std::vector<uint8_t> head = read_file_prefix(file.host_path, n);
    if (head.size() == n && std::equal(head.begin(), head.end(), guest_bytes.begin())) {
      return file.host_path.string();
    }
  }
  update_clip_index(files);
  for (const AtracClip& clip : clip_index().clips) {
    // A clip's stored head and the guest's data may both be shorter than kCompareBytes, so only
    // their common length is compared.
    const size_t compared = std::min(clip.head.size(), n);
    if (clip.size == riff.file_size &&
        std::equal(clip.head.begin(), clip.head.begin() + static_cast<ptrdiff_t>(compared),
                   guest_bytes.begin())) {
      // FFmpeg's subfile address form, which plays a byte range of a larger file. The end is
      // exclusive: offset 2048 and size 10000 give start 2048 and end 12048.
      return "subfile,,start," + std::to_string(clip.offset) + ",end," +
             std::to_string(clip.offset + clip.size) + ",,:file:" + clip.archive.string();
    }
  }
  // Without a source the id still works and only its sound is missing: say so
  // once here, as the decode calls report it only through their codes.
  print_line("[atrac] no disc file matches the buffer (file=" + std::to_string(riff.file_size) +
             " bytes); it stays silent");
  return {};
}

tervalo::HleHandler atrac_handler(Runtime&, std::string_view function, marl::Variant) {
  for (const NamedHandler& entry : kHandlers) {
    if (entry.name == function) return entry.handler;
  }
  // An empty handler says that the name is not one of these functions.
  return {};
}

// Acts on the kAtrac step alone and puts all slots back to their defaults. The clip index
// survives, so the archives are not scanned again.
void reset_atrac(Runtime&, marl::ProfileStep step, uint32_t) {
  if (step == marl::ProfileStep::kAtrac) init_atrac_slots(atrac_slots());
}

}  // namespace kestrin
