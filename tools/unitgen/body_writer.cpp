// Text handling of a unit body: indentation, the instruction comments, labels
// and the trap call.

#include "tools/unitgen/body_writer.h"

#include <cassert>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace unitgen {
namespace {

constexpr size_t kCommentColumn = 52;
constexpr char kLabelMarker = '\x01';  // a label line, kept only when jumped to

std::string address_text(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", address);
  return text;
}

// Both name helpers use one numbering for the two register files, the same as the bits of a
// RegisterSet: 0 to 31 are general registers, 32 to 63 FPU registers. Bit 37 gives ctx.fpr[5] here
// and f5 in local_name.
std::string context_name(uint32_t bit) {
  return bit < 32 ? "ctx.gpr[" + std::to_string(bit) + "]" : "ctx.fpr[" + std::to_string(bit - 32) + "]";
}

std::string local_name(uint32_t bit) {
  return bit < 32 ? "r" + std::to_string(bit) : "f" + std::to_string(bit - 32);
}

}  // namespace

// Returns the text of an operand and may first emit a line that loads its local, so it has to be
// called before the line that uses the result is written. A register already loaded, or written
// earlier, emits nothing and does not count as a first read.
std::string BodyWriter::read(uint32_t index) {
  if (index == 0) return "0u";
  if (!cache_on_) return context_name(index);
  const RegisterSet bit = gpr_bit(index);
  if ((loaded_ & bit) == 0) {
    code(local_name(index) + " = " + context_name(index) + ";");
    loaded_ |= bit;
    used_ |= bit;
    if (!barrier_) first_reads_ |= bit;
  }
  return local_name(index);
}

BodyWriter::Multiple BodyWriter::multiple_of(uint32_t index) const {
  return multiples_[index].known ? multiples_[index].multiple : Multiple{index, 1};
}

// A register that is a multiple of its own old value is not recorded, because that value is gone
// once it is written. Call this after write(index), which would erase the record again.
void BodyWriter::set_multiple(uint32_t index, Multiple multiple) {
  if (index == 0 || multiple.base == index || multiple.base == 0) return;
  multiples_[index] = {true, multiple};
}

void BodyWriter::forget_multiples() {
  multiples_.fill({});
  products_.fill({});
  bounds_.fill({});
  // Base 0 marks an empty slot in indexed_, so register 0 cannot be recorded as a base.
  indexed_.fill(0);
}

std::string BodyWriter::set_indexed(uint32_t index, uint32_t base) {
  indexed_[index & 31] = base;
  index_locals_ |= 1u << (index & 31);
  return index_local(index);
}

// An operand that is also the destination no longer holds the factor, so it is replaced by
// kNoOperand; with both gone nothing is recorded. As write_fpr clears the destination's product,
// this has to follow it.
void BodyWriter::set_fpr_product(uint32_t index, Product product) {
  index &= 31;
  if (product.a == index) product.a = kNoOperand;
  if (product.b == index) product.b = kNoOperand;
  if (product.a == kNoOperand && product.b == kNoOperand) return;
  products_[index] = {true, product};
}

void BodyWriter::forget_products_of(uint32_t index) {
  products_[index] = {};
  for (KnownProduct& known : products_) {
    if (known.known && (known.product.a == index || known.product.b == index)) known = {};
  }
}

// A new value breaks facts in two directions: those about the register itself, and those of other
// registers that are expressed through it. If r5 is known as 4 times r4, writing r4 must drop the
// record of r5 too.
void BodyWriter::forget_multiples_of(uint32_t index) {
  bounds_[index] = {};
  indexed_[index] = 0;
  for (uint32_t& base : indexed_) {
    if (base == index) base = 0;
  }
  multiples_[index] = {};
  for (KnownMultiple& known : multiples_) {
    if (known.known && known.multiple.base == index) known = {};
  }
}

