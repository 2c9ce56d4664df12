/*
 * Maps guest addresses onto three host arrays and carries out the loads, stores and range copies
 * that the inline accessors do not finish themselves. Single bytes go through resolve, which
 * throws when nothing is mapped; ranges are checked by is_mapped and then split by for_each_chunk.
 * The write_slow flag, fixed at construction, steers stores to the slow functions, which report to
 * the write watch before changing memory. Pointers from host_pointer and calls of
 * write_byte_checked bypass that report.
 */
#include "runtime/guest_memory.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/thread_identity.h"

namespace tervalo {
namespace {

constexpr uint32_t kScratchpadEnd = GuestMemory::kScratchpadStart + GuestMemory::kScratchpadSize;

// An address below the window wraps to a huge unsigned value, so one comparison tests both ends.
bool in_edram_window(uint32_t masked) {
  return masked - GuestMemory::kEdramStart < GuestMemory::kEdramWindowEnd - GuestMemory::kEdramStart;
}

struct WriteWatch {
  bool enabled = false;
  uint32_t address = 0;
  uint32_t size = 4;
};

// The settings are parsed on the first call and kept for the process. An address that does not
// parse leaves the watch disabled, while write_slow, which asks only whether the variable exists,
// still sends stores down the slow path. A missing, unparsable or zero size keeps the default of
// 4.
const WriteWatch& write_watch() {
  static const WriteWatch watch = [] {
    WriteWatch w;
    if (!env_nonempty("TERVALO_WATCH_WRITE")) return w;
    const auto address = env_u32("TERVALO_WATCH_WRITE");
    if (!address) return w;
    w.enabled = true;
    w.address = *address;
    if (const auto size = env_u32("TERVALO_WATCH_WRITE_SIZE"); size && *size != 0) w.size = *size;
    return w;
  }();
  return watch;
}

}  // namespace

[[noreturn]] void throw_unmapped(uint32_t address) {
  throw Error("Guest memory access outside PSP RAM/EDRAM at " + format_hex32(address));
}

GuestMemory::GuestMemory(uint32_t ram_size)
    : scratchpad_bytes(kScratchpadSize, 0),
      edram_bytes(kEdramSize, 0),
      ram_bytes(ram_size, 0),
      write_slow(env_exists("TERVALO_WATCH_WRITE")) {
  if (ram_size != 0x2000000 && ram_size != 0x4000000) {
    throw Error("PSP RAM size must be 32 MiB or 64 MiB");
  }
  // ram_base and the limits describe ram_bytes as allocated here, so the vector must not be
  // resized or reallocated afterwards. With 32 MiB, limit32 is 0x1FFFFFC, the last offset where
  // four bytes still fit.
  ram_base = ram_bytes.data();
  limit8 = ram_size - 1;
  limit16 = ram_size - 2;
  limit32 = ram_size - 4;
}

// The low 21 bits pick the EDRAM byte, which makes the four views alias: 0x04000010 and 0x04200010
// both reach offset 0x10. The error gets the caller's address, not the masked one.
const uint8_t* GuestMemory::resolve(uint32_t address) const {
  const uint32_t a = address & kAddressMask;
  if (a >= kScratchpadStart && a < kScratchpadEnd) return scratchpad_bytes.data() + (a - kScratchpadStart);
  if (in_edram_window(a)) return edram_bytes.data() + (a & (kEdramSize - 1));
  if (a >= kRamStart && a - kRamStart < ram_bytes.size()) return ram_bytes.data() + (a - kRamStart);
  throw_unmapped(address);
}

uint8_t GuestMemory::read_byte_checked(uint32_t address) const { return *resolve(address); }

void GuestMemory::write_byte_checked(uint32_t address, uint8_t value) {
  *const_cast<uint8_t*>(resolve(address)) = value;
}

uint16_t GuestMemory::read16_bytewise(uint32_t address) const {
  return static_cast<uint16_t>(read_byte_checked(address) | (read_byte_checked(address + 1) << 8));
}

// Resolving each byte separately lets a word cross an EDRAM view: at 0x041FFFFE it takes two bytes
// from the end of the array and two from its start.
uint32_t GuestMemory::read32_bytewise(uint32_t address) const {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) value |= uint32_t{read_byte_checked(address + i)} << (8 * i);
  return value;
}

void GuestMemory::write8_slow(uint32_t address, uint8_t value) {
  uint8_t* byte = const_cast<uint8_t*>(resolve(address));
  report_watched_write(address, 1, "store8", *byte, value);
  *byte = value;
}

void GuestMemory::write16_slow(uint32_t address, uint16_t value) {
  const uint16_t old = read16_bytewise(address);
  report_watched_write(address, 2, "store16", old, value);
  write_byte_checked(address, static_cast<uint8_t>(value));
  write_byte_checked(address + 1, static_cast<uint8_t>(value >> 8));
}

