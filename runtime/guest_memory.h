#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace tervalo {

static_assert(std::endian::native == std::endian::little,
              "guest and host must both be little-endian");

class Runtime;

// The guest's physical address space: the 16 KiB scratchpad, the 2 MiB EDRAM
// (seen four times in its 8 MiB window) and 32 or 64 MiB of RAM. Every guest
// address is masked with 0x1FFFFFFF first. Loads and stores never fail
// silently: an access to an unmapped byte throws tervalo::Error
// "Guest memory access outside PSP RAM/EDRAM at 0x........" naming that byte
// as the caller passed it (unmasked).
//
// Thread rule: main thread only. Other threads that touch guest memory (the
// GE worker) synchronise with the main thread by their own means.
class GuestMemory {
 public:
  static constexpr uint32_t kScratchpadStart = 0x00010000;
  static constexpr uint32_t kScratchpadSize = 0x4000;
  static constexpr uint32_t kEdramStart = 0x04000000;
  static constexpr uint32_t kEdramWindowEnd = 0x04800000;
  static constexpr uint32_t kEdramSize = 0x200000;
  static constexpr uint32_t kRamStart = 0x08000000;
  static constexpr uint32_t kAddressMask = 0x1FFFFFFF;

  // Throws "PSP RAM size must be 32 MiB or 64 MiB" for any other size.
  explicit GuestMemory(uint32_t ram_size);
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;

  // Per-byte path: each byte resolved on its own; unmapped throws.
  uint8_t read_byte_checked(uint32_t address) const;
  void write_byte_checked(uint32_t address, uint8_t value);  // never watched
  uint16_t read16_bytewise(uint32_t address) const;
  uint32_t read32_bytewise(uint32_t address) const;
  // Watched stores: old bytes read first (so a partly unmapped store throws
  // before writing anything), the store reported, then written byte by byte.
  void write8_slow(uint32_t address, uint8_t value);
  void write16_slow(uint32_t address, uint16_t value);
  void write32_slow(uint32_t address, uint32_t value);

  // Fast accessors: one host access when the value lies wholly inside EDRAM
  // (one 2 MiB view) or RAM, otherwise the per-byte path.
  uint8_t read8(uint32_t address) const;
  uint16_t read16(uint32_t address) const;
  uint32_t read32(uint32_t address) const;
  void write8(uint32_t address, uint8_t value);
  void write16(uint32_t address, uint16_t value);
  void write32(uint32_t address, uint32_t value);

  // LWL, LWR, SWL, SWR: `reg` is the guest register's current value.
  uint32_t load_word_left(uint32_t address, uint32_t reg) const;
  uint32_t load_word_right(uint32_t address, uint32_t reg) const;
  void store_word_left(uint32_t address, uint32_t reg);
  void store_word_right(uint32_t address, uint32_t reg);

  // True when [address, address + length) lies inside one region (the whole
  // 8 MiB EDRAM window counts as one). Never throws.
  bool is_mapped(uint32_t address, uint64_t length) const;
  // The host address of the first byte when the range lies inside one host
  // array (one EDRAM view), else null. Never throws. Writes made through the
  // pointer are not watched.
  uint8_t* host_pointer(uint32_t address, uint64_t length);
  const uint8_t* host_pointer_read(uint32_t address, uint64_t length) const;

  // Range copies; a range failing is_mapped throws naming its start (a
  // zero-length range at an unmapped address too). copy_in and zero are
  // watched as "copy_in" and "zero"; inside the EDRAM window a chunk that runs
  // off a 2 MiB view continues at the start of EDRAM.
  void copy_in(uint32_t address, std::span<const uint8_t> bytes);
  void copy_out(uint32_t address, std::span<uint8_t> bytes) const;
  void zero(uint32_t address, uint64_t length);

  // Bytes up to a zero byte (not included). Throws
  // "Unterminated guest string at 0x........" when `maximum` bytes were read
  // without finding one (so a maximum of 0 always throws).
  std::string read_c_string(uint32_t address, uint32_t maximum) const;

  const std::vector<uint8_t>& ram() const { return ram_bytes; }
  const std::vector<uint8_t>& edram() const { return edram_bytes; }
  uint32_t ram_size() const { return static_cast<uint32_t>(ram_bytes.size()); }

  // A sequentially consistent fence (guest SYNC, GE list functions).
  static void sync();

  std::vector<uint8_t> scratchpad_bytes;
  std::vector<uint8_t> edram_bytes;
  std::vector<uint8_t> ram_bytes;
  uint8_t* ram_base = nullptr;
  uint32_t limit8 = 0;   // largest RAM offset where a 1-byte access fits
  uint32_t limit16 = 0;  // ... a 2-byte access
  uint32_t limit32 = 0;  // ... a 4-byte access
  bool write_slow = false;  // TERVALO_WATCH_WRITE existed at construction

