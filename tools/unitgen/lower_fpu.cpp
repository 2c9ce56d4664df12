// Lowering of the single-precision FPU: arithmetic with the exact MUL.S
// result, bit-pattern moves, conversions with the TRUNC.W.S saturation,
// compares into fcr31 bit 23, and the moves between the register files.

#include "tools/unitgen/body_writer.h"

namespace unitgen {
namespace {

std::string f(uint32_t index) { return "ctx.fpr[" + std::to_string(index) + "]"; }
std::string n(uint32_t index) { return std::to_string(index); }

void set_bits(BodyWriter& out, const Instruction& i, uint32_t index, const std::string& bits) {
  out.statement("set_fpr_bits(ctx, " + n(index) + ", " + bits + ");", i);
}

// The compare of a C.cond.S condition; EQ, LT and LE (with their ordered and
// signalling twins) use the FPU helpers, the others the published rule.
std::string compare(const Instruction& i) {
  const uint32_t condition = i.word & 15;
  const std::string fs = f(i.fs());
  const std::string ft = f(i.ft());
  switch (condition & 7) {
    case 2: return "fpu_compare_eq(" + fs + ", " + ft + ")";
    case 4: return "fpu_compare_lt(" + fs + ", " + ft + ")";
    case 6: return "fpu_compare_le(" + fs + ", " + ft + ")";
    default: return "compare_single(" + fs + ", " + ft + ", " + n(condition) + ")";
  }
}

}  // namespace

bool lower_fpu(const Instruction& i, BodyWriter& out) {
  const std::string fs = f(i.fs());
  const std::string ft = f(i.ft());
  const std::string fd = f(i.fd());
  switch (i.op) {
    case Op::kAddS: out.statement(fd + " = " + fs + " + " + ft + ";", i); return true;
    case Op::kSubS: out.statement(fd + " = " + fs + " - " + ft + ";", i); return true;
    case Op::kMulS: out.statement(fd + " = fpu_mul_s(" + fs + ", " + ft + ");", i); return true;
    case Op::kDivS: out.statement(fd + " = " + fs + " / " + ft + ";", i); return true;
    case Op::kSqrtS: out.statement(fd + " = sqrt_f32(" + fs + ");", i); return true;
    case Op::kAbsS:
      set_bits(out, i, i.fd(), "fpr_bits(ctx, " + n(i.fs()) + ") & 0x7FFFFFFFu");
      return true;
    case Op::kNegS:
      set_bits(out, i, i.fd(), "fpr_bits(ctx, " + n(i.fs()) + ") ^ 0x80000000u");
      return true;
    case Op::kMovS: set_bits(out, i, i.fd(), "fpr_bits(ctx, " + n(i.fs()) + ")"); return true;
    case Op::kTruncWS: set_bits(out, i, i.fd(), "fpu_trunc_w_s(" + fs + ")"); return true;
    case Op::kRoundWS:
    case Op::kCvtWS:
      set_bits(out, i, i.fd(), "float_to_word(" + fs + ", Rounding::kNearestEven)");
      return true;
    case Op::kCeilWS: set_bits(out, i, i.fd(), "float_to_word(" + fs + ", Rounding::kUp)"); return true;
    case Op::kFloorWS:
      set_bits(out, i, i.fd(), "float_to_word(" + fs + ", Rounding::kDown)");
      return true;
    case Op::kCvtSW:
      out.statement(fd + " = fpu_cvt_s_w(fpr_bits(ctx, " + n(i.fs()) + "));", i);
      return true;
    case Op::kCompareS:
      out.statement("ctx.fcr31 = fpu_with_condition(ctx.fcr31, " + compare(i) + ");", i);
      return true;
    case Op::kMfc1:
      if (i.rt() == 0) {
        out.no_code("writes zero, no effect", i);
      } else {
        out.statement(out.write(i.rt()) + " = fpr_bits(ctx, " + n(i.fs()) + ");", i);
      }
      return true;
    case Op::kMtc1: set_bits(out, i, i.fs(), out.read(i.rt())); return true;
    case Op::kCfc1:
      if (i.rt() == 0) {
        out.no_code("writes zero, no effect", i);
      } else {
        out.statement(out.write(i.rt()) + " = ctx.fcr31;", i);
      }
      return true;
    case Op::kCtc1:
      out.statement("ctx.fcr31 = fpu_ctc1_fcr31(" + out.read(i.rt()) + ");", i);
      return true;
    default: return false;
  }
}

}  // namespace unitgen
