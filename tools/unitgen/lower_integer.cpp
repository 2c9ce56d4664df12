// Lowering of the integer instructions: ALU, shifts, hi/lo, multiply and
// divide, the trapping add and subtract, and the Allegrex bit operations.
// Register 0 is never written; reading it gives the constant 0.

#include "tools/unitgen/body_writer.h"

#include <algorithm>
#include <optional>

namespace unitgen {
namespace {

using R = BodyWriter;

std::string signed_immediate(int32_t value) {
  if (value < 0) return " - " + std::to_string(-static_cast<int64_t>(value)) + "u";
  return " + " + std::to_string(value) + "u";
}

// Small values in decimal, the rest in hexadecimal.
std::string constant(uint32_t value) {
  return value < 0x10000 ? std::to_string(value) + "u" : R::hex(value);
}

// "rd = value;" or, for register 0, nothing. The value's operands must have
// been read already.
void assign(BodyWriter& out, const Instruction& i, uint32_t destination, const std::string& value) {
  if (destination == 0) {
    out.no_code("writes zero, no effect", i);
    return;
  }
  out.statement(out.write(destination) + " = " + value + ";", i);
}

std::string call(const char* function, const std::string& argument) {
  return std::string(function) + "(" + argument + ")";
}

std::string call2(const char* function, const std::string& a, const std::string& b) {
  return std::string(function) + "(" + a + ", " + b + ")";
}

// The trapping add and subtract: the helper reads and writes the context's
// registers, so the cache is flushed first and the destination reloaded
// after. On overflow the body traps and returns with rd unchanged.
void trapping(BodyWriter& out, const Instruction& i, const char* helper) {
  out.flush();
  out.open_block(std::string("if (!") + helper + "(ctx.gpr, " + std::to_string(i.rd()) + ", " +
                     std::to_string(i.rs()) + ", " + std::to_string(i.rt()) + "))",
                 i);
  out.code("runtime->trap_arithmetic_overflow(" + R::hex(i.address) + ", " + R::hex(i.word) + ");");
  out.code("return 0;");
  out.close_block();
  out.forget(i.rd());
}

// The multiple that SLL, ADDU, SUBU or OR (moves included) writes, when its
// operands are multiples of one base register: the steps of the guest
// compiler's multiply by a constant. `derived` tells whether an operand is
// itself a recorded multiple (a step past the first).
std::optional<BodyWriter::Multiple> written_multiple(const Instruction& i, const BodyWriter& out,
                                                     bool* derived) {
  using Multiple = BodyWriter::Multiple;
  if (i.rd() == 0) return std::nullopt;
  if (i.op == Op::kSll) {
    if (i.rt() == 0) return std::nullopt;
    const Multiple t = out.multiple_of(i.rt());
    *derived = out.is_multiple(i.rt());
    return Multiple{t.base, t.factor << i.sa()};
  }
  if (i.rs() == 0 || i.rt() == 0) {  // a move, or a negation (SUBU rd, zero, rt)
    if (i.op == Op::kSubu && i.rt() != 0) return std::nullopt;
    const uint32_t source = i.rs() == 0 ? i.rt() : i.rs();
    if (source == 0) return std::nullopt;
    *derived = out.is_multiple(source);
    return out.multiple_of(source);
  }
  if (i.op == Op::kOr) return std::nullopt;
  const Multiple s = out.multiple_of(i.rs());
  const Multiple t = out.multiple_of(i.rt());
  if (s.base != t.base) return std::nullopt;
  *derived = out.is_multiple(i.rs()) || out.is_multiple(i.rt());
  return Multiple{s.base, i.op == Op::kAddu ? s.factor + t.factor : s.factor - t.factor};
}

uint32_t field_mask(uint32_t size) { return size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1; }

constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

// The largest value `i` may write, from the bounds of its operands read
// before it runs (kUnbounded when nothing is known).
uint32_t result_bound(const Instruction& i, const BodyWriter& out) {
  switch (i.op) {
    case Op::kAndi: return i.imm();
    case Op::kAnd: return std::min(out.bound(i.rs()), out.bound(i.rt()));
    case Op::kSll: {
      const uint32_t most = out.bound(i.rt());
      return most == kUnbounded || ((most << i.sa()) >> i.sa()) != most ? kUnbounded : most << i.sa();
    }
    case Op::kSrl: return out.bound(i.rt()) >> i.sa();
    case Op::kExt: return field_mask(i.rd() + 1);
    case Op::kSlt: case Op::kSltu: case Op::kSlti: case Op::kSltiu: return 1;
    default: return kUnbounded;
  }
}

// The register `i` writes: rd for the SPECIAL forms, rt for the others.
uint32_t destination_of(const Instruction& i) {
  switch (i.op) {
    case Op::kAndi: case Op::kSlti: case Op::kSltiu: case Op::kExt: return i.rt();
    default: return i.rd();
  }
}

// ADDU of a small index (at most kMostIndex) and another register that it
// does not overwrite: the index goes into the destination's index local, so
// that an access off the sum finds the base and the index apart.
bool lower_indexed_sum(const Instruction& i, BodyWriter& out) {
  if (i.rd() == 0 || i.rs() == 0 || i.rt() == 0) return false;
  uint32_t base = 0;
  uint32_t index = 0;
  if (out.bound(i.rt()) <= BodyWriter::kMostIndex && i.rs() != i.rd()) {
    base = i.rs();
    index = i.rt();
  } else if (out.bound(i.rs()) <= BodyWriter::kMostIndex && i.rt() != i.rd()) {
    base = i.rt();
    index = i.rs();
  } else {
    return false;
  }
  const std::string index_value = out.read(index);
  const std::string base_value = out.read(base);
  const std::string target = out.write(i.rd());
  const std::string local = out.set_indexed(i.rd(), base);
  out.statement(local + " = " + index_value + "; " + target + " = " + base_value + " + " + local + ";", i);
  return true;
}

}  // namespace

bool lower_plain(const Instruction& i, BodyWriter& out);
bool lower_steps(const Instruction& i, BodyWriter& out);

bool lower_integer(const Instruction& i, BodyWriter& out) {
  if (i.op == Op::kAddu && lower_indexed_sum(i, out)) return true;
  const uint32_t most = result_bound(i, out);
  if (!lower_steps(i, out)) return false;
  if (most != kUnbounded) out.set_bound(destination_of(i), most);
  return true;
}

bool lower_steps(const Instruction& i, BodyWriter& out) {
  if (i.op != Op::kSll && i.op != Op::kAddu && i.op != Op::kSubu && i.op != Op::kOr) {
    return lower_plain(i, out);
  }
  // A step of a multiply chain becomes one host multiply of the chain's base;
  // the host compiler drops the steps whose registers are overwritten.
  bool derived = false;
  const std::optional<BodyWriter::Multiple> multiple = written_multiple(i, out, &derived);
  if (multiple.has_value() && derived) {
    const std::string base = out.read(multiple->base);
    assign(out, i, i.rd(), base + " * " + R::hex(multiple->factor));
  } else {
    lower_plain(i, out);
  }
  if (multiple.has_value()) out.set_multiple(i.rd(), *multiple);
  return true;
}

// Each instruction on its own, as written by the guest.
bool lower_plain(const Instruction& i, BodyWriter& out) {
  const std::string sa = std::to_string(i.sa());
  // Operands are read (and so loaded) only by the cases that use them.
  const auto rs = [&] { return out.read(i.rs()); };
  const auto rt = [&] { return out.read(i.rt()); };
  switch (i.op) {
    case Op::kSll:
      if (i.rd() == 0) {
        out.no_code("no effect", i);
      } else {
        assign(out, i, i.rd(), i.sa() == 0 ? rt() : rt() + " << " + sa);
      }
      return true;
    case Op::kSrl: assign(out, i, i.rd(), i.sa() == 0 ? rt() : rt() + " >> " + sa); return true;
    case Op::kRotr: assign(out, i, i.rd(), call2("rotate_right32", rt(), sa)); return true;
    case Op::kSra: assign(out, i, i.rd(), call2("shift_right_arithmetic", rt(), sa)); return true;
    case Op::kSllv: { const std::string v = rt(); assign(out, i, i.rd(), v + " << (" + rs() + " & 31)"); return true; }
    case Op::kSrlv: { const std::string v = rt(); assign(out, i, i.rd(), v + " >> (" + rs() + " & 31)"); return true; }
    case Op::kRotrv: { const std::string v = rt(); assign(out, i, i.rd(), call2("rotate_right32", v, rs())); return true; }
    case Op::kSrav: { const std::string v = rt(); assign(out, i, i.rd(), call2("shift_right_arithmetic", v, rs())); return true; }
    case Op::kMovz:
    case Op::kMovn:
      if (i.rd() == 0) {
        out.no_code("writes zero, no effect", i);
      } else {
        const std::string condition = rt() + (i.op == Op::kMovz ? " == 0u" : " != 0u");
        const std::string source = rs();
        out.read(i.rd());  // kept when the condition fails
        out.statement("if (" + condition + ") " + out.write(i.rd()) + " = " + source + ";", i);
      }
      return true;
    case Op::kMfhi: assign(out, i, i.rd(), "ctx.hi"); return true;
    case Op::kMflo: assign(out, i, i.rd(), "ctx.lo"); return true;
    case Op::kMthi: out.statement("ctx.hi = " + rs() + ";", i); return true;
    case Op::kMtlo: out.statement("ctx.lo = " + rs() + ";", i); return true;
    case Op::kClz: assign(out, i, i.rd(), call("count_leading_zeros", rs())); return true;
    case Op::kClo: assign(out, i, i.rd(), call("count_leading_ones", rs())); return true;
    case Op::kMult: case Op::kMultu: case Op::kDiv: case Op::kDivu: {
      const char* helper = i.op == Op::kMult    ? "multiply_signed"
                           : i.op == Op::kMultu ? "multiply_unsigned"
                           : i.op == Op::kDiv   ? "divide_signed"
                                                : "divide_unsigned";
      const std::string a = rs();
      out.statement(std::string(helper) + "(ctx, " + a + ", " + rt() + ");", i);
      return true;
    }
    case Op::kAdd: trapping(out, i, "add_overflow_checked"); return true;
    case Op::kSub: trapping(out, i, "sub_overflow_checked"); return true;
    case Op::kAddu: case Op::kSubu: case Op::kAnd: case Op::kXor: case Op::kSltu: {
      const char* operation = i.op == Op::kAddu  ? " + "
                              : i.op == Op::kSubu ? " - "
                              : i.op == Op::kAnd  ? " & "
                              : i.op == Op::kXor  ? " ^ "
                                                  : " < ";
      const std::string a = rs();
      const std::string value = a + operation + rt();
      assign(out, i, i.rd(), i.op == Op::kSltu ? value + " ? 1u : 0u" : value);
      return true;
    }
    case Op::kOr: {
      const std::string a = rs();
      const std::string b = rt();
      assign(out, i, i.rd(), i.rt() == 0 ? a : i.rs() == 0 ? b : a + " | " + b);
      return true;
    }
    case Op::kNor: { const std::string a = rs(); assign(out, i, i.rd(), "~(" + a + " | " + rt() + ")"); return true; }
    case Op::kSlt: { const std::string a = rs(); assign(out, i, i.rd(), "s32(" + a + ") < s32(" + rt() + ") ? 1u : 0u"); return true; }
    case Op::kMax: { const std::string a = rs(); assign(out, i, i.rd(), call2("max_signed", a, rt())); return true; }
    case Op::kMin: { const std::string a = rs(); assign(out, i, i.rd(), call2("min_signed", a, rt())); return true; }
    case Op::kAddiu:
      if (i.rs() == 0) {
        assign(out, i, i.rt(), constant(static_cast<uint32_t>(i.simm())));
      } else {
        assign(out, i, i.rt(), i.simm() == 0 ? rs() : rs() + signed_immediate(i.simm()));
      }
      return true;
    case Op::kSlti:
      assign(out, i, i.rt(), "s32(" + rs() + ") < " + std::to_string(i.simm()) + " ? 1u : 0u");
      return true;
    case Op::kSltiu:
      assign(out, i, i.rt(), rs() + " < " + R::hex(static_cast<uint32_t>(i.simm())) + " ? 1u : 0u");
      return true;
    case Op::kAndi: assign(out, i, i.rt(), rs() + " & " + R::hex(i.imm())); return true;
    case Op::kOri:
      if (i.rs() == 0) {
        assign(out, i, i.rt(), constant(i.imm()));
      } else {
        assign(out, i, i.rt(), i.imm() == 0 ? rs() : rs() + " | " + R::hex(i.imm()));
      }
      return true;
    case Op::kXori: assign(out, i, i.rt(), rs() + " ^ " + R::hex(i.imm())); return true;
    case Op::kLui: assign(out, i, i.rt(), R::hex(i.imm() << 16)); return true;
    case Op::kExt: {
      const uint32_t mask = field_mask(i.rd() + 1);
      assign(out, i, i.rt(), "(" + rs() + " >> " + sa + ") & " + R::hex(mask));
      return true;
    }
    case Op::kIns: {
      const uint32_t mask = field_mask(i.rd() - i.sa() + 1);
      const uint32_t keep = ~(mask << i.sa());
      const std::string old_value = rt();
      assign(out, i, i.rt(),
             "(" + old_value + " & " + R::hex(keep) + ") | ((" + rs() + " & " + R::hex(mask) + ") << " + sa + ")");
      return true;
    }
    case Op::kSeb: assign(out, i, i.rd(), call("sign_extend8", rt())); return true;
    case Op::kSeh: assign(out, i, i.rd(), call("sign_extend16", rt())); return true;
    case Op::kWsbh: assign(out, i, i.rd(), call("swap_halfword_bytes", rt())); return true;
    case Op::kWsbw: assign(out, i, i.rd(), call("swap_word_bytes", rt())); return true;
    case Op::kBitrev: assign(out, i, i.rd(), call("reverse_bits", rt())); return true;
    default: return false;
  }
}

}  // namespace unitgen
