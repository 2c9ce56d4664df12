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

namespace unitgen {
namespace {

using R = BodyWriter;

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
  std::string fast;
  std::string slow;
  if (!value.empty()) {
    fast = std::string("in_ram_below(a, ") + w.end + ")) [[likely]] " + w.read + "(ram_at(ram_origin, a), " +
           value + ");";
    slow = std::string(w.slow) + "(*view, a, " + value + ");";
  } else {
    fast = std::string("in_ram(a, ") + w.limit + ")) [[likely]] " + target_prefix +
           extended(w.extend, std::string(w.read) + "(ram_at(ram_origin, a))") + target_suffix + ";";
    slow = target_prefix + extended(w.extend, std::string(w.slow) + "(*view, a)") + target_suffix + ";";
  }
  out.statement("if (const uint32_t a = " + address + "; " + fast, i);
  out.code("else { " + flush + slow + " }");
}

}  // namespace

bool lower_memory(const Instruction& i, BodyWriter& out) {
  switch (i.op) {
    case Op::kLb: case Op::kLbu: case Op::kLh: case Op::kLhu: case Op::kLw: {
      const std::string address = address_of(i, out);
      // The flush of a cold branch is taken before the destination changes.
      const std::string flush = cold_flush(out);
      if (i.rt() == 0) {
        access(out, i, address, flush, "(void)", "", "");  // still an access: an unmapped address throws
      } else {
        access(out, i, address, flush, out.write(i.rt()) + " = ", "", "");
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