void GuestMemory::write32_slow(uint32_t address, uint32_t value) {
  const uint32_t old = read32_bytewise(address);
  report_watched_write(address, 4, "store32", old, value);
  for (uint32_t i = 0; i < 4; ++i) write_byte_checked(address + i, static_cast<uint8_t>(value >> (8 * i)));
}

// Addresses below RAM wrap to large offsets, fail the limit test and are left to read32.
uint32_t GuestMemory::read_aligned_word(uint32_t aligned) const {
  const uint32_t offset = (aligned & kAddressMask) - kRamStart;
  if (offset <= limit32) {
    uint32_t word;
    std::memcpy(&word, ram_base + offset, 4);
    return word;
  }
  return read32(aligned);
}

// The address must be a multiple of 4. The EDRAM branch relies on this: an aligned word cannot
// straddle the end of a 2 MiB view, so only the end of the window is tested. With the watch
// variable set, the merged word is reported as a full 4-byte store, even if the guest instruction
// changed fewer bytes.
void GuestMemory::store_merged_word(uint32_t aligned, uint32_t word) {
  if (!write_slow) {
    const uint32_t masked = aligned & kAddressMask;
    const uint32_t offset = masked - kRamStart;
    if (offset <= limit32) {
      std::memcpy(ram_base + offset, &word, 4);
      return;
    }
    if (masked >= kEdramStart && masked <= kEdramWindowEnd - 4) {
      std::memcpy(edram_bytes.data() + (masked & (kEdramSize - 1)), &word, 4);
      return;
    }
  }
  write32_slow(aligned, word);
}

// Fills the register from its top with the bytes from the aligned word's start up to the address.
// With address & 3 = 1, word 0x44332211 and reg 0xAABBCCDD, s is 8 and the result is 0x2211CCDD.
// Masks start at 24 bits here and in the three functions below so that no shift reaches 32, which
// would be undefined.
uint32_t GuestMemory::load_word_left(uint32_t address, uint32_t reg) const {
  const uint32_t s = (address & 3) * 8;
  const uint32_t word = read_aligned_word(address & ~3u);
  return (word << (24 - s)) | (reg & (0x00FFFFFFu >> s));
}

// The counterpart fills the register from its bottom, with the bytes from the address to the
// word's end. The same inputs give 0xAA443322. Using this at an address and load_word_left at that
// address + 3 assembles an unaligned word.
uint32_t GuestMemory::load_word_right(uint32_t address, uint32_t reg) const {
  const uint32_t s = (address & 3) * 8;
  const uint32_t word = read_aligned_word(address & ~3u);
  return (reg & (0xFFFFFF00u << (24 - s))) | (word >> s);
}

// Reads the word first because the bytes above the address must survive. With the same inputs
// memory becomes 0x4433AABB.
void GuestMemory::store_word_left(uint32_t address, uint32_t reg) {
  const uint32_t s = (address & 3) * 8;
  const uint32_t aligned = address & ~3u;
  const uint32_t word = read_aligned_word(aligned);
  store_merged_word(aligned, (reg >> (24 - s)) | (word & (0xFFFFFF00u << s)));
}

// Here the bytes below the address survive, and the same inputs leave 0xBBCCDD11.
void GuestMemory::store_word_right(uint32_t address, uint32_t reg) {
  const uint32_t s = (address & 3) * 8;
  const uint32_t aligned = address & ~3u;
  const uint32_t word = read_aligned_word(aligned);
  store_merged_word(aligned, (reg << s) | (word & (0x00FFFFFFu >> (24 - s))));
}

// The sums are 64-bit so that an end past 4 GiB does not wrap back into a region. An empty range
// exactly at the end of RAM or the scratchpad counts as mapped; one at the end of the EDRAM window
// does not.
bool GuestMemory::is_mapped(uint32_t address, uint64_t length) const {
  const uint64_t a = address & kAddressMask;
  if (a >= kScratchpadStart && a + length <= kScratchpadEnd) return true;
  if (a >= kEdramStart && a < kEdramWindowEnd && a + length <= kEdramWindowEnd) return true;
  if (a >= kRamStart && a + length <= kRamStart + uint64_t{ram_bytes.size()}) return true;
  return false;
}

const uint8_t* GuestMemory::host_pointer_read(uint32_t address, uint64_t length) const {
  const uint32_t a = address & kAddressMask;
  if (a - kScratchpadStart <= kScratchpadSize && (a - kScratchpadStart) + length <= kScratchpadSize) {
    return scratchpad_bytes.data() + (a - kScratchpadStart);
  }
  // Stricter than is_mapped: two bytes at 0x041FFFFF are mapped but not contiguous in the host
  // array, so they give null.
  if (in_edram_window(a) && (a & (kEdramSize - 1)) + length <= kEdramSize) {
    return edram_bytes.data() + (a & (kEdramSize - 1));
  }
  const uint32_t offset = a - kRamStart;
  if (a >= kRamStart && uint64_t{offset} + length <= ram_bytes.size()) return ram_bytes.data() + offset;
  return nullptr;
}

