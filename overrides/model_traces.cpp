// The model-name capture, the model trace and the render-resources stream.

#include "overrides/model_traces.h"

#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "overrides/model_hooks.h"
#include "runtime/environment.h"
#include "runtime/runtime.h"

namespace kestrin::overrides {

namespace {

constexpr size_t kMaxNameBytes = 512;  // the 0 byte within the first 512
// Names still waiting for their model record. With 64 held, trace_model_name drops the next one,
// even for a stack pointer already in the map.
constexpr size_t kPendingNames = 64;
// Sequence numbers therefore run from 1 to 4096.
constexpr uint32_t kModelTraceLines = 4096;
// An object with more parts than this gets an empty "parts" array, not its first 128.
constexpr uint32_t kTracedParts = 128;

// The member initialisers read the environment, so constructing a Switches is the read;
// reset_model_traces assigns a fresh one to read again.
struct Switches {
  // Kept optional so that unset (a null path from render_resource_trace_path) stays distinct from
  // set but empty (a pointer to an empty string).
  std::optional<std::string> resources = tervalo::env_value("KESTRIN_TRACE_RENDER_RESOURCES");
  std::string models = tervalo::env_value("KESTRIN_TRACE_MODELS").value_or("");
  // Uses resources, so it must stay declared after it. KESTRIN_TRACE_MODELS is not counted: the
  // model trace alone does not turn on capture_model_name.
  bool features = (resources && !resources->empty()) || tervalo::env_nonempty("KESTRIN_OVERRIDE_ROOT") ||
                  tervalo::env_nonempty("KESTRIN_TRACE_MODEL_TRANSFORMS") ||
                  tervalo::env_nonempty("KESTRIN_TRACE_MODEL_SUBMISSIONS");
};

// A file opened, truncated, at its first line.
struct LineFile {
  bool opened = false;
  std::ofstream out;
  bool ready(const std::string& path) {
    if (!opened) {
      // Set before the attempt, so a failed open is not retried; the stream stays failed and later
      // calls answer false.
      opened = true;
      out.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    }
    return static_cast<bool>(out);
  }
  void write(const std::string& line) {
    out << line << '\n';
    out.flush();
  }
};

struct ModelTraceState {
  Switches switches;
  std::string current_name;
  std::map<uint32_t, std::string> pending_names;  // by stack pointer
  uint32_t sequence = 0;
  LineFile models;
  std::mutex resources_mutex;
  LineFile resources;  // REQUIRES: resources_mutex held
};

ModelTraceState& state() {
  // Built at the first call, which is the moment the switches are read; C++ makes that
  // construction safe between threads.
  static ModelTraceState instance;
  return instance;
}

// The printable ASCII name at `address`, ended by a 0 byte among its first
// 512 bytes; nothing when a byte is unmapped or not printable.
std::optional<std::string> read_guest_name(const tervalo::GuestMemory& memory, uint32_t address) {
  std::string name;
  for (uint32_t i = 0; i < kMaxNameBytes; ++i) {
    // Checked byte by byte, so a short name that ends just before unmapped memory is still read.
    if (!memory.is_mapped(address + i, 1)) return std::nullopt;
    const uint8_t byte = memory.read8(address + i);
    // A 0 in the first byte gives an empty name, not nothing. The longest name accepted is 511
    // characters and its 0 byte.
    if (byte == 0) return name;
    if (byte < 0x20 || byte > 0x7E) return std::nullopt;
    name += static_cast<char>(byte);
  }
  return std::nullopt;
}

// REQUIRES: 64 mapped bytes at `object`, since its fields are read here directly;
// trace_guest_words checks the ranges it dumps itself.
std::string model_trace_line(tervalo::Runtime& rt, const tervalo::AllegrexContext& context,
                             uint32_t sequence, const std::string& name, uint32_t object) {
  const tervalo::GuestMemory& memory = rt.memory;
  std::string line = "{\"sequence\":" + std::to_string(sequence) + ",\"name\":" + trace_json_string(name) +
                     ",\"model\":" + std::to_string(object) +
                     ",\"header\":" + trace_guest_words(rt, context.gpr[19], 24) +
                     ",\"object\":" + trace_guest_words(rt, object, 64) + ",\"arrays\":[";
  // Eight pointer fields, 20 to 48, each followed for 64 words. An unmapped target becomes "[]"
  // and the line goes on.
  for (uint32_t field = 20; field <= 48; field += 4) {
    const uint32_t array = memory.read32(object + field);
    if (field != 20) line += ',';
    line += "{\"field\":" + std::to_string(field) + ",\"address\":" + std::to_string(array) +
            ",\"words\":" + trace_guest_words(rt, array, 256) + "}";
  }
  line += "],\"parts\":[";
  const uint32_t count = memory.read32(object + 4);
  const uint32_t table = memory.read32(object + 20);
  // The count comes from guest memory, so it is bounded, and the whole table checked, before an
  // entry is read.
  if (count <= kTracedParts && memory.is_mapped(table, uint64_t{count} * 4)) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t part = memory.read32(table + 4 * i);
      if (i != 0) line += ',';
      line += "{\"index\":" + std::to_string(i) + ",\"address\":" + std::to_string(part) +
              ",\"words\":" + trace_guest_words(rt, part, 256) + "}";
    }
  }
  return line + "]}";
}

}  // namespace

