// Probes of the diagnostic loop at fixed guest addresses of the supported
// executable. Each reads guest structures only after finding them mapped, so
// a probe never ends a run by reading a bad pointer; the heap probe's fixed
// addresses lie in RAM.

#include <cstdio>
#include <sstream>

#include "runtime/diagnostic_modes.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

// Returns a reference to a function-local static, so the setter can assign through it and the
// value exists from its first use, whatever the initialization order of other globals.
bool& title_probes_enabled() {
  static bool enabled = true;
  return enabled;
}

// The file-object probe's last reading, kept from run to run.
struct FileObjectMemory {
  // The probe records only nonzero managers, so this 0 differs from the first reading, which
  // therefore counts as a change and is printed.
  uint32_t manager = 0;
  uint32_t file_object = 0xFFFFFFFF;
  uint32_t active = 0xFFFFFFFF;
  uint32_t mode = 0xFFFFFFFF;
};

FileObjectMemory& file_object_memory() {
  static FileObjectMemory memory;
  return memory;
}

// A line of "key=value" fields after a leading text.
class ProbeLine {
 public:
  // Fields collect in memory and reach stderr only through print(); destruction prints nothing.
  // The setters return *this, so a whole line can be chained on a temporary, which lives to the
  // end of the statement.
  explicit ProbeLine(const char* head) { out_ << head; }
  ProbeLine& hex(const char* key, uint32_t value) {
    out_ << ' ' << key << '=' << format_hex32(value);
    return *this;
  }
  ProbeLine& dec(const char* key, uint64_t value) {
    out_ << ' ' << key << '=' << value;
    return *this;
  }
  // Printed as signed, so 0xFFFFFFFF appears as -1, as in an empty RecentDispatch.
  ProbeLine& uid(const char* key, uint32_t value) {
    out_ << ' ' << key << '=' << static_cast<int32_t>(value);
    return *this;
  }
  ProbeLine& text(const char* key, const char* value) {
    out_ << ' ' << key << '=' << value;
    return *this;
  }
  // key="<guest string>"; a string without a terminator within `maximum`
  // bytes leaves the line as far as it got.
  ProbeLine& guest_string(const char* key, const GuestMemory& memory, uint32_t address,
                          uint32_t maximum) {
    // The read finishes before any of its text is inserted, so after an Error only the key and the
    // opening quote are in the line. The missing closing quote tells this from an empty string.
    out_ << ' ' << key << "=\"";
    try {
      out_ << memory.read_c_string(address, maximum) << '"';
    } catch (const Error&) {
    }
    return *this;
  }
  // For shapes the setters do not cover, such as comma-separated words or an old->new pair.
  std::ostream& raw() { return out_; }
  void print() { std::fprintf(stderr, "%s\n", out_.str().c_str()); }

 private:
  std::ostringstream out_;
};

constexpr uint32_t kHeapCallback = 0x089345B0;
constexpr uint32_t kHeapManager = 0x08BC6500;
// Exclusive end, 0x140 bytes after kHeapManager, so the heap probe dumps 20 lines of 16 bytes.
constexpr uint32_t kHeapManagerEnd = 0x08BC6640;
constexpr uint32_t kHeapGlobal = 0x08BADEF8;

// The branches of request_alloc_probe decide which register holds the manager or the request at
// each of these addresses. One added here without a branch there prints the registers alone.
constexpr uint32_t kRequestPcs[] = {0x089390AC, 0x08939114, 0x08939590, 0x089395D4,
                                    0x0893961C, 0x089396D8, 0x089397CC, 0x08956258};
// Some addresses are also in the other lists: 0x08956258 is a request address too, and 0x08955E7C
// a file address. One dispatch can then print a line from more than one probe.
constexpr uint32_t kWorldPcs[] = {0x08953990, 0x08955134, 0x08955E7C, 0x08956258,
                                  0x089563C0, 0x08956408, 0x089569C0, 0x089569E0};
