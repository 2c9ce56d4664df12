// Early returns: finding a function's way to its return that calls nothing,
// and writing the entry that tries it (see early_return.h).

#include "tools/unitgen/early_return.h"

#include <array>
#include <cstdlib>

#include "tools/unitgen/function_writer.h"
#include "tools/unitgen/unit_writer.h"

namespace unitgen {
namespace {

// Longer ways gain little against the frame they save.
constexpr uint32_t kMostWayWords = 24;
constexpr int kMostWayBranches = 4;

// Integer instructions that change nothing but their destination register
// (no trap, no hi/lo, no context).
bool plain(Op op) {
  switch (op) {
    case Op::kSll: case Op::kSrl: case Op::kRotr: case Op::kSra: case Op::kSllv: case Op::kSrlv:
    case Op::kRotrv: case Op::kSrav: case Op::kMovz: case Op::kMovn: case Op::kClz: case Op::kClo:
    case Op::kAddu: case Op::kSubu: case Op::kAnd: case Op::kOr: case Op::kXor: case Op::kNor:
    case Op::kSlt: case Op::kSltu: case Op::kMax: case Op::kMin: case Op::kAddiu: case Op::kSlti:
    case Op::kSltiu: case Op::kAndi: case Op::kOri: case Op::kXori: case Op::kLui: case Op::kExt:
    case Op::kIns: case Op::kSeb: case Op::kSeh: case Op::kWsbh: case Op::kWsbw: case Op::kBitrev:
      return true;
    default: return false;
  }
}

// The register a plain instruction or a load writes.
uint32_t destination(const Instruction& i) {
  switch (i.op) {
    case Op::kAddiu: case Op::kSlti: case Op::kSltiu: case Op::kAndi: case Op::kOri: case Op::kXori:
    case Op::kLui: case Op::kExt: case Op::kIns: case Op::kLw:
      return i.rt();
    default: return i.rd();
  }
}

// Branches whose condition reads general registers only.
bool integer_branch(Op op) {
  switch (op) {
    case Op::kBeq: case Op::kBne: case Op::kBlez: case Op::kBgtz: case Op::kBltz: case Op::kBgez:
    case Op::kBeql: case Op::kBnel: case Op::kBlezl: case Op::kBgtzl: case Op::kBltzl: case Op::kBgezl:
      return true;
    default: return false;
  }
}

enum class StepKind : uint8_t { kPlain, kLoad, kStore, kBranch, kReturn };

struct Step {
  uint32_t address;
  StepKind kind;
  bool taken = false;  // kBranch: the way's direction
  int stored = -1;     // kLoad: the store whose value it reads, -1 for memory
};

// A store held back: off `base` while it had been written `version` times.
struct HeldStore {
  uint32_t base;
  uint32_t version;
  int32_t offset;
};

struct Way {
  std::vector<Step> steps;
  std::array<uint32_t, 32> versions{};  // writes of each register so far
  std::vector<HeldStore> stores;
  uint32_t words = 0;
  int branches = 0;
};

// Where a word load off `base` + `offset` takes its value on the way: the
// index of the store it reads back, -1 when it reads memory (every held
// store is off the same base value at least a word away), -2 when a held
// store may overlap it otherwise.
int stored_source(const Way& way, uint32_t base, int32_t offset) {
  for (size_t k = way.stores.size(); k-- > 0;) {
    const HeldStore& store = way.stores[k];
    if (store.base != base || store.version != way.versions[base]) return -2;
    if (store.offset == offset) return static_cast<int>(k);
    if (std::abs(store.offset - offset) < 4) return -2;
  }
  return -1;
}

// Adds the non-transfer `i` to the way; false when the way cannot take it.
bool take(const Instruction& i, Way& way) {
  ++way.words;
  if (i.op == Op::kSw && i.rs() != 0) {
    way.steps.push_back({i.address, StepKind::kStore});
    way.stores.push_back({i.rs(), way.versions[i.rs()], i.simm()});
    return true;
  }
  if (i.op == Op::kLw && i.rs() != 0) {
    const int source = stored_source(way, i.rs(), i.simm());
    if (source == -2) return false;
    way.steps.push_back({i.address, StepKind::kLoad, false, source});
    ++way.versions[i.rt()];
    return true;
  }
  if (!plain(i.op)) return false;
  way.steps.push_back({i.address, StepKind::kPlain});
  ++way.versions[destination(i)];
  return true;
}

// Follows the function from `at` to its return at `jump`; on success the
// way is in *found. Branches try their taken side first.
bool follow(const GuestImage& image, const HookMap& hooks, uint32_t at, uint32_t jump, Way way, Way* found) {
  while (way.words < kMostWayWords && at <= jump) {
    if (hooks.count(at) != 0) return false;
    const Instruction i = decode(at, image.word(at));
    if (i.is_trap()) return false;
    if (!i.is_transfer()) {
      if (!take(i, way)) return false;
      at += 4;
      continue;
    }
    if (hooks.count(at + 4) != 0) return false;
    const Instruction slot = decode(at + 4, image.word(at + 4));
    if (slot.is_transfer() || slot.is_trap()) return false;
    ++way.words;
    if (i.op == Op::kJr) {
      way.steps.push_back({at, StepKind::kReturn});
      if (!take(slot, way)) return false;
      *found = std::move(way);
      return true;
    }
    if (!i.has_direct_target() || i.target <= at + 4 || i.target > jump) return false;
    if (i.flow == Flow::kJump) {
      if (!take(slot, way)) return false;
      at = i.target;
      continue;
    }
    if ((i.flow != Flow::kBranch && i.flow != Flow::kBranchLikely) || !integer_branch(i.op) ||
        ++way.branches > kMostWayBranches) {
      return false;
    }
    Way taken = way;
    taken.steps.push_back({at, StepKind::kBranch, true});
    if (take(slot, taken) && follow(image, hooks, i.target, jump, std::move(taken), found)) return true;
    way.steps.push_back({at, StepKind::kBranch, false});
    if (!i.is_likely() && !take(slot, way)) return false;
    at += 8;
  }
  return false;
}

bool calls(const GuestImage& image, uint32_t address, uint32_t jump) {
  for (uint32_t at = address; at < jump; at += 4) {
    if (decode(at, image.word(at)).links()) return true;
  }
  return false;
}

}  // namespace

std::string early_return_text(const GuestImage& image, const ProgramPlan& plan, const UnitPlan& unit,
                              const HookMap& hooks, uint32_t address, uint32_t jump,
                              const std::vector<uint32_t>& arguments, const std::string& entry_name,
                              const std::string& full_name) {
  // A function that calls nothing needs no frame for its calls.
  if (!calls(image, address, jump)) return "";
  Way way;
  if (!follow(image, hooks, address, jump, Way{}, &way)) return "";

  BodyWriter out(image, plan, unit, nullptr, BodyKind::kPageUnit, &hooks);
  BodyWriter::RegisterSet argument_bits = 0;
  for (uint32_t index : arguments) argument_bits |= BodyWriter::gpr_bit(index);
  out.take_arguments(argument_bits);
  std::string in_arguments;
  for (uint32_t index : arguments) in_arguments += ", in_r" + std::to_string(index);
  const std::string give_up = "return " + full_name + "(runtime, context, view" + in_arguments + ");";
  size_t held = 0;
  for (const Step& step : way.steps) {
    const Instruction i = decode(step.address, image.word(step.address));
    switch (step.kind) {
      case StepKind::kPlain:
        if (!lower_integer(i, out)) return "";
        break;
      case StepKind::kLoad: {
        std::string value = "stored_value_" + std::to_string(step.stored);
        if (step.stored < 0) {
          const std::string base = out.read(i.rs());
          out.code("if (!in_ram(" + offset_text(base, i.simm()) + ", kFastLimit32)) " + give_up);
          value = "host_read32(ram_at(ram_origin, " + base + ", " + std::to_string(i.simm()) + "))";
        }
        if (i.rt() == 0) {
          out.no_code("loads into zero, no effect", i);
        } else {
          out.statement(out.write(i.rt()) + " = " + value + ";", i);
        }
        break;
      }
      case StepKind::kStore: {
        const std::string k = std::to_string(held++);
        const std::string where = offset_text(out.read(i.rs()), i.simm());
        out.statement("const uint32_t stored_address_" + k + " = " + where + ", stored_value_" + k + " = " +
                          out.read(i.rt()) + ";",
                      i);
        break;
      }
      case StepKind::kBranch: {
        const std::string condition = branch_condition(i, out);
        out.statement((step.taken ? "if (!(" + condition + ")) " : "if (" + condition + ") ") + give_up, i);
        break;
      }
      case StepKind::kReturn: out.statement("target = " + out.read(i.rs()) + ";", i); break;
    }
  }
  if (held > 0) {
    std::string test;
    for (size_t k = 0; k < held; ++k) {
      test += (k == 0 ? "" : " || ") + std::string("!in_ram_below(stored_address_") + std::to_string(k) +
              ", store_end32)";
    }
    out.code("if (" + test + ") " + give_up);
    for (size_t k = 0; k < held; ++k) {
      const std::string n = std::to_string(k);
      out.code("host_write32(ram_at(ram_origin, stored_address_" + n + "), stored_value_" + n + ");");
    }
  }
  out.flush();

  std::string text = "// The way from " + BodyWriter::hex(address) + " to its return that calls nothing, else " +
                     full_name + ".\n";
  text += "uint64_t " + entry_name + "([[maybe_unused]] " + std::string(kBodyParameters) + ",\n";
  text += "    tervalo::MemoryContext* view";
  for (uint32_t index : arguments) text += ", uint32_t in_r" + std::to_string(index);
  text += ") {\n";
  text += "  using namespace tervalo;\n  using namespace tervalo::unit;\n";
  text += "  AllegrexContext& ctx = *context;\n";
  text += "  [[maybe_unused]] const uintptr_t ram_origin = ram_origin_of(view->ram_base);\n";
  if (held > 0) text += "  const uint32_t store_end32 = view->write_slow ? 0 : view->limit32 + 1;\n";
  text += out.local_declarations();
  for (uint32_t index : arguments) {
    text += "  r" + std::to_string(index) + " = in_r" + std::to_string(index) + ";\n";
  }
  text += "  uint32_t target;\n";
  text += out.finish();
  text += "  if (target - " + BodyWriter::hex(unit.page_start) + " < 0x2000u) return " + unit_jump_name(unit.index) +
          "(runtime, context, target, view);\n";
  text += "  ctx.pc = target;\n  return 0;\n}\n\n";
  return text;
}

}  // namespace unitgen
