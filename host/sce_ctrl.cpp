/*
 * Answers the guest's controller calls with buttons and stick positions worked out anew on each
 * read; no history of samples is kept. Buffer reads and the latch take their buttons from
 * read_pad_buttons_for_vblank, which merges the host pad, an optional hook and the replay
 * intervals covering the current vblank; buffer_read then settles the stick and writes the guest
 * records. The replay table is built on first use. Handlers take arguments from a0 onwards and
 * leave a result or error code in v0.
 */
#include "host/sce_ctrl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "hle/scheduler_clock.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "host/host_services.h"
#include "host/vblank_hub.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace tervalo {
namespace {

struct ReplayState {
  bool loaded = false;
  std::vector<ControllerReplayEntry> table;
  // Starts at a count that is not reached in practice, so the first read is new even at vblank 0.
  uint64_t last_sampled_vblank = UINT64_MAX;
};

ReplayState& replay_state() {
  static ReplayState state;
  return state;
}

uint64_t current_vblank() { return vblank_hub_state().vblank_count; }

// An unset and an empty variable both give no number, which lets each caller choose its own
// default.
std::optional<uint64_t> env_number(const std::string& name) {
  const std::optional<std::string> value = env_value(name.c_str());
  if (!value || value->empty()) return std::nullopt;
  return parse_base0_u64(*value);
}

// Builds one interval from the variables sharing a prefix. With none set it covers vblank 0 only
// and changes nothing, having no buttons and no marked axis.
ControllerReplayEntry pulse_entry(const std::string& prefix) {
  ControllerReplayEntry entry;
  entry.buttons = static_cast<uint32_t>(env_number(prefix + "_BUTTONS").value_or(0));
  entry.start_vblank = env_number(prefix + "_START_VBLANK").value_or(0);
  entry.end_vblank = env_number(prefix + "_END_VBLANK").value_or(entry.start_vblank);
  // Keeps the interval at least one vblank long: start 100 with end 90 becomes 100..100, the same
  // as with no end given.
  if (entry.end_vblank < entry.start_vblank) entry.end_vblank = entry.start_vblank;
  const auto stick = [&](const char* ending, uint8_t& value, uint8_t& set) {
    const std::string name = prefix + ending;
    if (!env_exists(name.c_str())) return;
    // The axis is marked even when its variable holds no number; it then forces the centre, 128.
    // Values above 255 are held at 255, so 300 does not wrap to 44.
    set = 1;
    const uint64_t parsed = env_number(name).value_or(128);
    value = static_cast<uint8_t>(parsed > 255 ? 255 : parsed);
  };
  stick("_LX", entry.analog_x, entry.x_set);
  stick("_LY", entry.analog_y, entry.y_set);
  return entry;
}

// One field of a replay line: an unsigned 64-bit number in base-0 notation,
// the whole field.
uint64_t replay_number(const std::string& field) {
  // strtoull would accept a minus sign and wrap the value, and would skip leading blanks or a plus
  // sign, so the first character is checked here. An empty field fails the digit test as 0.
  if (!field.empty() && field[0] == '-') throw Error("Negative controller replay field");
  const unsigned char first = field.empty() ? 0 : static_cast<unsigned char>(field[0]);
  if (first < '0' || first > '9') throw Error("Invalid controller replay number");
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(field.c_str(), &end, 0);
  // The end test rejects leftovers. In base 0, "0x10" is 16 and "010" is 8, but "09" stops at the
  // 9 and is refused.
  if (errno == ERANGE || end == field.c_str() || *end != '\0') {
    throw Error("Invalid controller replay number");
  }
  return value;
}

// Runs of blanks separate fields and those at either end are dropped, so no field is empty and a
// blank-only line gives an empty list.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
  };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    const size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Appends one entry per data line in the order start, end, buttons, x, y. For example, "120 125
