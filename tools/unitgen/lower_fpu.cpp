// Lowering of the single-precision FPU: arithmetic with the exact MUL.S
// result, bit-pattern moves, conversions with the TRUNC.W.S saturation,
// compares into fcr31 bit 23, and the moves between the register files.
// FPU registers go through the register cache like general registers (the
// locals f0..f31); moves and sign operations work on the bit patterns.

#include "tools/unitgen/body_writer.h"

namespace unitgen {
namespace {

std::string n(uint32_t index) { return std::to_string(index); }

// The compare of a C.cond.S condition; EQ, LT and LE (with their ordered and
// signalling twins) use the FPU helpers, the others the published rule.
std::string compare(const Instruction& i, const std::string& fs, const std::string& ft) {
  const uint32_t condition = i.word & 15;
  switch (condition & 7) {
    case 2: return "fpu_compare_eq(" + fs + ", " + ft + ")";
    case 4: return "fpu_compare_lt(" + fs + ", " + ft + ")";
    case 6: return "fpu_compare_le(" + fs + ", " + ft + ")";
    default: return "compare_single(" + fs + ", " + ft + ", " + n(condition) + ")";
  }
}

// MUL.S differs from the host product only for an infinity times a zero
// (fpu_multiply tests the product for that). Two cases cannot meet it and
// are written as the plain product: x * x, and x * y where x was computed
// as y * z with y unchanged since (y zero makes x zero or a NaN, y infinite
// makes x infinite or a NaN, and a NaN operand keeps the host product).
// Measured by bench/translated_bench (n_body).
bool is_product_with(const BodyWriter& out, uint32_t x, uint32_t y) {
  const BodyWriter::Product* product = out.fpr_product(x);
  return product != nullptr && (product->a == y || product->b == y);
}

// fd = value; the value's operands are read before fd is written.
void assign(BodyWriter& out, const Instruction& i, const std::string& value) {
  out.statement(out.write_fpr(i.fd()) + " = " + value + ";", i);
}

// fd = the float of a bit pattern computed from fs.
void assign_bits(BodyWriter& out, const Instruction& i, const std::string& bits) {
  assign(out, i, "bits_float(" + bits + ")");
}

}  // namespace

bool lower_fpu(const Instruction& i, BodyWriter& out) {
  // Operands are read (and so loaded) only by the cases that use them.
  const auto fs = [&] { return out.read_fpr(i.fs()); };
  const auto binary = [&](const char* operation) {
    const std::string a = fs();
    return a + operation + out.read_fpr(i.ft());
  };
  switch (i.op) {
    case Op::kAddS: assign(out, i, binary(" + ")); return true;
    case Op::kSubS: assign(out, i, binary(" - ")); return true;
    case Op::kMulS: {
      const std::string a = fs();
      const std::string b = out.read_fpr(i.ft());
      const bool plain = i.fs() == i.ft() || is_product_with(out, i.fs(), i.ft()) ||
                         is_product_with(out, i.ft(), i.fs());
      assign(out, i, plain ? a + " * " + b : "fpu_multiply(" + a + ", " + b + ")");
      out.set_fpr_product(i.fd(), {i.fs(), i.ft()});
      return true;
    }
    case Op::kDivS: assign(out, i, binary(" / ")); return true;
    case Op::kSqrtS: assign(out, i, "sqrt_f32(" + fs() + ")"); return true;
    case Op::kAbsS: assign_bits(out, i, "float_bits(" + fs() + ") & 0x7FFFFFFFu"); return true;
    case Op::kNegS: assign_bits(out, i, "float_bits(" + fs() + ") ^ 0x80000000u"); return true;
    case Op::kMovS: assign_bits(out, i, "float_bits(" + fs() + ")"); return true;
    case Op::kTruncWS: assign_bits(out, i, "fpu_trunc_w_s(" + fs() + ")"); return true;
    case Op::kRoundWS:
    case Op::kCvtWS:
      assign_bits(out, i, "float_to_word(" + fs() + ", Rounding::kNearestEven)");
      return true;
    case Op::kCeilWS: assign_bits(out, i, "float_to_word(" + fs() + ", Rounding::kUp)"); return true;
    case Op::kFloorWS: assign_bits(out, i, "float_to_word(" + fs() + ", Rounding::kDown)"); return true;
    case Op::kCvtSW: assign(out, i, "fpu_cvt_s_w(float_bits(" + fs() + "))"); return true;
    case Op::kCompareS: {
      const std::string a = fs();
      const std::string b = out.read_fpr(i.ft());
      out.statement("ctx.fcr31 = fpu_with_condition(ctx.fcr31, " + compare(i, a, b) + ");", i);
      return true;
    }
    case Op::kMfc1:
      if (i.rt() == 0) {
        out.no_code("writes zero, no effect", i);
      } else {
        const std::string value = "float_bits(" + fs() + ")";
        out.statement(out.write(i.rt()) + " = " + value + ";", i);
      }
      return true;
    case Op::kMtc1: {
      const std::string value = "bits_float(" + out.read(i.rt()) + ")";
      out.statement(out.write_fpr(i.fs()) + " = " + value + ";", i);
      return true;
    }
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