// Marks the local as loaded so that later reads do not overwrite it with the older context value,
// and as dirty until a flush stores it. Fetch the operands with read first: after write(4),
// read(4) emits no load, and an instruction that uses register 4 as both source and destination
// would see an unfilled local.
std::string BodyWriter::write(uint32_t index) {
  assert(index != 0);
  forget_multiples_of(index);
  if (!cache_on_) return context_name(index);
  loaded_ |= gpr_bit(index);
  dirty_ |= gpr_bit(index);
  used_ |= gpr_bit(index);
  if (!barrier_) writes_ |= gpr_bit(index);
  return local_name(index);
}

std::string BodyWriter::read_fpr(uint32_t index) {
  const uint32_t slot = 32 + (index & 31);
  if (!cache_on_) return context_name(slot);
  const RegisterSet bit = fpr_bit(index & 31);
  if ((loaded_ & bit) == 0) {
    code(local_name(slot) + " = " + context_name(slot) + ";");
    loaded_ |= bit;
    used_ |= bit;
    if (!barrier_) first_reads_ |= bit;
  }
  return local_name(slot);
}

std::string BodyWriter::write_fpr(uint32_t index) {
  forget_products_of(index & 31);
  const uint32_t slot = 32 + (index & 31);
  if (!cache_on_) return context_name(slot);
  loaded_ |= fpr_bit(index & 31);
  dirty_ |= fpr_bit(index & 31);
  used_ |= fpr_bit(index & 31);
  if (!barrier_) writes_ |= fpr_bit(index & 31);
  return local_name(slot);
}

std::string BodyWriter::flush_text() const {
  std::string text;
  // Bit 0 is skipped here and in the loops below: general register 0 reads as the constant 0u and
  // has no local.
  for (uint32_t bit = 1; bit < 64; ++bit) {
    if ((dirty_ & (RegisterSet{1} << bit)) == 0) continue;
    if (!text.empty()) text += ' ';
    text += context_name(bit) + " = " + local_name(bit) + ";";
  }
  return text;
}

// Only the dirty marks are cleared. The locals stay loaded, since they and the context now agree.
void BodyWriter::flush() {
  if (dirty_ == 0) return;
  code(flush_text());
  dirty_ = 0;
}

// Needs a flush beforehand, because the next read reloads from the context and an unstored value
// would be lost. In a dry run it also raises the barrier: registers read from here on come from
// the context, so they are no longer needed at the block's entry.
void BodyWriter::forget() {
  assert(dirty_ == 0);
  loaded_ = 0;
  forget_multiples();
  barrier_ = dry_run_;
}

// used_ and index_locals_ grow while the body is written, so the declarations are complete only
// after the last line of the body.
std::string BodyWriter::local_declarations() const {
  std::string integers;
  std::string floats;
  for (uint32_t bit = 1; bit < 64; ++bit) {
    if ((used_ & (RegisterSet{1} << bit)) == 0) continue;
    std::string& names = bit < 32 ? integers : floats;
    names += names.empty() ? "" : ", ";
    names += local_name(bit) + " = 0";
  }
  std::string indices;
  for (uint32_t index = 1; index < 32; ++index) {
    if ((index_locals_ & (1u << index)) == 0) continue;
    indices += indices.empty() ? "" : ", ";
    indices += index_local(index) + " = 0";
  }
  std::string text;
  if (!integers.empty()) text += "  uint32_t " + integers + ";  // general registers\n";
  if (!indices.empty()) text += "  uint32_t " + indices + ";  // small indices added to a base\n";
  if (!floats.empty()) text += "  float " + floats + ";  // FPU registers\n";
  return text;
}

std::string BodyWriter::load_text(RegisterSet registers) const {
  std::string text;
  for (uint32_t bit = 1; bit < 64; ++bit) {
    if ((registers & (RegisterSet{1} << bit)) == 0) continue;
    if (!text.empty()) text += ' ';
    text += local_name(bit) + " = " + context_name(bit) + ";";
  }
  return text;
}

