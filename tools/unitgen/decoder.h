#pragma once

// Decoding of Allegrex instruction words for the generator: every word of the
// translated range becomes an Instruction that is either one of the lowered
// operations or a trap with the reason the units pass to
// Runtime::trap_unsupported_instruction. Pure functions, no state.

#include <cstdint>
#include <string>

namespace unitgen {

// The operations the generator lowers. Names follow the published mnemonics.
enum class Op : uint8_t {
  kTrap,  // not lowered: Instruction::trap_reason says why
  // SPECIAL
  kSll, kSrl, kRotr, kSra, kSllv, kSrlv, kRotrv, kSrav, kJr, kJalr, kMovz, kMovn,
  kSync, kMfhi, kMthi, kMflo, kMtlo, kClz, kClo, kMult, kMultu, kDiv, kDivu,
  kAdd, kAddu, kSub, kSubu, kAnd, kOr, kXor, kNor, kSlt, kSltu, kMax, kMin,
  // REGIMM
  kBltz, kBgez, kBltzl, kBgezl, kBltzal, kBgezal, kBltzall, kBgezall,
  // primary opcodes
  kJ, kJal, kBeq, kBne, kBlez, kBgtz, kBeql, kBnel, kBlezl, kBgtzl,
  kAddiu, kSlti, kSltiu, kAndi, kOri, kXori, kLui,
  kLb, kLh, kLwl, kLw, kLbu, kLhu, kLwr, kSb, kSh, kSwl, kSw, kSwr, kCache,
  kLwc1, kSwc1,
  // SPECIAL3
  kExt, kIns, kSeb, kSeh, kWsbh, kWsbw, kBitrev,
  // COP1
  kMfc1, kCfc1, kMtc1, kCtc1, kBc1f, kBc1t, kBc1fl, kBc1tl,
  kAddS, kSubS, kMulS, kDivS, kSqrtS, kAbsS, kMovS, kNegS,
  kRoundWS, kTruncWS, kCeilWS, kFloorWS, kCvtWS, kCompareS, kCvtSW,
  // VFPU: transfers, condition branches, loads and stores, prefixes
  kMfv, kMtv, kMfvc, kMtvc, kBvf, kBvt, kBvfl, kBvtl,
  kLvS, kSvS, kLvQ, kSvQ, kLvlQ, kLvrQ, kSvlQ, kSvrQ,
  kVpfxs, kVpfxt, kVpfxd, kViim, kVfim, kVnop,
  // VFPU: inline forms (vfpu.h)
  kVadd, kVsub, kVdiv, kVmul, kVdot, kVscl, kVcmp,
  kVmov, kVabs, kVneg, kVidt, kVzero, kVone, kVrcp, kVrsq, kVsin, kVcos, kVsqrt, kVasin,
  kVcst, kVf2in, kVf2iz, kVf2iu, kVf2id, kVi2f, kVmmul, kVtfm,
  // VFPU: forms computed by the helpers (vfpu_helpers.h)
  kVhdp, kVmin, kVmax, kVscmp, kVsge, kVslt,
  kVuc2i, kVc2i, kVus2i, kVs2i, kVi2uc, kVi2c, kVi2us, kVi2s,
  kVsrt1, kVsrt2, kVocp, kVfad, kVavg, kVsrt3, kVsrt4, kVsgn,
  kVcrsp,  // vcrsp.t and vqmul.q, by size
  kVmmov, kVmidt, kVmzero, kVmone,
};

// How an instruction moves control. A transfer always has a delay slot.
enum class Flow : uint8_t {
  kNone,                   // straight on to the next word
  kBranch,                 // conditional; not-taken continuation after the slot
  kBranchLikely,           // conditional; the slot runs only when taken
  kJump,                   // always to `target` (J, and branches that always take)
  kCall,                   // always to `target`, linking (JAL, BAL)
  kConditionalCall,        // BLTZAL, BGEZAL: links always, calls when taken
  kConditionalCallLikely,  // BLTZALL, BGEZALL
  kJumpRegister,           // JR
  kCallRegister,           // JALR
};

struct Instruction {
  uint32_t address = 0;
  uint32_t word = 0;
  Op op = Op::kTrap;
  Flow flow = Flow::kNone;
  const char* trap_reason = nullptr;  // non-null exactly when op is kTrap
  uint32_t target = 0;                // direct transfers: the target address