constexpr uint32_t kWorldCallback = 0x089563C0;
// A subset of kWorldPcs: the addresses for which world_stream_probe takes the manager from a
// register.
constexpr uint32_t kWorldAfterPcs[] = {0x08955E7C, 0x08956258, 0x089563C0, 0x08956408};
constexpr uint32_t kFilePcs[] = {0x08938F04, 0x08938F7C, 0x089394A4, 0x08955DCC,
                                 0x08955DFC, 0x08955E58, 0x08955E7C};
constexpr uint32_t kFileOpen = 0x08938F04;

// N is deduced from the array, so a list can grow without a separate size to keep in step.
template <size_t N>
bool one_of(uint32_t pc, const uint32_t (&pcs)[N]) {
  for (uint32_t p : pcs) {
    if (p == pc) return true;
  }
  return false;
}

}  // namespace

// Read only by the DiagnosticProbes constructor, so it must be called before the run starts;
// probes already built keep their switches.
void set_title_probes_enabled(bool enabled) { title_probes_enabled() = enabled; }

DiagnosticProbes::DiagnosticProbes(Runtime& runtime)
    : runtime_(runtime),
      heap_(env_exists("TERVALO_HEAP_DIAG")),
      request_alloc_(env_exists("TERVALO_REQUEST_ALLOC_DIAG")),
      world_stream_(env_exists("TERVALO_WORLD_STREAM_DIAG")),
      world_stream_stop_(env_exists("TERVALO_WORLD_STREAM_STOP_AT_CALLBACK")),
      file_object_(env_exists("TERVALO_FILE_OBJECT_DIAG")),
      file_object_stop_(env_exists("TERVALO_FILE_OBJECT_STOP_ON_NULL")),
      world_stream_manager_(static_cast<uint32_t>(env_u64("TERVALO_WORLD_STREAM_MANAGER", 0x08E91200))) {
  // The two stop switches stay as read, because they are consulted only inside probes that these
  // flags gate. For the same reason a stop variable set without its DIAG variable does not stop
  // the run.
  if (!title_probes_enabled()) heap_ = request_alloc_ = world_stream_ = file_object_ = false;
}

// The heap and request probes only print. A stop from the world-stream probe returns at once, so
// the file-object probe is skipped for that dispatch.
bool DiagnosticProbes::before_call(uint32_t pc) {
  if (heap_ && pc == kHeapCallback) heap_probe();
  if (request_alloc_ && one_of(pc, kRequestPcs)) request_alloc_probe(pc);
  if (world_stream_ && one_of(pc, kWorldPcs) && world_stream_probe(pc)) return true;
  if (file_object_ && one_of(pc, kFilePcs) && file_object_probe(pc)) return true;
  return false;
}

// Dumps the manager's memory as raw words, then walks the linked list whose head is the word at
// manager + 8.
void DiagnosticProbes::heap_probe() {
  const GuestMemory& m = runtime_.memory;
  ProbeLine("[heapdiag] callback entered")
      .hex("manager", kHeapManager)
      .hex("global", m.read32_bytewise(kHeapGlobal))
      .print();
  for (uint32_t line = kHeapManager; line < kHeapManagerEnd; line += 16) {
    std::ostringstream out;
    out << "[heapdiag] " << format_hex32(line);
    for (uint32_t i = 0; i < 4; ++i) out << ' ' << format_hex32(m.read32_bytewise(line + 4 * i));
    std::fprintf(stderr, "%s\n", out.str().c_str());
  }
  uint32_t block = m.read32_bytewise(kHeapManager + 8);
  // The bound ends the walk even if corrupted links form a cycle; a longer list is cut after 64
  // blocks. A zero link is the normal end.
  for (uint32_t index = 0; index < 64 && block != 0; ++index) {
    // The 16 bytes cover the words read from the block: size at 0, prev at 8 and next at 12.
    if (!m.is_mapped(block, 16)) {
      ProbeLine("[heapdiag-free]").hex("invalid", block).print();
      return;
    }
    const uint32_t size = m.read32_bytewise(block);
    const uint32_t next = m.read32_bytewise(block + 12);
    // The end is block + size, so a block at 0x08C00000 of size 0x40 prints end 0x08C00040, which
    // can be compared with the other block addresses.
    ProbeLine("[heapdiag-free]")
        .dec("index", index)
        .hex("block", block)
        .hex("size", size)
        .hex("prev", m.read32_bytewise(block + 8))
        .hex("next", next)
        .hex("end", block + size)
        .print();
    block = next;
  }
}