 private:
  // Resolves one byte or throws the memory-access error.
  const uint8_t* resolve(uint32_t address) const;
  uint32_t read_aligned_word(uint32_t aligned) const;
  void store_merged_word(uint32_t aligned, uint32_t word);
  template <typename Fn>
  void for_each_chunk(uint32_t address, uint64_t length, Fn&& fn) const;
};

// The write-watch report. Set up once per process from TERVALO_WATCH_WRITE
// and TERVALO_WATCH_WRITE_SIZE; reports a store overlapping the watched range
// as one "[watch-write] ..." line on stderr. Thread-safe set-up.
void report_watched_write(uint32_t address, uint64_t size, const char* op,
                          uint64_t old_value, uint64_t new_value);

[[noreturn]] void throw_unmapped(uint32_t address);

// The RAM view every translated unit body receives. A load or store inside
// RAM is one subtraction, one comparison and a host access; anything else is
// a call of the GuestMemory accessor of the same width.
struct MemoryContext {
  MemoryContext(Runtime* runtime, uint8_t* ram_base, uint32_t limit8,
                uint32_t limit16, uint32_t limit32, bool write_slow)
      : runtime(runtime), ram_base(ram_base), limit8(limit8), limit16(limit16),
        limit32(limit32), write_slow(write_slow) {}

  Runtime* runtime;
  uint8_t* ram_base;
  uint32_t limit8;
  uint32_t limit16;
  uint32_t limit32;
  bool write_slow;
};

// ---- inline fast paths ------------------------------------------------------

inline uint8_t GuestMemory::read8(uint32_t address) const {
  const uint32_t offset = (address & kAddressMask) - kRamStart;
  if (offset <= limit8) [[likely]] return ram_base[offset];
  return read_byte_checked(address);
}

inline uint16_t GuestMemory::read16(uint32_t address) const {
  const uint32_t offset = (address & kAddressMask) - kRamStart;
  if (offset <= limit16) [[likely]] {
    uint16_t value;
    std::memcpy(&value, ram_base + offset, 2);
    return value;
  }
  const uint32_t masked = address & kAddressMask;
  if (masked - kEdramStart < kEdramWindowEnd - kEdramStart &&
      (masked & (kEdramSize - 1)) + 2 <= kEdramSize) {
    uint16_t value;
    std::memcpy(&value, edram_bytes.data() + (masked & (kEdramSize - 1)), 2);
    return value;
  }
  return read16_bytewise(address);
}

inline uint32_t GuestMemory::read32(uint32_t address) const {
  const uint32_t offset = (address & kAddressMask) - kRamStart;
  if (offset <= limit32) [[likely]] {
    uint32_t value;
    std::memcpy(&value, ram_base + offset, 4);
    return value;
  }
  const uint32_t masked = address & kAddressMask;
  if (masked - kEdramStart < kEdramWindowEnd - kEdramStart &&
      (masked & (kEdramSize - 1)) + 4 <= kEdramSize) {
    uint32_t value;
    std::memcpy(&value, edram_bytes.data() + (masked & (kEdramSize - 1)), 4);
    return value;
  }
  return read32_bytewise(address);
}

inline void GuestMemory::write8(uint32_t address, uint8_t value) {
  const uint32_t offset = (address & kAddressMask) - kRamStart;
  if (!write_slow && offset <= limit8) [[likely]] {
    ram_base[offset] = value;
    return;
  }
  const uint32_t masked = address & kAddressMask;
  if (!write_slow && masked - kEdramStart < kEdramWindowEnd - kEdramStart) {
    edram_bytes[masked & (kEdramSize - 1)] = value;
    return;
  }
  write8_slow(address, value);
}

inline void GuestMemory::write16(uint32_t address, uint16_t value) {
  const uint32_t offset = (address & kAddressMask) - kRamStart;
  if (!write_slow && offset <= limit16) [[likely]] {
    std::memcpy(ram_base + offset, &value, 2);
    return;
  }
  const uint32_t masked = address & kAddressMask;
  if (!write_slow && masked - kEdramStart < kEdramWindowEnd - kEdramStart &&
      (masked & (kEdramSize - 1)) + 2 <= kEdramSize) {
    std::memcpy(edram_bytes.data() + (masked & (kEdramSize - 1)), &value, 2);
    return;
  }
  write16_slow(address, value);
}

inline void GuestMemory::write32(uint32_t address, uint32_t value) {
  const uint32_t offset = (address & kAddressMask) - kRamStart;
  if (!write_slow && offset <= limit32) [[likely]] {
    std::memcpy(ram_base + offset, &value, 4);
    return;
  }
  const uint32_t masked = address & kAddressMask;
  if (!write_slow && masked - kEdramStart < kEdramWindowEnd - kEdramStart &&
      (masked & (kEdramSize - 1)) + 4 <= kEdramSize) {
    std::memcpy(edram_bytes.data() + (masked & (kEdramSize - 1)), &value, 4);
    return;
  }
  write32_slow(address, value);
}

}  // namespace tervalo
