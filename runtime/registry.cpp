// The runtime object itself and its registry of guest functions and units.

#include <algorithm>
#include <mutex>

#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

// Translated code is registered under names that begin with this.
bool is_translated_name(const std::string& name) { return name.starts_with("recomp_unit_"); }

// The default of 48 stands when env_u32 yields nothing or more than 4096: 4097 is ignored, not
// clamped. The no-chain variable is tested last, so it wins over a given depth.
uint32_t chain_limit_from_environment() {
  uint32_t limit = 48;
  if (const auto depth = env_u32("TERVALO_CHAIN_DEPTH"); depth && *depth <= 4096) limit = *depth;
  if (env_exists("TERVALO_NO_CHAIN")) limit = 0;
  return limit;
}

// Every runtime alive, for the process-wide switch that turns direct calls
// off in all of them. Runtimes may be built on any thread (tests do).
std::mutex& live_runtimes_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Runtime*>& live_runtimes() {
  static std::vector<Runtime*> runtimes;
  return runtimes;
}

}  // namespace

// The lock is held for the whole loop, so no runtime can leave the list while it is being
// refreshed.
void refresh_unit_direct_everywhere() {
  std::lock_guard<std::mutex> lock(live_runtimes_mutex());
  for (Runtime* runtime : live_runtimes()) runtime->refresh_unit_direct();
}

Runtime::Runtime(uint32_t ram_size) : memory(ram_size) {
  import_slot_cache.resize(256, nullptr);
  hle_histogram_enabled = env_exists("TERVALO_HLE_HISTOGRAM");
  counting_enabled = env_exists("TERVALO_REPORT_DISPATCH_COUNT") ||
                     env_exists("TERVALO_PROFILE_DISPATCH") || env_exists("TERVALO_COUNT_PC");
  chain_limit = chain_limit_from_environment();
  // Joining the list comes last, so a refresh from another thread does not meet a runtime whose
  // constructor is still filling its fields.
  std::lock_guard<std::mutex> lock(live_runtimes_mutex());
  live_runtimes().push_back(this);
}

Runtime::~Runtime() {
  std::lock_guard<std::mutex> lock(live_runtimes_mutex());
  std::erase(live_runtimes(), this);
}

void Runtime::refresh_unit_direct() {
  const bool direct = unit_dispatch_enabled && !force_runtime_calls();
  for (size_t unit = 0; unit < kUnitSlots; ++unit) {
    unit_direct[unit] = direct && !unit_overridden[unit];
  }
}

void Runtime::set_host_root(const std::filesystem::path& path) {
  host_root_path = std::filesystem::weakly_canonical(path);  // throws; old value kept
}

// The map records the address as given; word-aligned addresses from kRamStart up also go into the
// flat tables, by masked address. Registering an address again replaces its entry.
void Runtime::register_function(uint32_t address, GuestFunction fn, std::string name) {
  if (fn == nullptr) throw Error("Attempted to register a null recompiled function");
  const bool translated = is_translated_name(name);
  FunctionEntry& entry = functions[address];
  entry.fn = fn;
  entry.name = std::move(name);

  const uint32_t masked = address & GuestMemory::kAddressMask;
  if ((masked & 3) != 0 || masked < GuestMemory::kRamStart) return;

  if (flat_functions.empty()) {
    flat_base = masked & 0xFFF00000;
    flat_functions.assign(kFlatChunk, nullptr);
    flat_generated.assign(kFlatChunk, nullptr);
  } else if (masked < flat_base) {
    // Growing downwards inserts empty slots in front so that existing entries keep their
    // addresses: moving the base from 0x08900000 to 0x08800000 adds 0x40000 slots.
    const uint32_t new_base = masked & 0xFFF00000;
    const size_t added = (flat_base - new_base) / 4;
    flat_functions.insert(flat_functions.begin(), added, nullptr);
    flat_generated.insert(flat_generated.begin(), added, nullptr);
    flat_base = new_base;
  }
  const size_t index = (masked - flat_base) / 4;
  if (index >= flat_functions.size()) {
    // Rounds up to whole chunks: index 0x40000 gives 0x80000 entries. Both tables must keep the
    // same length.
    const size_t length = index / kFlatChunk * kFlatChunk + kFlatChunk;
    flat_functions.resize(length, nullptr);
    flat_generated.resize(length, nullptr);
  }
  flat_functions[index] = fn;
  if (translated) {
    flat_generated[index] = fn;
    return;
  }
  flat_generated[index] = nullptr;
  // One host function takes its whole unit off direct entry: with base 0x08800000 and size
  // 0x10000, 0x08812340 lies in unit 1. A later translated registration returns above and leaves
  // the mark set.
  if (unit_size != 0 && masked >= unit_base) {
    const uint32_t unit = (masked - unit_base) / unit_size;
    if (unit < kUnitSlots) {
      unit_overridden[unit] = true;
      unit_entries[unit] = nullptr;
      unit_direct[unit] = false;
    }
  }
}

void Runtime::register_unit_range(uint32_t unit, uint32_t start, uint32_t size, GuestFunction entry,
                                  UnitBody body) {
  const uint32_t masked = start & GuestMemory::kAddressMask;
  // The 64-bit product cannot wrap, so passing this test means that unit * size fits in 32 bits
  // and the subtraction below does not go under zero.
  if (entry == nullptr || size == 0 || !unit_dispatch_enabled || unit >= kUnitSlots ||
      uint64_t{masked} < uint64_t{unit} * size) {
    return;
  }
  const uint32_t implied_base = masked - unit * size;
  // The first accepted range fixes the layout for the rest: unit 3 at 0x08830000 with size 0x10000
  // implies base 0x08800000.
  if (unit_size == 0) {
    unit_base = implied_base;
    unit_size = size;
  } else if (unit_base != implied_base || unit_size != size) {
    unit_entries.fill(nullptr);
    unit_overridden.fill(false);
    unit_base = 0;
    unit_size = 0;
    unit_dispatch_enabled = false;
    unit_direct.fill(false);
    return;
  }
  if (!unit_overridden[unit]) unit_entries[unit] = entry;
  unit_bodies[unit] = body;
  unit_direct[unit] = !unit_overridden[unit] && !force_runtime_calls();
}

GuestFunction Runtime::find_function(uint32_t address) const {
  // Below flat_base the unsigned subtraction wraps to a large offset, fails the size test and
  // falls through to the map, as unaligned addresses do.
  const uint32_t offset = (address & GuestMemory::kAddressMask) - flat_base;
  if ((offset & 3) == 0 && offset / 4 < flat_functions.size()) return flat_functions[offset / 4];
  const auto it = functions.find(address);
  return it == functions.end() ? nullptr : it->second.fn;
}

const FunctionEntry* Runtime::find_function_entry(uint32_t address) const {
  const auto it = functions.find(address);
  return it == functions.end() ? nullptr : &it->second;
}

// Null for an overridden unit too, because its entry is kept cleared.
GuestFunction Runtime::find_unit_entry(uint32_t address) const {
  if (!unit_dispatch_enabled || unit_size == 0) return nullptr;
  const uint32_t masked = address & GuestMemory::kAddressMask;
  if (masked < unit_base) return nullptr;
  const uint32_t unit = (masked - unit_base) / unit_size;
  return unit < kUnitSlots ? unit_entries[unit] : nullptr;
}

}  // namespace tervalo