// Prints one line per hit: the registers first, then the manager and request fields where this
// address supplies a usable pointer.
void DiagnosticProbes::request_alloc_probe(uint32_t pc) {
  const GuestMemory& m = runtime_.memory;
  const AllegrexContext& c = runtime_.main_cpu;
  ProbeLine line("[reqalloc]");
  line.hex("pc", pc).uid("uid", current_thread_uid()).dec("gen", thread_identity().switch_count);
  static constexpr std::pair<const char*, int> kRegs[] = {
      {"v0", kV0}, {"a0", kA0}, {"a1", kA1}, {"a2", kA2}, {"a3", kA3}, {"t0", kT0}, {"t1", kT1},
      {"s0", kS0}, {"s1", kS1}, {"s2", kS2}, {"sp", kSp}, {"ra", kRa}};
  for (const auto& [key, reg] : kRegs) line.hex(key, c.gpr[reg]);

  // Each address holds the manager in a different place. It stays 0 at 0x08956258, and the manager
  // fields are then left out.
  uint32_t manager = 0;
  if (pc == 0x089390AC || pc == 0x08939114) {
    // At these two addresses the pointer is in memory relative to gp, so the slot itself is
    // checked before it is read; an unmapped slot leaves the manager at 0.
    const uint32_t slot = c.gpr[kGp] + 0x1714;
    if (m.is_mapped(slot, 4)) manager = m.read32_bytewise(slot);
  } else if (pc == 0x08939590 || pc == 0x089397CC) {
    manager = c.gpr[kA0];
  } else if (pc == 0x089395D4 || pc == 0x0893961C || pc == 0x089396D8) {
    manager = c.gpr[kS0];
  }
  // The two heads lie just below manager + 0x1B00; the whole span is checked.
  if (manager != 0 && m.is_mapped(manager + 0x1AF4, 0x1B04 - 0x1AF4)) {
    line.hex("manager", manager)
        .hex("free_head", m.read32_bytewise(manager + 0x1AF4))
        .hex("active_head", m.read32_bytewise(manager + 0x1AFC));
  }

  // Stays 0 at the addresses that only supply a manager, such as 0x08939590, and the request
  // fields are then omitted.
  uint32_t request = 0;
  if (pc == 0x08939114 || pc == 0x08956258) {
    request = c.gpr[kV0];
  } else if (pc == 0x089396D8) {
    request = c.gpr[kS2];
  } else if (pc == 0x089397CC) {
    request = c.gpr[kA1];
  }
  // 52 bytes reach the end of the last word read, the callback at offset 48.
  if (request != 0 && m.is_mapped(request, 52)) {
    line.hex("req", request)
        .hex("prev", m.read32_bytewise(request))
        .hex("next", m.read32_bytewise(request + 4))
        .dec("size", m.read32_bytewise(request + 8))
        .hex("source", m.read32_bytewise(request + 16))
        .dec("offset", m.read32_bytewise(request + 20))
        .dec("remaining", m.read32_bytewise(request + 24))
        .dec("progressed", m.read32_bytewise(request + 28))
        .hex("callback", m.read32_bytewise(request + 48));
  }
  line.print();
}