// 0x4000 128 0" holds 0x4000 for the six vblanks 120 to 125 with y at 0. An error leaves the lines
// already appended in the table, which the caller discards by letting the exception pass.
void read_replay_file(const std::string& path, std::vector<ControllerReplayEntry>& table) {
  std::ifstream in;
  // A directory opens as a stream on some systems and then reads as empty.
  std::error_code ignored;
  if (!path.empty() && !std::filesystem::is_directory(path, ignored)) {
    in.open(path, std::ios::binary);
  }
  if (!in.is_open()) throw Error("Unable to read controller replay");
  uint64_t line_number = 0;
  uint64_t added = 0;
  for (std::string line; std::getline(in, line);) {
    // Counts skipped lines too, so the number in an error matches a text editor's.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only a # in the first column marks a comment, and a line of nothing but blanks is not
    // skipped: it has no fields and is malformed.
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = split_fields(line);
    if (fields.size() != 5) {
      throw Error("Malformed controller replay line " + std::to_string(line_number));
    }
    uint64_t values[5];
    for (int i = 0; i < 5; ++i) values[i] = replay_number(fields[i]);
    // These ranges make the narrowing casts below lossless. The size is tested before the push, so
    // an entry is still taken at 10,000, making 10,001 the largest table.
    if (values[1] < values[0] || values[2] > 0x3FFFF || values[3] > 255 || values[4] > 255 ||
        table.size() > 10'000) {
      throw Error("Controller replay value outside allowed range");
    }
    ControllerReplayEntry entry;
    entry.start_vblank = values[0];
    entry.end_vblank = values[1];
    entry.buttons = static_cast<uint32_t>(values[2]);
    entry.analog_x = static_cast<uint8_t>(values[3]);
    entry.analog_y = static_cast<uint8_t>(values[4]);
    entry.x_set = 1;
    entry.y_set = 1;
    table.push_back(entry);
    ++added;
  }
  std::fputs(("[controller] loaded " + std::to_string(added) +
              " controller-only replay intervals\n")
                 .c_str(),
             stderr);
}

bool covers(const ControllerReplayEntry& entry, uint64_t vblank) {
  return entry.start_vblank <= vblank && vblank <= entry.end_vblank;
}

// Fills count records of 16 bytes each: time stamp, buttons, four stick bytes and a zero word.
// Each record samples the present state again, so a larger count does not return older input.
void buffer_read(Runtime& runtime, AllegrexContext& context, bool negative) {
  const uint32_t address = context.gpr[kA0];
  const uint32_t count = context.gpr[kA1];
  // Comes before the address check, so a zero count succeeds even with a null address.
  if (count == 0) {
    context.gpr[kV0] = 0;
    return;
  }
  // The whole range is checked before the first store, so a refused call writes nothing. The limit
  // of 64 records means at most 1024 bytes.
  if (count > 64 || address == 0 || !runtime.memory.is_mapped(address, uint64_t{count} * 16)) {
    context.gpr[kV0] = kCtrlErrorInvalidValue;
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t vblank = current_vblank();
    const uint32_t stamp = static_cast<uint32_t>(marl::scheduler_clock().virtual_time_us);
    uint32_t buttons = read_pad_buttons_for_vblank();
    // Inverts the finished word, so replayed and hook buttons are inverted along with the pad's.
    if (negative) buttons = ~buttons;
    uint8_t x = 128;
    uint8_t y = 128;
    const PspPadState pad = read_host_pad();
    if (pad.analog_x != 128 || pad.analog_y != 128) {
      x = pad.analog_x;
      y = pad.analog_y;
    }
    // Later entries win on each axis separately, and file lines follow the pulses. If a pulse sets
    // x to 0 and a file line covering the same vblank sets it to 255, x is 255; buttons are merged
    // instead.
    for (const ControllerReplayEntry& entry : controller_replay_table()) {
      if (!covers(entry, vblank)) continue;
      if (entry.x_set != 0) x = entry.analog_x;
      if (entry.y_set != 0) y = entry.analog_y;
    }
    if (host_services().controller_step_analog != nullptr) {
      host_services().controller_step_analog(vblank, x, y);
    }
    // Tested last, so that digital mode reports a centred stick whatever the pad, the replay table
    // or the hook supplied.
    if (ctrl_sampling().mode == 0) {
      x = 128;
      y = 128;
    }
    const uint32_t record = address + i * 16;
    runtime.memory.write32(record, stamp);
    runtime.memory.write32(record + 4, buttons);
    runtime.memory.write8(record + 8, x);
    runtime.memory.write8(record + 9, y);
    runtime.memory.write8(record + 10, 128);
    runtime.memory.write8(record + 11, 128);
    runtime.memory.write32(record + 12, 0);
  }
  context.gpr[kV0] = count;
}

