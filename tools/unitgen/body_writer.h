#pragma once

// The text of one unit body while it is being written, and the lowering
// entry points that fill it: integer, memory and FPU instructions (one file
// each) and transfers. Each instruction becomes one or two lines of C++ that
// carry its address and disassembly.
//
// Names the emitted code relies on (set up by the unit's prologue):
//   runtime  tervalo::Runtime*         ctx     tervalo::AllegrexContext&
//   view     tervalo::MemoryContext*   mem     const tervalo::MemoryContext (copy)
//   target   uint32_t (indirect jumps)  and the label indirect_jump;
//   r1..r31  uint32_t locals holding general registers (the register cache).
//
// The register cache. Inside a block, general registers live in the locals
// r1..r31: the first read in a block loads one from the context, writes go
// to the local only. Wherever the context must be exact (before a call of
// anything, a transfer, a trap, a slow memory access, and at every label)
// the writer flushes the written ones back ("ctx.gpr[4] = r4;"), and after
// anything that may change the context (a call, a label) it forgets what it
// loaded. With the cache off, every access names ctx.gpr[n] directly.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tools/unitgen/decoder.h"
#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/resume_points.h"

namespace unitgen {

// Trap sites written, by reason, over the whole program (manifest census).
using TrapCensus = std::map<std::string, uint32_t>;

class BodyWriter {
 public:
  BodyWriter(const GuestImage& image, const ProgramPlan& plan, const UnitPlan& unit,
             TrapCensus* census)
      : image_(image), plan_(plan), unit_(unit), census_(census) {}
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  const GuestImage& image() const { return image_; }
  const ProgramPlan& plan() const { return plan_; }
  const UnitPlan& unit() const { return unit_; }
  bool in_page(uint32_t address) const {
    return address >= unit_.page_start && address < unit_.page_start + kPageSize;
  }

  static std::string hex(uint32_t value);  // "0x0880A000u"

  // ---- the register cache ----
  // The value of a general register as an expression ("0u" for register 0),
  // loading it first when this block has not yet.
  std::string read(uint32_t index);
  // The name to assign a general register's new value to. REQUIRES: index != 0.
  std::string write(uint32_t index);
  // Writes every register changed since the last flush back to the context.
  void flush();
  // The statements flush() would write, for a cold branch; changes nothing.
  std::string flush_text() const;
  bool has_unflushed() const { return dirty_ != 0; }
  // Forgets every loaded value. REQUIRES: nothing unflushed.
  void forget();
  // Forgets one register after code that changed it in the context.
  void forget(uint32_t index) { loaded_ &= ~(1u << index); }
  struct CacheState {
    uint32_t loaded;
    uint32_t dirty;
  };
  CacheState cache_state() const { return {loaded_, dirty_}; }
  void restore(CacheState state) { loaded_ = state.loaded; dirty_ = state.dirty; }
  void set_register_cache(bool on) { cache_on_ = on; }
  // The declarations of the locals the body used, for its prologue.
  std::string local_declarations() const;

  // One statement with the instruction's address and disassembly beside it.
  void statement(const std::string& code, const Instruction& i);
  // A line of code without the instruction comment (inside blocks).
  void code(const std::string& text);
  // A comment-only line for an instruction that emits nothing.
  void no_code(const std::string& note, const Instruction& i);
  void open_block(const std::string& head, const Instruction& i);  // "{" or "if (...) {"
  void open(const std::string& head);  // a block without an instruction comment
  void close_block();

  // The label of an address in this page; marks it used.
  std::string label(uint32_t address);
  void place_label(uint32_t address);
  void place_case(uint16_t case_number, const ResumePoint& point);

  // The trap call and return at the place of `at` (the trapped instruction,
  // or the branch whose delay slot holds a transfer).
  void trap(uint32_t pc, uint32_t word, const char* reason, const Instruction& at);

  void mark_indirect_jump() { has_indirect_jump_ = true; }
  bool has_indirect_jump() const { return has_indirect_jump_; }

  // The body text with labels that nothing jumps to removed.
  std::string finish() const;

 private:
  void write_line(const std::string& code, const std::string& comment);

  const GuestImage& image_;
  const ProgramPlan& plan_;
  const UnitPlan& unit_;
  TrapCensus* census_;
  std::string text_;
  std::set<uint32_t> used_labels_;
  int depth_ = 1;
  bool has_indirect_jump_ = false;
  bool cache_on_ = true;
  uint32_t loaded_ = 0;  // bit n: rn holds gpr[n] in this block
  uint32_t dirty_ = 0;   // bit n: rn changed since the last flush
  uint32_t used_ = 0;    // bit n: rn appears somewhere in the body
};

// Integer, memory and FPU lowering. Each returns false when the instruction
// is not of its family. REQUIRES: not a transfer and not a trap.
bool lower_integer(const Instruction& i, BodyWriter& out);
bool lower_memory(const Instruction& i, BodyWriter& out);
bool lower_fpu(const Instruction& i, BodyWriter& out);

// Any non-transfer instruction: one of the three above, or the trap.
void lower_instruction(const Instruction& i, BodyWriter& out);

// A transfer at i.address with its delay-slot instruction `slot` (itself no
// transfer). Writes the condition, the link, the delay slot and the move of
// control. Returns true when the code falls through to i.address + 8, which
// the caller must then write next; otherwise control never falls out of the
// written code.
bool lower_transfer(const Instruction& i, const Instruction& slot, BodyWriter& out);

}  // namespace unitgen
