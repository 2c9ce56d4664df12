// Decoding of the VFPU instructions and their disassembly text.
//
// Field layout of the vector forms: vd bits 0..6, vs bits 8..14, vt bits
// 16..22, size from bit 7 (pair) and bit 15 (triple), both for a quad. The
// sub-operation of opcodes 0x18, 0x19, 0x1B and 0x3C is bits 23..25; opcode
// 0x34 selects a group with bits 21..25 and, inside the groups 0 to 2, the
// operation with bits 16..20 (the selector the helpers take).
//
// Every form listed below is lowered; any other encoding of these opcodes
// traps with the reason of its opcode.

#include <cstdio>

#include "tools/unitgen/decoder.h"

namespace unitgen {
namespace {

// Instruction::trap_reason keeps only the pointer, so these reasons must outlive each decoded
// instruction, which string literals do.
constexpr const char* kCop2Trap = "cop2/vfpu not lowered yet";
constexpr const char* kVfpu0Trap = "vfpu0 not lowered yet";
constexpr const char* kVfpu1Trap = "vfpu1 not lowered yet";
constexpr const char* kVfpu3Trap = "vfpu3 not lowered yet";
constexpr const char* kVfpu4Trap = "vfpu4 not lowered yet";
constexpr const char* kVfpu6Trap = "vfpu6 not lowered yet";

// mfvc / mtvc reach the words of vfpu_control that the lowering keeps:
// 128 source prefix, 129 target prefix, 130 destination prefix, 131
// condition code.
constexpr uint32_t kFirstControl = 128;
constexpr uint32_t kLastControl = 131;

// 0x12: mfv, mtv (and mfvc, mtvc of the four kept words), bvf, bvt.
Instruction decode_cop2(Instruction i) {
  // The whole low half is compared, not just its low byte, so a set bit in 8..15 pushes the value
  // past 131 and the word traps: 0x0180 is 384 and is no control register here.
  const uint32_t low = i.word & 0xFFFF;
  switch (i.rs()) {
    case 3:
    case 7: {
      // Bit 2 of rs is the direction: 3 moves from the VFPU to the general register rt, 7 moves
      // from rt to the VFPU.
      const bool to_vfpu = i.rs() == 7;
      if (low < 0x80) return with_op(i, to_vfpu ? Op::kMtv : Op::kMfv);
      if (low >= kFirstControl && low <= kLastControl) {
        return with_op(i, to_vfpu ? Op::kMtvc : Op::kMfvc);
      }
      return trap(i, kCop2Trap);
    }
    case 8: {
      // Indexed by bits 16..17 of the word, where bit 0 tells true from false and bit 1 marks the
      // likely forms. disassemble_vfpu indexes its own name table with the same two bits, so both
      // must keep this order.
      static constexpr Op kOps[] = {Op::kBvf, Op::kBvt, Op::kBvfl, Op::kBvtl};
      const uint32_t form = i.rt() & 3;
      i.op = kOps[form];
      // The offset counts words from the delay slot. At 0x08804100 an immediate of 3 gives
      // 0x08804104 + 12 = 0x08804110, and 0xFFFF gives -4, back to the branch itself. The cast to
      // unsigned lets a negative offset wrap to the right address.
      i.target = i.address + 4 + static_cast<uint32_t>(i.simm() * 4);
      // with_op leaves flow at kNone, so the branch has to set it here. Without it is_transfer()
      // would be false and the delay slot and target would be ignored by code that asks.
      i.flow = (form & 2) != 0 ? Flow::kBranchLikely : Flow::kBranch;
      return i;
    }
    default: return trap(i, kCop2Trap);
  }
}

Instruction decode_vfpu0(Instruction i) {
  // Only the sub-operation is tested. The size bits 7 and 15 are not checked, so singles up to
  // quads all decode to the same Op and readers take the size from vsize().
  switch ((i.word >> 23) & 7) {
    case 0: return with_op(i, Op::kVadd);
    case 1: return with_op(i, Op::kVsub);
    case 7: return with_op(i, Op::kVdiv);
    default: return trap(i, kVfpu0Trap);  // vsbn and the unused ones
  }
}

Instruction decode_vfpu1(Instruction i) {
  switch ((i.word >> 23) & 7) {
    case 0: return with_op(i, Op::kVmul);
    case 1: return with_op(i, Op::kVdot);
    case 2: return with_op(i, Op::kVscl);
    case 4: return with_op(i, Op::kVhdp);
    default: return trap(i, kVfpu1Trap);  // vcrs, vdet and the unused ones
  }
}

Instruction decode_vfpu3(Instruction i) {
  switch ((i.word >> 23) & 7) {
    case 0: return with_op(i, Op::kVcmp);
    case 2: return with_op(i, Op::kVmin);
    case 3: return with_op(i, Op::kVmax);
    case 5: return with_op(i, Op::kVscmp);
    case 6: return with_op(i, Op::kVsge);
    case 7: return with_op(i, Op::kVslt);
    default: return trap(i, kVfpu3Trap);
  }
}

Instruction decode_vfpu4(Instruction i) {
  // Bits 21..25 continue the opcode. In groups 0 to 2 the five bits below them choose the
  // operation, while in group 3 and groups 16 to 20 they are a number that belongs to the operand
  // list and may take any value.
  const uint32_t group = (i.word >> 21) & 31;
  const uint32_t operation = (i.word >> 16) & 31;
  switch (group) {
    case 0: {
      switch (operation) {
        case 0: return with_op(i, Op::kVmov);
        case 1: return with_op(i, Op::kVabs);
        case 2: return with_op(i, Op::kVneg);
        case 3: return with_op(i, Op::kVidt);
        case 6: return with_op(i, Op::kVzero);
        case 7: return with_op(i, Op::kVone);
        case 16: return with_op(i, Op::kVrcp);
        case 17: return with_op(i, Op::kVrsq);
        case 18: return with_op(i, Op::kVsin);
        case 19: return with_op(i, Op::kVcos);
        case 22: return with_op(i, Op::kVsqrt);
        case 23: return with_op(i, Op::kVasin);
        default: return trap(i, kVfpu4Trap);  // vsat0/1, vexp2, vlog2, vnrcp, ...
      }
    }
    case 1: {
      static constexpr Op kOps[] = {Op::kVuc2i, Op::kVc2i,  Op::kVus2i, Op::kVs2i,
                                    Op::kVi2uc, Op::kVi2c, Op::kVi2us, Op::kVi2s};
      // The conversions fill operations 24 to 31 without a gap, so subtracting 24 indexes the
      // table: 24 is kVuc2i, 29 is kVi2c, 31 is kVi2s. The test must come first because the
      // subtraction is unsigned and would wrap for smaller values, and the 5-bit mask above keeps
      // the index at 7 or less.
      if (operation >= 24) return with_op(i, kOps[operation - 24]);
      return trap(i, kVfpu4Trap);  // random numbers, half floats, vsbz, vlgb
    }
    case 2: {
      switch (operation) {
        case 0: return with_op(i, Op::kVsrt1);
        case 1: return with_op(i, Op::kVsrt2);
        case 4: return with_op(i, Op::kVocp);
        case 6: return with_op(i, Op::kVfad);
        case 7: return with_op(i, Op::kVavg);
        case 8: return with_op(i, Op::kVsrt3);
        case 9: return with_op(i, Op::kVsrt4);
        case 10: return with_op(i, Op::kVsgn);
        default: return trap(i, kVfpu4Trap);  // butterflies, vsocp, colour forms
      }
    }
    // From here on bits 16..20 are not a selector but the constant number of vcst or the scale of
    // the conversions, which disassemble_vfpu prints as a plain number.
    case 3: return with_op(i, Op::kVcst);
    case 16: return with_op(i, Op::kVf2in);
    case 17: return with_op(i, Op::kVf2iz);
    case 18: return with_op(i, Op::kVf2iu);
    case 19: return with_op(i, Op::kVf2id);
    case 20: return with_op(i, Op::kVi2f);
    default: return trap(i, kVfpu4Trap);  // vcmov, vwbn, ...
  }
}

// 0x37: every form is a prefix or an immediate.
Instruction decode_vfpu5(Instruction i) {
  // Bits 24..25 select the prefix. The value 3 is shared by the two immediates, which bit 23 tells
  // apart, just above the 7-bit register number in bits 16..22.
  switch ((i.word >> 24) & 3) {
    case 0: return with_op(i, Op::kVpfxs);
    case 1: return with_op(i, Op::kVpfxt);
    case 2: return with_op(i, Op::kVpfxd);
    default: return with_op(i, (i.word & 0x00800000) != 0 ? Op::kVfim : Op::kViim);
  }
}

Instruction decode_vfpu6(Instruction i) {
  const uint32_t sub = (i.word >> 23) & 7;
  const uint32_t size = i.vsize();
  switch (sub) {
    // A matrix product needs a side of at least 2, so the single form traps.
    case 0: return size >= 2 ? with_op(i, Op::kVmmul) : trap(i, kVfpu6Trap);
    // The sub-operation fixes the only size accepted: 1 needs a pair, 2 a triple and 3 a quad.
    // Sub-operation 2 with size 3 is vtfm3, and with size 2 it traps.
    case 1:
    case 2:
    case 3:
      // vtfmN has size N; the same sub-operation with size N - 1 is vhtfmN.
      return size == sub + 1 ? with_op(i, Op::kVtfm) : trap(i, kVfpu6Trap);
    // One Op stands for both products, so later stages have to look at vsize() to tell them apart,
    // as the disassembly does.
    case 5: return with_op(i, Op::kVcrsp);
    case 7:
      if (((i.word >> 21) & 3) == 0) {  // bits 21..25 = 28
        // These numbers match the vector operations of group 0 in decode_vfpu4: 0 move, 3
        // identity, 6 zero, 7 one. Other values leave the inner switch and reach the trap below.
        switch ((i.word >> 16) & 31) {
          case 0: return with_op(i, Op::kVmmov);
          case 3: return with_op(i, Op::kVmidt);
          case 6: return with_op(i, Op::kVmzero);
          case 7: return with_op(i, Op::kVmone);
          default: break;
        }
      }
      return trap(i, kVfpu6Trap);  // vrot and the rest
    default: return trap(i, kVfpu6Trap);  // vmscl and the unused ones
  }
}

// 0x3F: only the three no-operation words.
Instruction decode_vfpu7(Instruction i) {
  // The complete word is compared, so a single differing bit makes it a trap. That lets
  // disassemble_vfpu pick the name from the word alone.
  if (i.word == 0xFFFF0000 || i.word == 0xFFFF0320 || i.word == 0xFFFF040D) {
    return with_op(i, Op::kVnop);
  }
  return trap(i, kUnknownTrap);
}

// ---- disassembly ---------------------------------------------------------------

const char* size_suffix(uint32_t size) {
  // Entry n - 1 belongs to size n, and the mask keeps the index inside the table even for a size
  // outside 1..4.
  static constexpr const char* kSuffixes[] = {".s", ".p", ".t", ".q"};
  return kSuffixes[(size - 1) & 3];
}

// Describes how disassemble_vfpu prints an operation with plain register operands. The matrix
// flags only change the letter of the register name, not the size or the register number.
struct Form {
  const char* mnemonic;
  int operands;  // 1: vd; 2: vd, vs; 3: vd, vs, vt
  bool matrix_d;
  bool matrix_s;
  bool matrix_t = false;
};

// Holds the operations whose operands are all registers of the instruction's own size. Those with
// an immediate, a condition or a memory operand have their own cases in disassemble_vfpu. A newly
// added Op with neither is printed as its raw word.
Form form_of(Op op) {
  switch (op) {
    case Op::kVadd: return {"vadd", 3, false, false};
    case Op::kVsub: return {"vsub", 3, false, false};
    case Op::kVdiv: return {"vdiv", 3, false, false};
    case Op::kVmul: return {"vmul", 3, false, false};
    case Op::kVdot: return {"vdot", 3, false, false};
    case Op::kVscl: return {"vscl", 3, false, false};
    case Op::kVhdp: return {"vhdp", 3, false, false};
    case Op::kVmin: return {"vmin", 3, false, false};
    case Op::kVmax: return {"vmax", 3, false, false};
    case Op::kVscmp: return {"vscmp", 3, false, false};
    case Op::kVsge: return {"vsge", 3, false, false};
    case Op::kVslt: return {"vslt", 3, false, false};
    case Op::kVcrsp: return {"vcrsp", 3, false, false};
    case Op::kVmmul: return {"vmmul", 3, true, true, true};
    // The transform multiplies a matrix by a vector, so only vs is named as a matrix.
    case Op::kVtfm: return {"vtfm", 3, false, true};
    case Op::kVmov: return {"vmov", 2, false, false};
    case Op::kVabs: return {"vabs", 2, false, false};
    case Op::kVneg: return {"vneg", 2, false, false};
    case Op::kVrcp: return {"vrcp", 2, false, false};
    case Op::kVrsq: return {"vrsq", 2, false, false};
    case Op::kVsin: return {"vsin", 2, false, false};
    case Op::kVcos: return {"vcos", 2, false, false};
    case Op::kVsqrt: return {"vsqrt", 2, false, false};
    case Op::kVasin: return {"vasin", 2, false, false};
    case Op::kVuc2i: return {"vuc2i", 2, false, false};
    case Op::kVc2i: return {"vc2i", 2, false, false};
    case Op::kVus2i: return {"vus2i", 2, false, false};
    case Op::kVs2i: return {"vs2i", 2, false, false};
    case Op::kVi2uc: return {"vi2uc", 2, false, false};
    case Op::kVi2c: return {"vi2c", 2, false, false};
    case Op::kVi2us: return {"vi2us", 2, false, false};
    case Op::kVi2s: return {"vi2s", 2, false, false};
    case Op::kVsrt1: return {"vsrt1", 2, false, false};
    case Op::kVsrt2: return {"vsrt2", 2, false, false};
    case Op::kVsrt3: return {"vsrt3", 2, false, false};
    case Op::kVsrt4: return {"vsrt4", 2, false, false};
    case Op::kVsgn: return {"vsgn", 2, false, false};
    case Op::kVocp: return {"vocp", 2, false, false};
    case Op::kVfad: return {"vfad", 2, false, false};
    case Op::kVavg: return {"vavg", 2, false, false};
    case Op::kVmmov: return {"vmmov", 2, true, true};
    case Op::kVidt: return {"vidt", 1, false, false};
    case Op::kVzero: return {"vzero", 1, false, false};
    case Op::kVone: return {"vone", 1, false, false};
    case Op::kVmidt: return {"vmidt", 1, true, false};
    case Op::kVmzero: return {"vmzero", 1, true, false};
    case Op::kVmone: return {"vmone", 1, true, false};
    default: return {nullptr, 0, false, false};
  }
}

// The digit count is a minimum, padded with zeros: 0x5 with three digits gives "0x005". A 32-bit
// value needs at most "0x", eight digits and the terminator, 11 of the 16 bytes.
std::string hex_text(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// vmem_offset() clears bits 0..1, which carry register or variant bits rather than offset. A low
// half of 0xFFF1 therefore prints as -16, and its set bit 0 shows up in the register name.
std::string memory_operand(const Instruction& i) {
  return std::to_string(i.vmem_offset()) + "(" + register_name(i.rs()) + ")";
}

const char* condition_name(uint32_t condition) {
  static constexpr const char* kNames[16] = {"fl", "eq", "lt", "le", "tr", "ne", "ge", "gt",
                                             "ez", "en", "ei", "es", "nz", "nn", "ni", "ns"};
  return kNames[condition & 15];
}

}  // namespace

// Dispatches on the six opcode bits. The loads and stores have no unlowered encodings and return
// directly, while the other opcodes go to a decoder that examines their sub-fields.
Instruction decode_vfpu(Instruction i) {
  switch (i.word >> 26) {
    case 0x12: return decode_cop2(i);
    case 0x18: return decode_vfpu0(i);
    case 0x19: return decode_vfpu1(i);
    case 0x1B: return decode_vfpu3(i);
    case 0x34: return decode_vfpu4(i);
    case 0x37: return decode_vfpu5(i);
    case 0x3C: return decode_vfpu6(i);
    case 0x3F: return decode_vfpu7(i);
    case 0x32: return with_op(i, Op::kLvS);
    case 0x3A: return with_op(i, Op::kSvS);
    // Bit 1 tells left from right. Bit 0 must not be tested here, as it is bit 5 of the register
    // number, read by vmem_q().
    case 0x35: return with_op(i, (i.word & 2) != 0 ? Op::kLvrQ : Op::kLvlQ);
    case 0x3D: return with_op(i, (i.word & 2) != 0 ? Op::kSvrQ : Op::kSvlQ);
    case 0x36: return with_op(i, Op::kLvQ);
    case 0x3E: return with_op(i, Op::kSvQ);  // bit 1 (write back to memory) has no effect here
    default: return trap(i, kUnknownTrap);
  }
}

// Splits the 7-bit number into matrix (bits 2..4), column or row (bits 0..1), orientation (bit 5)
// and start (bit 6). Register 0x65 has matrix 1, index 1 and both upper bits set: it is R112 as a
// quad, R111 as a triple, E112 as a 4x4 matrix and S113 as a single.
std::string vfpu_register_name(uint32_t reg, uint32_t size, bool matrix) {
  const uint32_t m = (reg >> 2) & 7;
  const uint32_t c = reg & 3;
  // Bit 6 moves the start by two elements for pairs and quads but by one for triples, since a
  // triple starting at 1 ends on the last of the four elements.
  uint32_t start = size == 3 ? (reg >> 6) & 1 : (reg >> 5) & 2;
  char kind = (reg & 0x20) != 0 ? (matrix ? 'E' : 'R') : (matrix ? 'M' : 'C');
  // A single element has no orientation, so bits 5..6 together give its position 0..3 and the
  // letter chosen above is replaced.
  if (size == 1) {
    start = (reg >> 5) & 3;
    kind = matrix ? 'M' : 'S';
  }
  char text[8];
  std::snprintf(text, sizeof text, "%c%u%u%u", kind, m, c, start);
  return text;
}

// Operations with special operands return from the switch; the rest are assembled from form_of()
// after it. The cases rely on what decode_vfpu accepted and do not check the fields again.
std::string disassemble_vfpu(const Instruction& i) {
  const uint32_t n = i.vsize();
  // Only for vector operands of the instruction's own size. Transfers and loads pass a fixed size
  // instead, because bits 7 and 15 of their words do not hold a size.
  const auto vector = [n](uint32_t reg) { return vfpu_register_name(reg, n, false); };
  const std::string rt = register_name(i.rt());
  switch (i.op) {
    case Op::kMfv: return "mfv " + rt + ", " + vfpu_register_name(i.word & 0x7F, 1, false);
    case Op::kMtv: return "mtv " + rt + ", " + vfpu_register_name(i.word & 0x7F, 1, false);
    // decode_cop2 lets only 128 to 131 through, so the low byte is the complete control number.
    case Op::kMfvc: return "mfvc " + rt + ", $" + std::to_string(i.word & 0xFF);
    case Op::kMtvc: return "mtvc " + rt + ", $" + std::to_string(i.word & 0xFF);
    case Op::kBvf: case Op::kBvt: case Op::kBvfl: case Op::kBvtl: {
      static constexpr const char* kNames[] = {"bvf", "bvt", "bvfl", "bvtl"};
      // rt holds two fields: its low two bits are the form and the three above them, bits 18..20,
      // the condition bit tested. An rt of 13 (01101) prints as "bvt 3".
      return std::string(kNames[i.rt() & 3]) + " " + std::to_string((i.word >> 18) & 7) + ", " +
             hex_text(i.target, 8);
    }
    case Op::kLvS: return "lv.s " + vfpu_register_name(i.vmem_s(), 1, false) + ", " + memory_operand(i);
    case Op::kSvS: return "sv.s " + vfpu_register_name(i.vmem_s(), 1, false) + ", " + memory_operand(i);
    case Op::kLvQ: case Op::kSvQ: case Op::kLvlQ: case Op::kLvrQ: case Op::kSvlQ: case Op::kSvrQ: {
      const char* name = i.op == Op::kLvQ    ? "lv.q"
                         : i.op == Op::kSvQ  ? "sv.q"
                         : i.op == Op::kLvlQ ? "lvl.q"
                         : i.op == Op::kLvrQ ? "lvr.q"
                         : i.op == Op::kSvlQ ? "svl.q"
                                             : "svr.q";
      return std::string(name) + " " + vfpu_register_name(i.vmem_q(), 4, false) + ", " +
             memory_operand(i);
    }
    // The digit counts follow the payload: 20 bits for the source and target prefixes, 12 bits for
    // the destination prefix.
    case Op::kVpfxs: return "vpfxs " + hex_text(i.word & 0xFFFFF, 5);
    case Op::kVpfxt: return "vpfxt " + hex_text(i.word & 0xFFFFF, 5);
    case Op::kVpfxd: return "vpfxd " + hex_text(i.word & 0xFFF, 3);
    case Op::kViim:
      // The low half is taken by the immediate, so the destination sits where vector forms keep
      // vt. viim prints it as a signed number, vfim as its raw bits.
      return "viim.s " + vfpu_register_name(i.vt(), 1, false) + ", " + std::to_string(i.simm());
    case Op::kVfim:
      return "vfim.s " + vfpu_register_name(i.vt(), 1, false) + ", " + hex_text(i.imm(), 4);
    case Op::kVnop:
      return i.word == 0xFFFF0000 ? "vnop" : i.word == 0xFFFF0320 ? "vsync" : "vflush";
    case Op::kVcmp:
      // A comparison names no destination register: the low four bits, part of vd in other forms,
      // select the condition.
      return std::string("vcmp") + size_suffix(n) + " " + condition_name(i.word & 15) + ", " +
             vector(i.vs()) + ", " + vector(i.vt());
    case Op::kVcst:
      return std::string("vcst") + size_suffix(n) + " " + vector(i.vd()) + ", " +
             std::to_string((i.word >> 16) & 31);
    case Op::kVf2in: case Op::kVf2iz: case Op::kVf2iu: case Op::kVf2id: case Op::kVi2f: {
      const char* name = i.op == Op::kVf2in   ? "vf2in"
                         : i.op == Op::kVf2iz ? "vf2iz"
                         : i.op == Op::kVf2iu ? "vf2iu"
                         : i.op == Op::kVf2id ? "vf2id"
                                              : "vi2f";
      return std::string(name) + size_suffix(n) + " " + vector(i.vd()) + ", " + vector(i.vs()) +
             ", " + std::to_string((i.word >> 16) & 31);
    }
    default: break;
  }
  const Form form = form_of(i.op);
  // Reached by operations without a row, kTrap among them, which still print as eight hex digits.
  if (form.mnemonic == nullptr) return hex_text(i.word, 8);
  std::string mnemonic = form.mnemonic;
  // The side is part of the mnemonic as well as the suffix, giving "vtfm3.t". decode_vfpu6 has
  // already limited it to 2..4.
  if (i.op == Op::kVtfm) mnemonic += std::to_string(n);
  if (i.op == Op::kVcrsp && n == 4) mnemonic = "vqmul";
  std::string text = mnemonic + size_suffix(n) + " " + vfpu_register_name(i.vd(), n, form.matrix_d);
  // The operand counts are cumulative, so a three-operand form passes both tests and prints vd,
  // vs, vt in that order.
  if (form.operands >= 2) text += ", " + vfpu_register_name(i.vs(), n, form.matrix_s);
  if (form.operands >= 3) text += ", " + vfpu_register_name(i.vt(), n, form.matrix_t);
  return text;
}

}  // namespace unitgen