std::string BodyWriter::store_text(RegisterSet registers) const {
  std::string text;
  for (uint32_t bit = 1; bit < 64; ++bit) {
    if ((registers & (RegisterSet{1} << bit)) == 0) continue;
    if (!text.empty()) text += ' ';
    text += context_name(bit) + " = " + local_name(bit) + ";";
  }
  return text;
}

// An empty state means that the label expects every register in the context, so a jump to it has
// to store all dirty locals.
BodyWriter::LabelState BodyWriter::label_state(uint32_t address) const {
  if (!cache_on_ || dry_run_ || label_states_ == nullptr) return {};
  // A hook may look at anything: its site keeps nothing in locals.
  if (hooks_ != nullptr && hooks_->count(address) != 0) return {};
  const auto found = label_states_->find(address);
  return found == label_states_->end() ? LabelState{} : found->second;
}

// Returns the statements that turn the present cache state into the one the label expects, without
// changing loaded_ or dirty_, so the path that does not jump can go on with them. Example: r4 and
// r5 are loaded and dirty, and the label wants r4 and r6 loaded with r4 dirty. The text is then
// "ctx.gpr[5] = r5; r6 = ctx.gpr[6];". In a dry run it only notes the successor.
std::string BodyWriter::prepare_jump(uint32_t address) {
  if (dry_run_) {
    if (!barrier_) successors_.insert(address);
    return "";
  }
  const LabelState state = label_state(address);
  // A jump from close by (inside a loop, as a rule) may bring any register
  // unflushed; one from further away (a tail jump into a function) only
  // registers the label keeps loaded anyway.
  const uint32_t distance = last_address_ > address ? last_address_ - address : address - last_address_;
  incoming_dirty_[address] |= distance < kNearJump ? dirty_ : dirty_ & state.loaded;
  used_ |= state.loaded;
  std::string text = store_text(dirty_ & ~state.dirty);
  const std::string loads = load_text(state.loaded & ~loaded_);
  if (!text.empty() && !loads.empty()) text += ' ';
  return text + loads;
}

// Lowers from one label until the next label, a trap, the page end or a transfer after which
// lower_transfer reports no continuation. The text is thrown away; what counts are the register
// sets and successors gathered on the way.
void BodyWriter::dry_run_block(uint32_t address) {
  const uint32_t page_end = unit_.page_start + kPageSize;
  for (uint32_t at = address; at < page_end;) {
    if (at != address && local_case(at) != 0) {
      if (!barrier_) successors_.insert(at);  // runs on into the next label
      return;
    }
    const Instruction i = decode(at, image_.word(at));
    if (!i.is_transfer()) {
      lower_instruction(i, *this);
      if (i.is_trap()) return;
      at += 4;
      continue;
    }
    const Instruction slot = decode(at + 4, image_.word(at + 4));
    if (slot.is_transfer() || !lower_transfer(i, slot, *this)) return;
    // The delay slot was handed to lower_transfer together with the transfer, so both words are
    // passed over.
    at += 8;
  }
}

// Works out which registers are worth keeping loaded at each label, by a backward liveness
// calculation over dry runs of the blocks. If block A writes r4 and continues at B, which first
// reads r4 and r5, then r5 is live into A through B, but r4 is not. Only the loaded sets are
// filled in.
BodyWriter::LabelStates BodyWriter::compute_loaded_sets() {
  struct Block {
    RegisterSet reads;
    RegisterSet writes;
    std::set<uint32_t> successors;
  };
  std::map<uint32_t, Block> blocks;
  for (const ResumePoint& point : unit_.resume_points) {
    BodyWriter dry(image_, plan_, unit_, nullptr, kind_, nullptr);
    dry.dry_run_ = true;
    dry.dry_run_block(point.address);
    blocks[point.address] = {dry.first_reads_, dry.writes_, dry.successors_};
  }
  // Live into a block: what it reads first, and what is live into a block
  // it continues at and it does not write on the way.
  std::map<uint32_t, RegisterSet> live;
  for (const auto& [address, block] : blocks) live[address] = block.reads;
  // Repeats until a full pass changes nothing, which loops between blocks require. It ends because
  // the sets only grow and hold at most 64 bits.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [address, block] : blocks) {
      RegisterSet in = block.reads;
      for (uint32_t successor : block.successors) {
        const auto found = live.find(successor);
        // A successor that is not one of the unit's resume points has no entry in the map and adds
        // nothing.
        if (found != live.end()) in |= found->second & ~block.writes;
      }
      if ((in & ~live[address]) != 0) {
        live[address] |= in;
        changed = true;
      }
    }
  }
  LabelStates states;
  for (const auto& [address, registers] : live) states[address].loaded = registers;
  return states;
}