// Prints the state at one of the world addresses and returns true only when it stopped the run at
// the callback.
bool DiagnosticProbes::world_stream_probe(uint32_t pc) {
  const GuestMemory& m = runtime_.memory;
  const AllegrexContext& c = runtime_.main_cpu;
  ProbeLine line("[worlddiag]");
  line.hex("pc", pc).uid("uid", current_thread_uid());
  line.hex("a0", c.gpr[kA0]).hex("a1", c.gpr[kA1]).hex("ra", c.gpr[kRa]);

  // The configured address serves where no branch below names a register, for example at
  // 0x08953990.
  uint32_t manager = world_stream_manager_;
  const uint32_t a0 = c.gpr[kA0];
  if (pc == kWorldCallback) {
    manager = a0;
    // 1040 bytes reach the end of the word at 1036. If a0 is not mapped these fields are dropped,
    // but the line is still printed and the stop below still applies.
    if (m.is_mapped(a0, 1040)) {
      line.hex("req", c.gpr[kA1])
          .hex("f596", m.read32_bytewise(a0 + 596))
          .hex("f600", m.read32_bytewise(a0 + 600))
          .dec("event", m.read32_bytewise(a0 + 616))
          .hex("active", m.read32_bytewise(a0 + 628))
          .dec("mode", m.read32_bytewise(a0 + 636))
          .hex("work", m.read32_bytewise(a0 + 640))
          .dec("limit", m.read32_bytewise(a0 + 648))
          .dec("stack", m.read32_bytewise(a0 + 1036));
    }
  } else if (pc == 0x08955E7C || pc == 0x08956258) {
    manager = c.gpr[kS1];
  } else if (pc == 0x08956408) {
    manager = c.gpr[kS0];
  }
  // Only the word at 628 is read here, so only that word needs to be mapped. The zero test comes
  // first because address 628 would otherwise be checked for a null manager.
  if (manager != 0 && m.is_mapped(manager + 628, 4)) {
    line.hex("manager", manager)
        .hex("active_before", m.read32_bytewise(manager + 628))
        .hex("pending_v0", c.gpr[kV0]);
  }
  line.print();

  // Comes after the print, so the callback's line is out before the run ends. Returning true makes
  // run_diagnostic leave without calling the callback.
  if (pc == kWorldCallback && world_stream_stop_) {
    runtime_.stop("World-stream diagnostic stop at callback " + format_hex32(pc));
    return true;
  }
  return false;
}

// The addresses fall into three groups: some supply a manager to watch for changes, two expect an
// object pointer, and kFileOpen supplies a path. None belongs to two groups.
bool DiagnosticProbes::file_object_probe(uint32_t pc) {
  const GuestMemory& m = runtime_.memory;
  const AllegrexContext& c = runtime_.main_cpu;
  uint32_t manager = 0;
  if (pc == 0x08955DCC) {
    manager = c.gpr[kA0];
  } else if (pc == 0x08955DFC || pc == 0x08955E58 || pc == 0x08955E7C) {
    manager = c.gpr[kS1];
  }
  const bool expects_object = pc == 0x08938F7C || pc == 0x089394A4;
  const uint32_t object = pc == 0x08938F7C ? c.gpr[kA0] : pc == 0x089394A4 ? c.gpr[kA1] : 0;

  // 652 bytes reach the end of the last field printed below, the word at 648.
  const bool manager_mapped = manager != 0 && m.is_mapped(manager, 652);
  bool changed = false;
  if (manager_mapped) {
    const FileObjectMemory now{manager, m.read32_bytewise(manager + 624), m.read32_bytewise(manager + 628),
                               m.read32_bytewise(manager + 636)};
    FileObjectMemory& last = file_object_memory();
    // Repeated identical readings stay silent: an active value going from 0 to 0x08D00000 is
    // printed once, not at each later hit. One record serves all managers, so hits that alternate
    // between two managers count as changes each time.
    changed = now.manager != last.manager || now.file_object != last.file_object ||
              now.active != last.active || now.mode != last.mode;
    last = now;
  }

  // File opens and null objects are reported at every hit, manager readings only when something
  // changed.
  if (pc == kFileOpen || (expects_object && object == 0) || changed) {
    ProbeLine line("[fileobj]");
    line.hex("pc", pc).uid("uid", current_thread_uid()).text("name", current_thread_name());
    static constexpr std::pair<const char*, int> kRegs[] = {
        {"v0", kV0}, {"a0", kA0}, {"a1", kA1}, {"a2", kA2}, {"a3", kA3},
        {"s0", kS0}, {"s1", kS1}, {"sp", kSp}, {"ra", kRa}};
    for (const auto& [key, reg] : kRegs) line.hex(key, c.gpr[reg]);
    if (pc == kFileOpen && m.is_mapped(c.gpr[kA0], 1)) line.guest_string("path", m, c.gpr[kA0], 512);
    if (manager_mapped) {
      line.hex("manager", manager)
          .hex("f596", m.read32_bytewise(manager + 596))
          .hex("f600", m.read32_bytewise(manager + 600))
          .dec("event", m.read32_bytewise(manager + 616))
          .hex("fileobj", m.read32_bytewise(manager + 624))
          .hex("active", m.read32_bytewise(manager + 628))
          .dec("mode", m.read32_bytewise(manager + 636))
          .hex("work", m.read32_bytewise(manager + 640))
          .dec("offset", m.read32_bytewise(manager + 644))
          .dec("length", m.read32_bytewise(manager + 648));
    }
    if (object != 0 && m.is_mapped(object, 16)) {
      line.hex("object", object);
      line.raw() << " words=";
      for (uint32_t i = 0; i < 4; ++i) {
        if (i != 0) line.raw() << ',';
        line.raw() << format_hex32(m.read32_bytewise(object + 4 * i));
      }
    }
    line.print();
  }

  // The null object has already been printed above, with or without this switch. Stopping here
  // keeps the function from running with the null pointer.
  if (file_object_stop_ && expects_object && object == 0) {
    runtime_.stop("File-object diagnostic stop before null seek at " + format_hex32(pc));
    return true;
  }
  return false;
}