bool writable(Runtime& runtime, uint32_t address, uint64_t length) {
  return address != 0 && runtime.memory.is_mapped(address, length);
}

}  // namespace

CtrlSampling& ctrl_sampling() {
  static CtrlSampling sampling;
  return sampling;
}

// The pulses go in first, so they keep the first eight places and file lines can override their
// stick values. A replay path that is set but empty is reported as unreadable.
std::vector<ControllerReplayEntry> load_controller_replay() {
  std::vector<ControllerReplayEntry> table;
  table.push_back(pulse_entry("TERVALO_CTRL_PULSE"));
  for (int n = 2; n <= 8; ++n) table.push_back(pulse_entry("TERVALO_CTRL_PULSE" + std::to_string(n)));
  if (const std::optional<std::string> path = env_value("KESTRIN_INPUT_REPLAY")) {
    read_replay_file(*path, table);
  }
  return table;
}

const std::vector<ControllerReplayEntry>& controller_replay_table() {
  ReplayState& state = replay_state();
  if (!state.loaded) {
    // The table is first read inside the game's pad read, so an error here
    // reaches the player decorated with guest registers: name the file.
    try {
      state.table = load_controller_replay();
    } catch (const Error& e) {
      throw Error("The input replay file " + env_value("KESTRIN_INPUT_REPLAY").value_or("") +
                  " named by KESTRIN_INPUT_REPLAY cannot be used: " + e.what() +
                  ". Correct the file, or unset KESTRIN_INPUT_REPLAY to play without it.");
    }
    // Set only after a successful build: after a failure the next call tries again and does not
    // serve an empty table.
    state.loaded = true;
  }
  return state.table;
}

// Also forgets the last sampled vblank, and empties the table behind references handed out
// earlier.
void reset_controller_state() {
  replay_state() = {};
  ctrl_sampling() = {};
}

// Merges sources by OR, so none can release a button that another holds. Calling it has effects:
// it may run the sampling hook, count down the wheel pulses and load the replay table.
uint32_t read_pad_buttons_for_vblank() {
  const uint64_t vblank = current_vblank();
  const HostServices& services = host_services();
  if (services.sample_modern_controls != nullptr) services.sample_modern_controls(vblank);
  uint32_t word = read_host_pad_buttons();
  // Without the modern controls' frame sample the wheel pulses still count
  // down once per sampled frame, after the frame's first read, so that one
  // wheel step holds a wheel binding for six frames.
  ReplayState& state = replay_state();
  if (services.sample_modern_controls == nullptr && state.last_sampled_vblank != vblank) {
    HostDisplay& d = host_display_state();
    if (d.wheel_up_pulse > 0) --d.wheel_up_pulse;
    if (d.wheel_down_pulse > 0) --d.wheel_down_pulse;
  }
  // Recorded after the comparison above, so further reads in this vblank leave the wheel pulses
  // alone.
  state.last_sampled_vblank = vblank;
  if (services.controller_step_buttons != nullptr) word |= services.controller_step_buttons(vblank);
  for (const ControllerReplayEntry& entry : controller_replay_table()) {
    if (covers(entry, vblank)) word |= entry.buttons;
  }
  return word;
}

