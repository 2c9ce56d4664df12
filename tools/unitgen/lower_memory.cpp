// Lowering of loads and stores through the RAM view: inline for RAM, the
// GuestMemory accessors otherwise; LWL, LWR, SWL and SWR always call them.
// A load into register 0 still reads (an unmapped address still throws).
//
// The accessors may throw, so the context must be exact when one is called:
// with registers changed in locals, the flush comes only in the cold branch.
// The fast path is written out inline with what it needs of the view held
// in plain locals (ram_origin, and for stores store_end8, store_end16,
// store_end32, which fold the write watch in: 0 when it is on, so every
// store takes the accessor): the view itself is passed to the accessors,
// and since a store to RAM may alias any object whose address was passed
// on, the compiler would otherwise reload its fields after every store.
// The guest address indexes RAM as it is and the load limits are
// constants (see unit_support.h): an access through another view of RAM
// (0x48000000, 0x88000000, ...) takes the accessor like the scratchpad and
// EDRAM.

#include "tools/unitgen/body_writer.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace unitgen {

std::string offset_text(const std::string& base, int32_t offset) {
  if (offset == 0) return base;
  if (offset < 0) return base + " - " + std::to_string(-static_cast<int64_t>(offset)) + "u";
  return base + " + " + std::to_string(offset) + "u";
}