// Watches the configured manager after every dispatch, not just at the listed addresses, so a
// change is tied to the dispatch during which it happened.
void DiagnosticProbes::after_call(uint32_t pc, uint32_t uid_before) {
  if (!world_stream_) return;
  const GuestMemory& m = runtime_.memory;
  const uint32_t manager = world_stream_manager_;
  if (manager == 0 || !m.is_mapped(manager + 628, 4)) return;
  const uint32_t active = m.read32_bytewise(manager + 628);
  const uint32_t next_pc = runtime_.main_cpu.pc;
  // The first reading is only a baseline and prints nothing; later readings are compared with it.
  if (!observed_active_) {
    observed_active_ = active;
  } else if (*observed_active_ != active) {
    ProbeLine line("[worlddiag-transition]");
    line.hex("dispatch_pc", pc).uid("uid_before", uid_before).uid("uid_after", current_thread_uid());
    line.hex("manager", manager);
    line.raw() << " active=" << format_hex32(*observed_active_) << "->" << format_hex32(active);
    line.hex("next_pc", next_pc);
    // Same field offsets as the request in request_alloc_probe. A zero or unmapped active pointer
    // leaves these fields out, but the transition is still printed.
    if (active != 0 && m.is_mapped(active, 52)) {
      line.hex("source", m.read32_bytewise(active + 16))
          .dec("offset", m.read32_bytewise(active + 20))
          .dec("remaining", m.read32_bytewise(active + 24))
          .dec("progressed", m.read32_bytewise(active + 28))
          .hex("callback", m.read32_bytewise(active + 48));
    }
    line.print();
    // Updated after the line is built, because the line needs the old value.
    observed_active_ = active;
  }
  // Printed whether or not the value changed. It describes the configured manager, while
  // world_stream_probe's line for the same dispatch uses a manager taken from a register, so the
  // two may differ.
  if (one_of(pc, kWorldAfterPcs)) {
    ProbeLine("[worlddiag-after]")
        .hex("dispatch_pc", pc)
        .uid("uid_before", uid_before)
        .uid("uid_after", current_thread_uid())
        .hex("manager", manager)
        .hex("active_after", active)
        .hex("next_pc", next_pc)
        .print();
  }
}

}  // namespace tervalo
