#pragma once

// The text of one unit body while it is being written, and the lowering
// entry points that fill it: integer, memory and FPU instructions (one file
// each) and transfers. Each instruction becomes one or two lines of C++ that
// carry its address and disassembly.
//
// Names the emitted code relies on (set up by the unit's prologue):
//   runtime  tervalo::Runtime*         ctx     tervalo::AllegrexContext&
//   view     tervalo::MemoryContext*   mem     const tervalo::MemoryContext (copy)
//   ram_origin (ram_base moved down by the RAM's start), limit8, limit16,
//            limit32: mem's fields as plain locals, for the inline RAM fast
//            path of loads; store_end8, store_end16,
//            store_end32 the same for stores, 0 under the write watch
//   target   uint32_t (indirect jumps)  and the label indirect_jump;
//   r1..r31  uint32_t locals holding general registers, f0..f31 float
//            locals holding FPU registers (the register cache).
//
// The register cache. General and FPU registers live in the locals: the
// first read loads one from the context, writes go to the local only.
// Wherever the context must be exact (before a call of anything, a
// transfer, a trap, a slow memory access) the writer flushes the written
// ones back ("ctx.gpr[4] = r4;"), and after anything that may change the
// context (a call) it forgets what it loaded.
//
// Labels keep the cache. Every resume point has a label state: the
// registers loaded there (those live into its block, found by a dry run of
// each block's lowering and a liveness pass over the body's labels, and
// those that arrive unflushed on a jump from close by, as in a loop) and,
// among them, the ones that may be unflushed (those that arrive unflushed
// on some jump, found by writing the body again until nothing changes). The
// switch enters a case through loads of the loaded set placed between the
// case label and the jump label; every jump or fall-through into the label
// first flushes what the label does not keep unflushed and loads what it
// lacks, then jumps past those loads. So a loop keeps its registers in
// locals across its back edge. With the cache off, every access names
// ctx.gpr[n] or ctx.fpr[n] directly.

#include <array>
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

// Hook sites of a program: guest address -> the C++ function called there.
using HookMap = std::map<uint32_t, std::string>;

// What kind of body is written. A page unit covers its page with the
// resume points discovery found; a callback-entry unit covers the listed
// entries of one page only and leaves through the runtime by address for
// every target that is none of them.
enum class BodyKind : uint8_t { kPageUnit, kCallbackUnit };

class BodyWriter {
 public:
  // `unit` holds the page and the resume points of the body (for a callback
  // unit: its own entries). `hooks` may be null.
  BodyWriter(const GuestImage& image, const ProgramPlan& plan, const UnitPlan& unit,
             TrapCensus* census, BodyKind kind = BodyKind::kPageUnit,
             const HookMap* hooks = nullptr)
      : image_(image), plan_(plan), unit_(unit), census_(census), kind_(kind), hooks_(hooks) {}
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  const GuestImage& image() const { return image_; }
  const ProgramPlan& plan() const { return plan_; }
  const UnitPlan& unit() const { return unit_; }
  bool callback_unit() const { return kind_ == BodyKind::kCallbackUnit; }
  const HookMap* hooks() const { return hooks_; }
  bool in_page(uint32_t address) const {
    return address >= unit_.page_start && address < unit_.page_start + kPageSize;
  }
  // The case number of `address` in this body, or 0 when it is none of the
  // body's resume points (a host jump can reach exactly the non-zero ones).
  uint16_t local_case(uint32_t address) const;

  static std::string hex(uint32_t value);  // "0x0880A000u"