  uint32_t rs() const { return (word >> 21) & 31; }
  uint32_t rt() const { return (word >> 16) & 31; }
  uint32_t rd() const { return (word >> 11) & 31; }
  uint32_t sa() const { return (word >> 6) & 31; }
  uint32_t imm() const { return word & 0xFFFF; }
  int32_t simm() const { return static_cast<int16_t>(word & 0xFFFF); }
  // COP1 register fields.
  uint32_t ft() const { return rt(); }
  uint32_t fs() const { return rd(); }
  uint32_t fd() const { return sa(); }
  // VFPU register fields (7-bit register numbers) and the operand size
  // (1 single, 2 pair, 3 triple, 4 quad) of the vector forms.
  uint32_t vd() const { return word & 0x7F; }
  uint32_t vs() const { return (word >> 8) & 0x7F; }
  uint32_t vt() const { return (word >> 16) & 0x7F; }
  uint32_t vsize() const { return 1 + ((word >> 7) & 1) + ((word >> 14) & 2); }
  // The register of a VFPU load or store: single forms keep its top two
  // bits in bits 0..1 of the word, quad forms its bit 5 in bit 0.
  uint32_t vmem_s() const { return rt() | ((word & 3) << 5); }
  uint32_t vmem_q() const { return rt() | ((word & 1) << 5); }
  int32_t vmem_offset() const { return static_cast<int16_t>(word & 0xFFFC); }

  bool is_transfer() const { return flow != Flow::kNone; }
  bool is_trap() const { return op == Op::kTrap; }
  // Conditional transfers have a not-taken continuation after the delay slot.
  bool is_conditional() const {
    return flow == Flow::kBranch || flow == Flow::kBranchLikely ||
           flow == Flow::kConditionalCall || flow == Flow::kConditionalCallLikely;
  }
  bool is_likely() const {
    return flow == Flow::kBranchLikely || flow == Flow::kConditionalCallLikely;
  }
  // Transfers that write a return address (the word after the delay slot).
  bool links() const {
    return flow == Flow::kCall || flow == Flow::kConditionalCall ||
           flow == Flow::kConditionalCallLikely || flow == Flow::kCallRegister;
  }
  bool has_direct_target() const {
    return is_transfer() && flow != Flow::kJumpRegister && flow != Flow::kCallRegister;
  }
};

// Decodes the word found at `address`. Never fails: words without a lowering
// come back as Op::kTrap with their reason.
Instruction decode(uint32_t address, uint32_t word);

// The disassembly the units print beside each instruction, e.g.
// "addiu v0, a0, 16" or "jal 0x08804100". Trapped words print as
// ".word 0x0000000D".
std::string disassemble(const Instruction& instruction);

// The conventional name of a general register ("zero", "at", ... "ra").
const char* register_name(uint32_t index);

// VFPU decoding (decoder_vfpu.cpp): the opcodes 0x12 (register transfers and
// condition branches), 0x18, 0x19, 0x1B, 0x34, 0x37, 0x3C, 0x3F, and the VFPU
// loads and stores. `i` holds address and word; the result is the lowered
// operation or the trap of the opcode's class.
Instruction decode_vfpu(Instruction i);
// The disassembly of a VFPU operation, e.g. "vadd.q C200, C000, C100".
std::string disassemble_vfpu(const Instruction& i);
// The published name of a VFPU register read with `size` (1..4), or of a
// matrix with side `size` when `matrix` is set: S000, C010, R103, M200, E200.
std::string vfpu_register_name(uint32_t reg, uint32_t size, bool matrix);
// True for the VFPU operations (everything from kMfv on).
inline bool is_vfpu(Op op) { return op >= Op::kMfv; }

// Building blocks of both decoders: the decoded word as operation `op`, or as
// a trap with `reason`.
inline Instruction with_op(Instruction i, Op op) {
  i.op = op;
  return i;
}
inline Instruction trap(Instruction i, const char* reason) {
  i.op = Op::kTrap;
  i.trap_reason = reason;
  return i;
}
// The trap reason of a word no decoder class knows.
inline constexpr const char* kUnknownTrap = "unknown not lowered yet";

}  // namespace unitgen