std::string BodyWriter::hex(uint32_t value) { return address_text(value) + "u"; }

// Code shorter than the comment column is padded to it, longer code gets a single space. Each line
// starts with at least two blanks, so it cannot be mistaken for a label marker line.
void BodyWriter::write_line(const std::string& code, const std::string& comment) {
  std::string line(static_cast<size_t>(depth_) * 2 + 2, ' ');
  line += code;
  if (!comment.empty()) {
    if (line.size() < kCommentColumn) line.resize(kCommentColumn, ' ');
    else line += ' ';
    line += "// " + comment;
  }
  text_ += line;
  text_ += '\n';
}

void BodyWriter::statement(const std::string& code, const Instruction& i) {
  // prepare_jump measures the distance of a jump from this address.
  last_address_ = i.address;
  write_line(code, address_text(i.address) + "  " + disassemble(i));
}

void BodyWriter::code(const std::string& text) { write_line(text, ""); }

void BodyWriter::no_code(const std::string& note, const Instruction& i) {
  last_address_ = i.address;
  write_line("", address_text(i.address) + "  " + disassemble(i) + ": " + note);
}

void BodyWriter::open_block(const std::string& head, const Instruction& i) {
  statement(head.empty() ? "{" : head + " {", i);
  ++depth_;
}

void BodyWriter::open(const std::string& head) {
  code(head + " {");
  ++depth_;
}

void BodyWriter::close_block() {
  --depth_;
  code("}");
}

// Every goto has to take its label name from here, since finish drops the labels that were not
// asked for.
std::string BodyWriter::label(uint32_t address) {
  used_labels_.insert(address);
  char text[16];
  std::snprintf(text, sizeof text, "L_%08X", address);
  return text;
}

// The cache state is saved before the block opens, so that the second copy can start from exactly
// what the first one started from.
void BodyWriter::open_checked_run(const CheckedRun& run, const std::string& test) {
  assert(can_open_checked_run());
  run_ = run;
  run_open_ = true;
  run_entry_ = {loaded_, dirty_, multiples_, products_, bounds_, indexed_};
  open("if (" + test + ") [[likely]]");
}

// Called after each lowered instruction, but acts only on the last one of an open run. For a run
// from 0x100 to 0x108, the instructions in the if block are already written when 0x108 arrives;
// the else block then lowers 0x100, 0x104 and 0x108 once more.
void BodyWriter::after_instruction(uint32_t address) {
  if (!run_open_ || address != run_.end) return;
  const SavedCache exit{loaded_, dirty_, multiples_, products_, bounds_, indexed_};
  // Has to be cleared before the second copy: lowering its last instruction calls this method
  // again with the same address, which must then do nothing.
  run_open_ = false;
  close_block();
  open("else");
  loaded_ = run_entry_.loaded;
  dirty_ = run_entry_.dirty;
  multiples_ = run_entry_.multiples;
  products_ = run_entry_.products;
  bounds_ = run_entry_.bounds;
  indexed_ = run_entry_.indexed;
  run_checked_copy_ = true;
  for (uint32_t at = run_.start; at <= run_.end; at += 4) lower_instruction(decode(at, image_.word(at)), *this);
  run_checked_copy_ = false;
  close_block();
  // Both copies lower the same instructions from the same cache state.
  if (loaded_ != exit.loaded || dirty_ != exit.dirty) {
    throw std::logic_error("unitgen: the copies of a checked run differ at " + address_text(address));
  }
}