  // ---- the register cache ----
  // Register sets: bit n for general register n, bit 32 + n for FPU
  // register n.
  using RegisterSet = uint64_t;
  static constexpr RegisterSet gpr_bit(uint32_t index) { return RegisterSet{1} << index; }
  static constexpr RegisterSet fpr_bit(uint32_t index) { return RegisterSet{1} << (32 + index); }
  // The value of a general register as an expression ("0u" for register 0),
  // loading it first when it is not loaded.
  std::string read(uint32_t index);
  // The name to assign a general register's new value to. REQUIRES: index != 0.
  std::string write(uint32_t index);
  // The same for an FPU register, as a float.
  std::string read_fpr(uint32_t index);
  std::string write_fpr(uint32_t index);
  // Writes every register changed since the last flush back to the context.
  void flush();
  // The statements flush() would write, for a cold branch; changes nothing.
  std::string flush_text() const;
  // The statements that load `registers` from the context into their
  // locals, for a cold branch after code that may have changed them; changes
  // nothing.
  std::string load_text(RegisterSet registers) const;
  bool has_unflushed() const { return dirty_ != 0; }
  // Forgets every loaded value. REQUIRES: nothing unflushed.
  void forget();
  // Forgets one general register after code that changed it in the context.
  void forget(uint32_t index) {
    loaded_ &= ~gpr_bit(index);
    forget_multiples_of(index);
  }
  struct CacheState {
    RegisterSet loaded;
    RegisterSet dirty;
  };
  CacheState cache_state() const { return {loaded_, dirty_}; }
  void restore(CacheState state) {
    loaded_ = state.loaded;
    dirty_ = state.dirty;
    forget_multiples();
  }
  void set_register_cache(bool on) { cache_on_ = on; }
  bool register_cache() const { return cache_on_; }
  // Registers that arrive in their locals, not yet in the context (a
  // function body's arguments): loaded and unflushed from here on.
  void take_arguments(RegisterSet registers) {
    loaded_ |= registers;
    dirty_ |= registers;
    used_ |= registers;
  }

  // ---- multiples ----
  // The guest compiler writes a multiply by a constant as a chain of
  // shifts, adds and subtracts. The writer follows such chains: a general
  // register may be known to hold `factor` times the value that register
  // `base` holds now (modulo 2^32), so the chain's registers can be written
  // as one host multiply each (the host compiler drops the dead ones). A
  // write to the base forgets what was known from it; labels, transfers
  // and every change of the cache state forget everything.
  struct Multiple {
    uint32_t base;
    uint32_t factor;
  };
  // What is known of general register `index`: a recorded multiple, else
  // the register itself once.
  Multiple multiple_of(uint32_t index) const;
  // Whether `index` holds a recorded multiple of another register.
  bool is_multiple(uint32_t index) const { return multiples_[index].known; }
  // Records the value just written to `index`. Ignored when the base is
  // `index` itself (its old value is gone) or register 0.
  void set_multiple(uint32_t index, Multiple multiple);
  void forget_multiples();

  // ---- FPU products ----
  // An FPU register may be known to hold the MUL.S product of FPU registers
  // that still hold the values they had then; an operand that was the
  // product's own register is kNoOperand (its value is gone). A write to any
  // of them forgets it; so does everything that forgets the multiples, which
  // code that changes an FPU register other than through write_fpr (a call,
  // a reload) must therefore do.
  static constexpr uint32_t kNoOperand = 32;
  struct Product {
    uint32_t a;
    uint32_t b;
  };
  // The product recorded for FPU register `index`, or nullptr.
  const Product* fpr_product(uint32_t index) const {
    return products_[index & 31].known ? &products_[index & 31].product : nullptr;
  }
  // Records the product just written to `index`.
  void set_fpr_product(uint32_t index, Product product);
  // ---- indexed addresses ----
  // A general register may be known to hold at most some value (the result
  // of ANDI, LBU, ...), and a register written by ADDU of such a small index
  // and another register `base` is known as base + the index, the index
  // kept in the local ixN (N the register). An access off it in RAM cannot
  // have wrapped around, so its host address is base's place plus the
  // index, which the host compiler computes in the access itself. A write
  // to the register or to the base forgets this, as do labels and
  // transfers.
  static constexpr uint32_t kMostIndex = 0x7FFF;
  void set_bound(uint32_t index, uint32_t most) {
    if (index != 0) bounds_[index] = {true, most};
  }
  // The largest value general register `index` may hold (register 0: 0).
  uint32_t bound(uint32_t index) const {
    if (index == 0) return 0;
    return bounds_[index].known ? bounds_[index].most : 0xFFFFFFFFu;
  }
  // Records that `index` was just written as `base` + ix<index>; returns
  // the index local's name.
  std::string set_indexed(uint32_t index, uint32_t base);
  // The base register `index` is known to be indexed off, or 0.
  uint32_t indexed_base(uint32_t index) const { return indexed_[index & 31]; }
  static std::string index_local(uint32_t index) { return "ix" + std::to_string(index & 31); }