uint8_t* GuestMemory::host_pointer(uint32_t address, uint64_t length) {
  return const_cast<uint8_t*>(host_pointer_read(address, length));
}

// Calls fn(host pointer, guest offset into the range, chunk length) for each
// piece of a mapped range, each ending at the end of the host array (or EDRAM
// view) it falls in.
template <typename Fn>
void GuestMemory::for_each_chunk(uint32_t address, uint64_t length, Fn&& fn) const {
  // This check is what lets the final else below assume RAM. A range of 0x20 bytes at 0x041FFFF0
  // becomes two chunks of 0x10, the second at EDRAM offset 0.
  if (!is_mapped(address, length)) throw_unmapped(address);
  uint64_t done = 0;
  while (done < length) {
    const uint32_t a = static_cast<uint32_t>((address & kAddressMask) + done);
    const uint8_t* base;
    uint64_t room;
    if (a >= kScratchpadStart && a < kScratchpadEnd) {
      base = scratchpad_bytes.data() + (a - kScratchpadStart);
      room = kScratchpadEnd - a;
    } else if (in_edram_window(a)) {
      base = edram_bytes.data() + (a & (kEdramSize - 1));
      room = kEdramSize - (a & (kEdramSize - 1));
    } else {
      base = ram_bytes.data() + (a - kRamStart);
      room = ram_bytes.size() - (a - kRamStart);
    }
    const uint64_t chunk = std::min(room, length - done);
    // The cast lets copy_out, which only reads, share this const helper with the writers.
    fn(const_cast<uint8_t*>(base), done, chunk);
    done += chunk;
  }
}

void GuestMemory::copy_in(uint32_t address, std::span<const uint8_t> bytes) {
  // Checked here as well as in for_each_chunk so that a failing copy throws before it is reported
  // as a write.
  if (!is_mapped(address, bytes.size())) throw_unmapped(address);
  report_watched_write(address, bytes.size(), "copy_in", 0, 0);
  for_each_chunk(address, bytes.size(), [&](uint8_t* host, uint64_t at, uint64_t n) {
    std::memcpy(host, bytes.data() + at, n);
  });
}

void GuestMemory::copy_out(uint32_t address, std::span<uint8_t> bytes) const {
  for_each_chunk(address, bytes.size(), [&](uint8_t* host, uint64_t at, uint64_t n) {
    std::memcpy(bytes.data() + at, host, n);
  });
}

void GuestMemory::zero(uint32_t address, uint64_t length) {
  if (!is_mapped(address, length)) throw_unmapped(address);
  report_watched_write(address, length, "zero", 0, 0);
  for_each_chunk(address, length, [](uint8_t* host, uint64_t, uint64_t n) { std::memset(host, 0, n); });
}

std::string GuestMemory::read_c_string(uint32_t address, uint32_t maximum) const {
  std::string text;
  // The maximum is a bound rather than an expected length, so the reservation is capped.
  text.reserve(std::min<uint32_t>(maximum, 64));
  for (uint32_t i = 0; i < maximum; ++i) {
    const uint8_t byte = read_byte_checked(address + i);
    if (byte == 0) return text;
    text.push_back(static_cast<char>(byte));
  }
  throw Error("Unterminated guest string at " + format_hex32(address));
}

void GuestMemory::sync() { std::atomic_thread_fence(std::memory_order_seq_cst); }

void report_watched_write(uint32_t address, uint64_t size, const char* op, uint64_t old_value,
                          uint64_t new_value) {
  const WriteWatch& watch = write_watch();
  if (!watch.enabled || size == 0) return;
  const uint64_t w = watch.address & GuestMemory::kAddressMask;
  const uint64_t a = address & GuestMemory::kAddressMask;
  // Half-open ranges overlap when each starts before the other ends. With four bytes watched at
  // 0x08000004, a 2-byte store at 0x08000002 is not reported but a 4-byte one is. Only the address
  // mask is applied, so the EDRAM views compare as different addresses.
  if (!(a < w + watch.size && w < a + size)) return;
  std::fprintf(stderr,
               "[watch-write] uid=%d name=%s pc=%s op=%s address=%s size=%llu old=0x%llx new=0x%llx\n",
               static_cast<int32_t>(current_thread_uid()), current_thread_name(),
               format_hex32(last_dispatch_pc()).c_str(), op, format_hex32(address).c_str(),
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(old_value),
               static_cast<unsigned long long>(new_value));
}

}  // namespace tervalo