void sceCtrlSetSamplingCycle(Runtime&, AllegrexContext& context) {
  const uint32_t previous = ctrl_sampling().cycle;
  ctrl_sampling().cycle = context.gpr[kA0];
  context.gpr[kV0] = previous;
}

void sceCtrlGetSamplingCycle(Runtime& runtime, AllegrexContext& context) {
  const uint32_t address = context.gpr[kA0];
  if (!writable(runtime, address, 4)) {
    context.gpr[kV0] = kCtrlErrorInvalidValue;
    return;
  }
  runtime.memory.write32(address, ctrl_sampling().cycle);
  context.gpr[kV0] = 0;
}

// A mode above 1 is refused before the state changes; otherwise v0 returns the mode being
// replaced.
void sceCtrlSetSamplingMode(Runtime&, AllegrexContext& context) {
  const uint32_t mode = context.gpr[kA0];
  if (mode > 1) {
    context.gpr[kV0] = 0x80000107;
    return;
  }
  const uint32_t previous = ctrl_sampling().mode;
  ctrl_sampling().mode = mode;
  context.gpr[kV0] = previous;
}

void sceCtrlGetSamplingMode(Runtime& runtime, AllegrexContext& context) {
  const uint32_t address = context.gpr[kA0];
  if (!writable(runtime, address, 4)) {
    context.gpr[kV0] = kCtrlErrorInvalidValue;
    return;
  }
  runtime.memory.write32(address, ctrl_sampling().mode);
  context.gpr[kV0] = 0;
}

void sceCtrlReadBufferPositive(Runtime& runtime, AllegrexContext& context) {
  buffer_read(runtime, context, false);
}

void sceCtrlReadBufferNegative(Runtime& runtime, AllegrexContext& context) {
  buffer_read(runtime, context, true);
}

// Tracks no edges between calls: the first two words are 0, the third is the held buttons and the
// fourth is a complemented read.
void sceCtrlReadLatch(Runtime& runtime, AllegrexContext& context) {
  const uint32_t address = context.gpr[kA0];
  if (!writable(runtime, address, 16)) {
    context.gpr[kV0] = kCtrlErrorInvalidValue;
    return;
  }
  const uint32_t press = read_pad_buttons_for_vblank();
  const uint32_t release = ~read_pad_buttons_for_vblank();
  runtime.memory.write32(address, 0);
  runtime.memory.write32(address + 4, 0);
  runtime.memory.write32(address + 8, press);
  runtime.memory.write32(address + 12, release);
  context.gpr[kV0] = 0;
}

HleHandler ctrl_handler(Runtime&, std::string_view function, marl::Variant variant) {
  if (function == "sceCtrlSetSamplingCycle") return sceCtrlSetSamplingCycle;
  if (function == "sceCtrlGetSamplingCycle") return sceCtrlGetSamplingCycle;
  if (function == "sceCtrlSetSamplingMode") return sceCtrlSetSamplingMode;
  if (function == "sceCtrlGetSamplingMode") return sceCtrlGetSamplingMode;
  if (function == "sceCtrlPeekBufferPositive" || function == "sceCtrlReadBufferPositive" ||
      function == "sceCtrlPeekBufferNegative" || function == "sceCtrlReadBufferNegative") {
    // The variant alone chooses between plain and inverted buttons here; the four names are not
    // told apart.
    if (variant == marl::Variant::kOn) return sceCtrlReadBufferNegative;
    return sceCtrlReadBufferPositive;
  }
  if (function == "sceCtrlPeekLatch" || function == "sceCtrlReadLatch") return sceCtrlReadLatch;
  return {};
}

void reset_ctrl(Runtime&, marl::ProfileStep step, uint32_t) {
  // The replay table and the last sampled vblank outlast a profile reset.
  if (step == marl::ProfileStep::kPad) ctrl_sampling() = {};
}

void provide_ctrl_component() {
  marl::provide_component(marl::Component::kCtrl, {&ctrl_handler, &reset_ctrl});
}

}  // namespace tervalo