  // ---- checked runs ----
  // A straight run of code (no label, no transfer) whose RAM accesses off
  // some base registers are checked at once: the body tests that every one
  // of them is in RAM before the run and then writes the run twice, once
  // with those accesses unchecked and once, for when the test fails, with
  // each access checked on its own (so the first one outside RAM still
  // fails first, with the context it has there). `last[n]` is the address
  // of the last access off register n the test covers (0: none).
  struct CheckedRun {
    uint32_t start = 0;  // the first instruction of the run
    uint32_t end = 0;    // its last instruction
    std::array<uint32_t, 32> last{};
  };
  // Opens the unchecked copy under `test`. The caller lowers the
  // instruction at run.start next; lower_instruction writes the checked copy
  // after the instruction at run.end. REQUIRES: can_open_checked_run().
  void open_checked_run(const CheckedRun& run, const std::string& test);
  bool can_open_checked_run() const { return !run_open_ && !run_checked_copy_; }
  // Whether the access off `base` at `address` is one the open run's test
  // covered (in its unchecked copy).
  bool run_covers(uint32_t base, uint32_t address) const {
    return run_open_ && address >= run_.start && address <= run_.last[base & 31];
  }
  // Called after each instruction: after the last one of an open run,
  // closes its unchecked copy and writes the checked one.
  void after_instruction(uint32_t address);

  // The declarations of the locals the body used, for its prologue.
  std::string local_declarations() const;
  // Forgets everything, flushed or not: the code after this point is
  // unreachable.
  void abandon() {
    loaded_ = 0;
    dirty_ = 0;
    forget_multiples();
  }

  // ---- label states ----
  struct LabelState {
    RegisterSet loaded = 0;
    RegisterSet dirty = 0;  // a subset of loaded
    bool operator==(const LabelState&) const = default;
  };
  using LabelStates = std::map<uint32_t, LabelState>;
  // The states this pass uses (null: nothing loaded anywhere).
  void set_label_states(const LabelStates* states) { label_states_ = states; }
  LabelState label_state(uint32_t address) const;
  // The statements that make the cache fit the label of `address` before a
  // jump there: flushes of what it does not keep unflushed, loads of what it
  // lacks. Changes no cache state (the jump leaves); notes what arrives
  // unflushed, for the next pass's states.
  std::string prepare_jump(uint32_t address);
  // What arrived unflushed at each label in this pass.
  const std::map<uint32_t, RegisterSet>& incoming_dirty() const { return incoming_dirty_; }
  // The loaded set of every resume point of the unit: the registers live
  // into its block. REQUIRES: the register cache on.
  LabelStates compute_loaded_sets();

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
  // The case label of a resume point, the loads of its label's registers,
  // its jump label, and the call of its hook when it is a hook site. The
  // cache is then in the label's state.
  void place_case(uint16_t case_number, const ResumePoint& point);
  // Control running on into the resume point at `address`: the jump's
  // preparation and a jump past the case's loads (or a fall-through when
  // there are none).
  void run_into(uint32_t address);

  // The trap call and return at the place of `at` (the trapped instruction,
  // or the branch whose delay slot holds a transfer).
  void trap(uint32_t pc, uint32_t word, const char* reason, const Instruction& at);

