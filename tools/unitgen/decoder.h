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

}  // namespace unitgen