namespace {

using R = BodyWriter;

// The bytes an access of the span family moves, or 0 for other operations.
uint32_t span_width(Op op) {
  switch (op) {
    case Op::kLb: case Op::kLbu: case Op::kSb: return 1;
    case Op::kLh: case Op::kLhu: case Op::kSh: return 2;
    case Op::kLw: case Op::kLwc1: case Op::kSw: case Op::kSwc1: return 4;
    default: return 0;
  }
}

bool is_store(Op op) { return op == Op::kSb || op == Op::kSh || op == Op::kSw || op == Op::kSwc1; }

// Whether `i` may change general register `index` (conservative: any
// instruction not known to leave the general registers alone counts when
// one of its register fields names it).
bool may_write(const Instruction& i, uint32_t index) {
  switch (i.op) {
    case Op::kSb: case Op::kSh: case Op::kSw: case Op::kSwc1: case Op::kSwl: case Op::kSwr:
    case Op::kLwc1: case Op::kCache: case Op::kSync:
    case Op::kMult: case Op::kMultu: case Op::kDiv: case Op::kDivu: case Op::kMthi: case Op::kMtlo:
    case Op::kMtc1: case Op::kCtc1:
    case Op::kAddS: case Op::kSubS: case Op::kMulS: case Op::kDivS: case Op::kSqrtS: case Op::kAbsS:
    case Op::kMovS: case Op::kNegS: case Op::kRoundWS: case Op::kTruncWS: case Op::kCeilWS:
    case Op::kFloorWS: case Op::kCvtWS: case Op::kCompareS: case Op::kCvtSW:
      return false;
    default: return i.rd() == index || i.rt() == index;
  }
}

// The accesses off the base register of `first` in the straight run that
// starts there: the bytes they touch relative to the base, whether any of
// them stores, and the address of the last one.
struct Run {
  uint32_t count = 0;
  uint32_t last = 0;
  bool stores = false;
  int32_t start = 0, end = 0;  // [start, end) off the base
};

Run run_from(const Instruction& first, const BodyWriter& out) {
  constexpr uint32_t kLongestRun = 64;  // instructions looked at
  const uint32_t base = first.rs();
  Run run;
  // A delay slot runs on into its transfer's target, not the next word.
  const GuestImage& image = out.image();
  if (image.in_range(first.address - 4) && decode(first.address - 4, image.word(first.address - 4)).is_transfer()) {
    return run;
  }
  for (uint32_t at = first.address, seen = 0; seen < kLongestRun && out.in_page(at) && image.in_range(at);
       at += 4, ++seen) {
    if (at != first.address && out.local_case(at) != 0) break;  // control also arrives there
    const Instruction i = decode(at, image.word(at));
    if (i.is_transfer() || i.is_trap()) break;
    const uint32_t width = span_width(i.op);
    if (width != 0 && i.rs() == base) {
      const int32_t start = i.simm();
      const int32_t end = start + static_cast<int32_t>(width);
      run.start = run.count == 0 ? start : std::min(run.start, start);
      run.end = run.count == 0 ? end : std::max(run.end, end);
      run.stores = run.stores || is_store(i.op);
      ++run.count;
      run.last = at;
    }
    if (may_write(i, base)) break;
  }
  return run;
}

// Opens a checked run at `first` when its base register, and any other
// base register not written since, has two accesses or more in the
// straight code from there, and the test of all of them takes fewer
// compares than the accesses would on their own. The test checks each
// base's span against the RAM the load limits assume (between two
// addresses in RAM nothing wraps); stores also need the store end (0 under
// the write watch) to reach that far.
void open_checked_run(const Instruction& first, BodyWriter& out) {
  constexpr uint32_t kLongestRegion = 96 * 4;  // bytes of code, from the first access
  const Run head = run_from(first, out);
  if (head.count < 2) return;
  std::vector<std::pair<uint32_t, Run>> runs{{first.rs(), head}};
  uint32_t end = head.last;
  uint32_t written = 0;                // general registers that may have changed since the start
  uint32_t looked = 1u << first.rs();  // bases taken or tried
  for (uint32_t at = first.address; at <= end; at += 4) {
    const Instruction i = decode(at, out.image().word(at));
    const uint32_t base = i.rs();
    if (span_width(i.op) != 0 && base != 0 && ((written | looked) & (1u << base)) == 0) {
      looked |= 1u << base;
      const Run run = run_from(i, out);
      if (run.count >= 2 && run.last - first.address < kLongestRegion) {
        runs.emplace_back(base, run);
        end = std::max(end, run.last);
      }
    }
    for (uint32_t index = 1; index < 32; ++index) {
      if (may_write(i, index)) written |= 1u << index;
    }
  }
  uint32_t accesses = 0;
  bool stores = false;
  for (const auto& [base, run] : runs) {
    accesses += run.count;
    stores = stores || run.stores;
  }
  if (runs.size() + (stores ? 1 : 0) >= accesses) return;
  BodyWriter::CheckedRun region;
  region.start = first.address;
  region.end = end;
  std::string test;
  for (const auto& [base, run] : runs) {
    region.last[base] = run.last;
    test += test.empty() ? "" : " && ";
    test += "in_ram(" + offset_text(out.read(base), run.start) + ", kFastRamSize - " +
            std::to_string(run.end - run.start) + "u)";
  }
  if (stores) test += " && store_end8 >= kFastRamSize";
  out.open_checked_run(region, test);
}

std::string address_of(const Instruction& i, BodyWriter& out) {
  const int32_t offset = i.simm();
  if (i.rs() == 0) return R::hex(static_cast<uint32_t>(offset));
  const std::string base = out.read(i.rs());
  if (offset == 0) return base;
  if (offset < 0) return base + " - " + std::to_string(-static_cast<int64_t>(offset)) + "u";
  return base + " + " + std::to_string(offset) + "u";
}

struct Width {
  const char* read;   // the host read or write at a RAM pointer
  const char* slow;   // the accessor call
  const char* limit;  // loads: the largest offset at which the load fits
  const char* end;    // stores: o < end, 0 under the write watch
  const char* extend; // sign extension of the loaded value, or ""
};

Width width_of(Op op) {
  switch (op) {
    case Op::kLb: return {"host_read8", "load8_slow", "kFastLimit8", "", "sign_extend8"};
    case Op::kLbu: return {"host_read8", "load8_slow", "kFastLimit8", "", ""};
    case Op::kLh: return {"host_read16", "load16_slow", "kFastLimit16", "", "sign_extend16"};
    case Op::kLhu: return {"host_read16", "load16_slow", "kFastLimit16", "", ""};
    case Op::kSb: return {"host_write8", "store8_slow", "", "store_end8", ""};
    case Op::kSh: return {"host_write16", "store16_slow", "", "store_end16", ""};
    case Op::kSw: case Op::kSwc1: return {"host_write32", "store32_slow", "", "store_end32", ""};
    default: return {"host_read32", "load32_slow", "kFastLimit32", "", ""};
  }
}

// The flush of a cold branch followed by a space, or nothing.
std::string cold_flush(const BodyWriter& out) {
  return out.has_unflushed() ? out.flush_text() + " " : "";
}

std::string extended(const std::string& extend, const std::string& value) {
  return extend.empty() ? value : extend + "(" + value + ")";
}

// An access of the width of `i` at `address`: the RAM fast path on the
// address as it is, else `flush` and the accessor. A load's value goes
// between `target_prefix` and `target_suffix` ("r2 = " and "", "(void)"
// and "", "f4 = bits_float(" and ")"); `value` is a store's value.
void access(BodyWriter& out, const Instruction& i, const std::string& address, const std::string& flush,
            const std::string& target_prefix, const std::string& target_suffix, const std::string& value) {
  const Width w = width_of(i.op);
  // Off a base register the host address is the base's place plus the
  // offset (no wrap once the sum is in RAM), so the host compiler folds the
  // offset into the access. Measured by bench/translated_bench (n_body).
  std::string place = "ram_at(ram_origin, a)";
  if (i.rs() != 0) {
    const std::string base = out.read(i.rs());
    place = i.simm() == 0 ? "ram_at(ram_origin, " + base + ")"
                          : "ram_at(ram_origin, " + base + ", " + std::to_string(i.simm()) + ")";
    // Off a base plus a small index the same holds for base + index +
    // offset. Measured by bench/translated_bench (crc32).
    if (const uint32_t indexed = out.indexed_base(i.rs()); indexed != 0) {
      place = "ram_at(ram_origin + " + BodyWriter::index_local(i.rs()) + ", " + out.read(indexed) + ", " +
              std::to_string(i.simm()) + ")";
    }
    if (out.run_covers(i.rs(), i.address)) {
      // The run's test covered this access.
      out.statement(value.empty() ? target_prefix + extended(w.extend, std::string(w.read) + "(" + place + ")") +
                                        target_suffix + ";"
                                  : std::string(w.read) + "(" + place + ", " + value + ");",
                    i);
      return;
    }
  }
  std::string fast;
  std::string slow;
  if (!value.empty()) {
    fast = std::string("in_ram_below(a, ") + w.end + ")) [[likely]] " + w.read + "(" + place + ", " + value + ");";
    slow = std::string(w.slow) + "(*view, a, " + value + ");";
  } else {
    fast = std::string("in_ram(a, ") + w.limit + ")) [[likely]] " + target_prefix +
           extended(w.extend, std::string(w.read) + "(" + place + ")") + target_suffix + ";";
    slow = target_prefix + extended(w.extend, std::string(w.slow) + "(*view, a)") + target_suffix + ";";
  }
  out.statement("if (const uint32_t a = " + address + "; " + fast, i);
  out.code("else { " + flush + slow + " }");
}

}  // namespace