  // The function copies (see function_writer.h) that the written code calls.
  void note_copied_callee(uint32_t address) { copied_callees_.insert(address); }
  const std::set<uint32_t>& copied_callees() const { return copied_callees_; }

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
  BodyKind kind_;
  const HookMap* hooks_;
  std::string text_;
  std::set<uint32_t> used_labels_;
  int depth_ = 1;
  bool has_indirect_jump_ = false;
  std::set<uint32_t> copied_callees_;
  // Forgets what `index` is a multiple of and what is a multiple of it.
  void forget_multiples_of(uint32_t index);
  struct KnownMultiple {
    bool known = false;
    Multiple multiple{0, 0};
  };
  std::array<KnownMultiple, 32> multiples_{};
  struct KnownProduct {
    bool known = false;
    Product product{0, 0};
  };
  std::array<KnownProduct, 32> products_{};
  void forget_products_of(uint32_t index);
  struct Bound {
    bool known = false;
    uint32_t most = 0;
  };
  std::array<Bound, 32> bounds_{};
  std::array<uint32_t, 32> indexed_{};  // the base register, 0: none
  uint32_t index_locals_ = 0;           // the ixN locals the body uses
  CheckedRun run_;
  bool run_open_ = false;          // writing a run's unchecked copy
  bool run_checked_copy_ = false;  // writing a run's checked copy
  struct SavedCache {
    RegisterSet loaded;
    RegisterSet dirty;
    std::array<KnownMultiple, 32> multiples;
    std::array<KnownProduct, 32> products;
    std::array<Bound, 32> bounds;
    std::array<uint32_t, 32> indexed;
  };
  SavedCache run_entry_{};

  std::string store_text(RegisterSet registers) const;
  // Dry run of the block at `address`: its first reads, writes and the
  // labels it continues at with the cache intact.
  void dry_run_block(uint32_t address);

  bool cache_on_ = true;
  RegisterSet loaded_ = 0;      // the local holds the register's value
  RegisterSet dirty_ = 0;       // the local changed since the last flush
  RegisterSet used_ = 0;        // the local appears somewhere in the body
  const LabelStates* label_states_ = nullptr;
  std::map<uint32_t, RegisterSet> incoming_dirty_;
  uint32_t last_address_ = 0;  // the instruction written last
  static constexpr uint32_t kNearJump = 0x400;
  // Dry runs (finding what a block reads first, writes and continues at):
  bool dry_run_ = false;
  bool barrier_ = false;          // a call forgot the cache: nothing below counts
  RegisterSet first_reads_ = 0;   // registers a read had to load
  RegisterSet writes_ = 0;
  std::set<uint32_t> successors_;
};

// Integer, memory, FPU and VFPU lowering. Each returns false when the instruction
// is not of its family. REQUIRES: not a transfer and not a trap.
bool lower_integer(const Instruction& i, BodyWriter& out);
bool lower_memory(const Instruction& i, BodyWriter& out);
bool lower_fpu(const Instruction& i, BodyWriter& out);
bool lower_vfpu(const Instruction& i, BodyWriter& out);

// Any non-transfer instruction: one of the four above, or the trap.
void lower_instruction(const Instruction& i, BodyWriter& out);

// A base register's expression plus a signed offset: "r29 - 8u".
std::string offset_text(const std::string& base, int32_t offset);

// The condition of a branch as an expression, its operands read (loaded)
// first.
std::string branch_condition(const Instruction& i, BodyWriter& out);

// A transfer at i.address with its delay-slot instruction `slot` (itself no
// transfer). Writes the condition, the link, the delay slot and the move of
// control. Returns true when the code falls through to i.address + 8, which
// the caller must then write next; otherwise control never falls out of the
// written code.
bool lower_transfer(const Instruction& i, const Instruction& slot, BodyWriter& out);

}  // namespace unitgen