const std::string* render_resource_trace_path() {
  const auto& value = state().switches.resources;
  return value ? &*value : nullptr;
}

bool render_resource_trace_enabled() {
  const std::string* path = render_resource_trace_path();
  return path != nullptr && !path->empty();
}

bool write_render_resource_line(const std::string& line) {
  // Tested before the lock, so a trace that is off costs no mutex.
  if (!render_resource_trace_enabled()) return false;
  ModelTraceState& s = state();
  std::lock_guard lock(s.resources_mutex);
  if (!s.resources.ready(*render_resource_trace_path())) return false;
  s.resources.write(line);
  return true;
}

bool model_feature_switches_set() { return state().switches.features; }

const std::string& current_model_name() { return state().current_name; }

std::string trace_guest_words(tervalo::Runtime& runtime, uint32_t address, uint32_t byte_count) {
  const tervalo::GuestMemory& memory = runtime.memory;
  // One check of the whole range covers the reads below; 24 bytes give 6 words.
  if (!memory.is_mapped(address, byte_count)) return "[]";
  std::string out = "[";
  for (uint32_t i = 0; i < byte_count / 4; ++i) {
    if (i != 0) out += ',';
    out += std::to_string(memory.read32(address + 4 * i));
  }
  return out + "]";
}

std::string trace_json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The text a"b is written as "a\"b". Names from read_guest_name hold only 0x20 to 0x7E, so
    // they bring no control characters that would need escaping.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void reset_model_traces() {
  ModelTraceState& s = state();
  std::lock_guard lock(s.resources_mutex);
  // Other functions read the switches without this lock, so call this only while no other thread
  // is tracing. The fresh LineFiles below clear `opened`, so the next line truncates its file
  // again.
  s.switches = Switches{};
  s.pending_names.clear();
  s.sequence = 0;
  s.models = LineFile{};
  s.resources = LineFile{};
}

void capture_model_name(tervalo::Runtime& runtime, tervalo::AllegrexContext& context) {
  ModelTraceState& s = state();
  if (!s.switches.features) return;
  try {
    // Cleared before the tests, so a record that fails them leaves an empty name, not that of the
    // model before.
    s.current_name.clear();
    const tervalo::GuestMemory& memory = runtime.memory;
    const uint32_t record = context.gpr[16];
    if (!memory.is_mapped(record, 28) || memory.read32(record + 16) != 0) return;
    if (auto name = read_guest_name(memory, context.gpr[2])) s.current_name = std::move(*name);
  } catch (...) {
    s.current_name.clear();
  }
}

void trace_model_name(tervalo::Runtime& runtime, tervalo::AllegrexContext& context) {
  ModelTraceState& s = state();
  if (s.switches.models.empty()) return;
  try {
    auto name = read_guest_name(runtime.memory, context.gpr[2]);
    if (!name || s.pending_names.size() >= kPendingNames) return;
    // Keyed by stack pointer: trace_model_record finds the name only when it runs with the same
    // value in register 29.
    s.pending_names[context.gpr[29]] = std::move(*name);
  } catch (...) {
  }
}

void trace_model_record(tervalo::Runtime& runtime, tervalo::AllegrexContext& context) {
  ModelTraceState& s = state();
  if (s.switches.models.empty()) return;
  try {
    const tervalo::GuestMemory& memory = runtime.memory;
    const uint32_t sp = context.gpr[29];
    if (context.gpr[2] != 1 || s.sequence >= kModelTraceLines ||
        !memory.is_mapped(context.gpr[19], 24) || !memory.is_mapped(sp + 48, 4)) {
      return;
    }
    const uint32_t object = memory.read32(sp + 48);
    // ready() comes last, so the trace file is not created or truncated until an object can be
    // dumped.
    if (!memory.is_mapped(object, 64) || !s.models.ready(s.switches.models)) return;
    const auto pending = s.pending_names.find(sp);
    const std::string name = pending != s.pending_names.end() ? pending->second : std::string();
    // Built before the count and the pending name change, so an exception here uses up neither.
    const std::string line = model_trace_line(runtime, context, s.sequence + 1, name, object);
    ++s.sequence;
    s.pending_names.erase(sp);
    s.models.write(line);
  } catch (...) {
  }
}

}  // namespace kestrin::overrides