bool lower_memory(const Instruction& i, BodyWriter& out) {
  // Before anything of the instruction itself changes the cache state that
  // both copies of the run start from.
  if (span_width(i.op) != 0 && i.rs() != 0 && out.can_open_checked_run()) open_checked_run(i, out);
  switch (i.op) {
    case Op::kLb: case Op::kLbu: case Op::kLh: case Op::kLhu: case Op::kLw: {
      const std::string address = address_of(i, out);
      // The flush of a cold branch is taken before the destination changes.
      const std::string flush = cold_flush(out);
      if (i.rt() == 0) {
        access(out, i, address, flush, "(void)", "", "");  // still an access: an unmapped address throws
      } else {
        access(out, i, address, flush, out.write(i.rt()) + " = ", "", "");
        if (i.op == Op::kLbu || i.op == Op::kLhu) out.set_bound(i.rt(), i.op == Op::kLbu ? 0xFFu : 0xFFFFu);
      }
      return true;
    }
    case Op::kLwc1: {
      const std::string address = address_of(i, out);
      const std::string flush = cold_flush(out);
      access(out, i, address, flush, out.write_fpr(i.ft()) + " = bits_float(", ")", "");
      return true;
    }
    case Op::kSb: case Op::kSh: case Op::kSw: {
      const std::string address = address_of(i, out);
      const std::string value = out.read(i.rt());
      access(out, i, address, cold_flush(out), "", "", value);
      return true;
    }
    case Op::kSwc1: {
      const std::string address = address_of(i, out);
      const std::string value = "float_bits(" + out.read_fpr(i.ft()) + ")";
      access(out, i, address, cold_flush(out), "", "", value);
      return true;
    }
    case Op::kLwl: case Op::kLwr: {
      const std::string address = address_of(i, out);
      const std::string old_value = out.read(i.rt());
      out.flush();  // the accessor is always called
      const std::string call = std::string(i.op == Op::kLwl ? "load_word_left" : "load_word_right") +
                               "(*view, " + address + ", " + old_value + ")";
      if (i.rt() == 0) {
        out.statement("(void)" + call + ";", i);
      } else {
        out.statement(out.write(i.rt()) + " = " + call + ";", i);
      }
      return true;
    }
    case Op::kSwl: case Op::kSwr: {
      const std::string address = address_of(i, out);
      const std::string value = out.read(i.rt());
      out.flush();
      out.statement(std::string(i.op == Op::kSwl ? "store_word_left" : "store_word_right") + "(*view, " +
                        address + ", " + value + ");",
                    i);
      return true;
    }
    case Op::kSync: out.statement("tervalo::GuestMemory::sync();", i); return true;
    case Op::kCache: out.no_code("no effect", i); return true;
    default: return false;
  }
}

}  // namespace unitgen