void BodyWriter::place_label(uint32_t address) {
  // Runs end before every resume point, so nothing jumps into one.
  if (run_open_ || run_checked_copy_) {
    throw std::logic_error("unitgen: a label inside a checked run at " + address_text(address));
  }
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  text_ += kLabelMarker;
  text_ += text;
  text_ += '\n';
}

void BodyWriter::place_case(uint16_t case_number, const ResumePoint& point) {
  text_ += "  case " + std::to_string(case_number) + ":  // " + address_text(point.address) +
           ", " + describe(point) + "\n";
  const LabelState state = label_state(point.address);
  // The loads stand between the case and its label: entry through the switch finds the values in
  // the context, while a goto has already prepared its locals and must skip them.
  if (state.loaded != 0) code(load_text(state.loaded));
  place_label(point.address);
  forget_multiples();  // control also arrives from elsewhere
  loaded_ = state.loaded;
  dirty_ = state.dirty;
  used_ |= state.loaded;
  if (hooks_ == nullptr) return;
  const auto hook = hooks_->find(point.address);
  if (hook == hooks_->end()) return;
  // The context is exact at a hook site: its label keeps nothing in locals.
  write_line("::" + hook->second + "(*runtime, ctx);", "hook site");
}

void BodyWriter::run_into(uint32_t address) {
  const std::string preparation = prepare_jump(address);
  if (!preparation.empty()) code(preparation);
  // Falling into a case that starts with loads would replace a dirty local with the older value in
  // the context, hence the goto past them.
  if (label_state(address).loaded != 0) {
    code("goto " + label(address) + ";");  // past the loads of the switch's entry
  } else {
    code("[[fallthrough]];");
  }
}

// Returns 0 when the address has no case in this body. Outside a page unit the number is the
// position in resume_points counted from 1, so the third point gets 3.
uint16_t BodyWriter::local_case(uint32_t address) const {
  if (!in_page(address)) return 0;
  if (kind_ == BodyKind::kPageUnit) return plan_.case_of(address);
  const std::vector<ResumePoint>& points = unit_.resume_points;
  for (size_t k = 0; k < points.size(); ++k) {
    if (points[k].address == address) return static_cast<uint16_t>(k + 1);
  }
  return 0;
}

void BodyWriter::trap(uint32_t pc, uint32_t word, const char* reason, const Instruction& at) {
  if (census_ != nullptr) ++(*census_)[reason];
  // The dirty locals are stored first, so the context holds the current register values when the
  // trap call receives it and when the function returns.
  flush();
  write_line("trap_unsupported(*runtime, " + hex(pc) + ", " + hex(word) + ", \"" + reason + "\");",
             address_text(at.address) + "  " + disassemble(at));
  code("return 0;");
}

// Resolves the label markers only at the end, because a label may be the target of a jump written
// after it. Markers nobody asked for vanish, the others become L_ lines.
std::string BodyWriter::finish() const {
  std::istringstream in(text_);
  std::string result;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == kLabelMarker) {
      const uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(1), nullptr, 16));
      if (used_labels_.count(address) == 0) continue;
      result += "  L_" + line.substr(1) + ":\n";
      continue;
    }
    result += line;
    result += '\n';
  }
  return result;
}

// Each family returns whether it took the instruction, and the first that does ends the search.
// after_instruction has to follow the lowering, as it may close a checked run behind the
// instruction.
void lower_instruction(const Instruction& i, BodyWriter& out) {
  if (i.is_trap()) {
    out.trap(i.address, i.word, i.trap_reason, i);
    return;
  }
  if (lower_integer(i, out) || lower_memory(i, out) || lower_fpu(i, out) || lower_vfpu(i, out)) {
    out.after_instruction(i.address);
    return;
  }
  // Every decoded operation belongs to one of the families above.
  out.trap(i.address, i.word, "unknown not lowered yet", i);
}

}  // namespace unitgen
