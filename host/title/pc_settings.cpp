/*
 * Mirrors a fixed set of host settings into guest memory as console variables and turns edits to
 * them back into host changes. The first poll that finds the console system ready runs the
 * install, which seeds each slot from the environment and current controls, then registers names,
 * slots and commands with the game. Later polls compare each slot with the value last seen and
 * pass differences to the appliers; a quiet spell after a change leads to a save. The command
 * functions only edit slots or raise a flag, so their effect also waits for a poll. Everything
 * shares the single PcSettingsBridge object.
 */
#include "host/title/pc_settings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "ge/lighting.h"
#include "gpu/gpu_backend.h"
#include "hle/memory_allocation.h"
#include "host/host_display.h"
#include "host/title/frame_rate_cap.h"
#include "host/title/guest_calls.h"
#include "host/title/modern_controls.h"
#include "host/title/pc_settings_ini.h"
#include "runtime/environment.h"
#include "runtime/stderr_line.h"

namespace kestrin {

using Kind = PcSettingKind;

// Row order must match PcSlot, because a slot number indexes this table, the value block, `last`
// and `applied` alike. Boolean rows carry 0, 0 since their registrar takes no range.
// PC.ControlScheme and PC.SprintToggle are integers limited to 0 and 1, so the poll compares their
// whole word and not just the first byte.
const std::array<PcSetting, kPcSettingCount> kPcSettings = {{
    {"PC.Resolution", Kind::kInteger, 0, 7},
    {"PC.Fullscreen", Kind::kBoolean, 0, 0},
    {"PC.FrameRateCap", Kind::kFloat, 30.0f, 240.0f},
    {"PC.PerPixelLighting", Kind::kBoolean, 0, 0},
    {"PC.Shadows", Kind::kBoolean, 0, 0},
    {"PC.Bloom", Kind::kBoolean, 0, 0},
    {"PC.SmoothFog", Kind::kBoolean, 0, 0},
    {"PC.LookSensitivityX", Kind::kFloat, 0.1f, 2.0f},
    {"PC.LookSensitivityY", Kind::kFloat, 0.1f, 2.0f},
    {"PC.InvertY", Kind::kBoolean, 0, 0},
    {"PC.LeftDeadzone", Kind::kFloat, 0.0f, 0.5f},
    {"PC.RightDeadzone", Kind::kFloat, 0.0f, 0.5f},
    {"PC.ControlScheme", Kind::kInteger, 0, 1},
    {"PC.MouseSensitivity", Kind::kFloat, 0.1f, 5.0f},
    {"PC.MouseInvertY", Kind::kBoolean, 0, 0},
    {"PC.ViewCentering", Kind::kBoolean, 0, 0},
    {"PC.SprintToggle", Kind::kInteger, 0, 1},
}};

// Paired by index with kCommandFunctions; reordering one without the other would bind a name to
// the wrong action.
const std::array<const char*, kPcCommandCount> kPcCommands = {
    "PC_QuitGame", "PC_ResolutionNext", "PC_ResolutionPrev", "PC_ControlSchemeNext",
    "PC_SprintModeNext"};

// The row number is the value of PC.Resolution. The count of 8 is repeated in the modulo of the
// two resolution commands and in the 0..7 clamps, so a new row means changing those too.
const std::array<OutputResolution, 8> kOutputResolutions = {{
    {1280, 720}, {1366, 768}, {1600, 900}, {1920, 1080},
    {2560, 1440}, {3440, 1440}, {3840, 2160}, {0, 0},
}};

namespace {

// The ranges the poll applies, wider than those given to the game.
struct AppliedRange {
  int slot;
  float minimum;
  float maximum;
};
// Slots without a row here pass through clamp_applied unchanged. The frame rate cap has the same
// range as in kPcSettings; the other rows accept more than the game is told, for example a look
// sensitivity of 3.0 where the game's maximum is 2.0.
constexpr AppliedRange kAppliedRanges[] = {
    {kSlotFrameRateCap, 30.0f, 240.0f}, {kSlotLookX, 0.05f, 4.0f},
    {kSlotLookY, 0.05f, 4.0f},          {kSlotLeftDeadzone, 0.0f, 0.9f},
    {kSlotRightDeadzone, 0.0f, 0.9f},   {kSlotMouseSensitivity, 0.05f, 10.0f},
};


// Needs bridge.block to be set, so it is meaningful only after a successful allocation. Slot 12
// lies at block + 48.
uint32_t slot_address(int slot) { return pc_settings_bridge().block + 4 * slot; }

// The lenient reading: a number at the start, finite; else 60.
float default_frame_rate_cap() {
  // "120fps" gives 120, because strtof stops at the first character it can't use. "fast" leaves
  // `end` at the start and "inf" fails the finite test, so both give 60. No range is applied at
  // this point.
  const std::optional<std::string> value = tervalo::env_value("KESTRIN_FRAME_RATE_CAP");
  if (value && !value->empty()) {
    char* end = nullptr;
    const float rate = std::strtof(value->c_str(), &end);
    if (end != value->c_str() && std::isfinite(rate)) return rate;
  }
  return 60.0f;
}

float clamp_applied(int slot, float value) {
  for (const AppliedRange& r : kAppliedRanges) {
    if (r.slot == slot) return std::clamp(value, r.minimum, r.maximum);
  }
  return value;
}

// The start value of every slot, as a word.
std::array<uint32_t, kPcSettingCount> default_words() {
  // Integers and booleans are stored as plain words, floats as their bit pattern, which is the
  // form the guest block holds. The control values come from the live configuration, so the
  // controls must be initialised before this is called.
  const ModernControlConfig& config = modern_control_config();
  PcSettingsBridge& bridge = pc_settings_bridge();
  std::array<uint32_t, kPcSettingCount> words{};
  const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
  const std::string size = tervalo::env_value("KESTRIN_OUTPUT_RESOLUTION").value_or("");
  bool matched = false;
  words[kSlotResolution] = static_cast<uint32_t>(resolution_index(size, &matched));
  // Kept so that saving does not replace a size the table lacks with the label of row 0.
  bridge.unmatched_size = matched ? "" : size;
  words[kSlotFullscreen] = tervalo::env_switch("KESTRIN_FULLSCREEN");
  words[kSlotFrameRateCap] = f(default_frame_rate_cap());
  words[kSlotPerPixelLighting] = tervalo::env_switch("KESTRIN_PER_PIXEL_LIGHTING");
  words[kSlotShadows] = tervalo::env_switch("KESTRIN_SHADOWS");
  words[kSlotBloom] = tervalo::env_switch("KESTRIN_BLOOM");
  words[kSlotSmoothFog] = tervalo::env_value("KESTRIN_FOG_CURVE") == "smooth";
  words[kSlotLookX] = f(config.look_sensitivity_x);
  words[kSlotLookY] = f(config.look_sensitivity_y);
  words[kSlotInvertY] = config.invert_y;
  words[kSlotLeftDeadzone] = f(config.left_deadzone);
  words[kSlotRightDeadzone] = f(config.right_deadzone);
  // The scheme is stored as 1 for legacy and 0 for modern; apply_slot reads it back the same way.
  words[kSlotControlScheme] = control_scheme() == ControlScheme::kLegacy;
  words[kSlotMouseSensitivity] = f(config.mouse_sensitivity);
  words[kSlotMouseInvertY] = config.mouse_invert_y;
  words[kSlotViewCentering] = config.view_centering;
  words[kSlotSprintToggle] = config.sprint_toggle;
  return words;
}

// Stores a name in the name area; returns its guest address.
uint32_t store_name(tervalo::Runtime& runtime, const std::string& name) {
  // Advances bridge.name_pointer, so each call places its name behind the previous one. All 22
  // names have to fit in the 3840 bytes between kNameArea and kTrampoline, as no limit is checked
  // here.
  PcSettingsBridge& bridge = pc_settings_bridge();
  const uint32_t address = bridge.name_pointer;
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast to uint8_t stops a negative char from being sign-extended into the upper half of
    // the 16-bit character.
    runtime.memory.write16(address + 2 * static_cast<uint32_t>(i),
                           static_cast<uint8_t>(name[i]));
  }
  const uint32_t end = address + 2 * static_cast<uint32_t>(name.size()) + 2;
  runtime.memory.write16(end - 2, 0);
  // Rounds up to the next multiple of 4. "PC.Bloom" has 8 characters and takes 18 bytes with its
  // terminator, so the next name starts 20 bytes on.
  bridge.name_pointer = (end + 3) & ~3u;
  return address;
}

// The commands: each acts and returns to the caller with v0 = 0.
uint64_t finish_command(tervalo::AllegrexContext* context) {
  // Jumping to the return address is what ends the guest's call, since no guest code exists at the
  // entry point to do it.
  context->gpr[tervalo::kV0] = 0;
  context->pc = context->gpr[tervalo::kRa];
  return 0;
}

// Changes only guest memory. The next poll sees the word differ from bridge.last and applies it,
// just as if the game itself had written the slot.
void step_slot(tervalo::Runtime& runtime, int slot, uint32_t (*next)(uint32_t)) {
  runtime.memory.write32(slot_address(slot), next(runtime.memory.read32(slot_address(slot))));
}

uint64_t quit_game(tervalo::Runtime*, tervalo::AllegrexContext* context) {
  // Only a flag is raised here; the next poll clears it and asks the host to quit.
  pc_settings_bridge().quit_request = true;
  return finish_command(context);
}

// The remainder keeps the dividend's sign.
uint64_t resolution_next(tervalo::Runtime* runtime, tervalo::AllegrexContext* context) {
  // Row 7 wraps to 0, as (7 + 1) % 8 is 0. A negative word can stay negative, for example -3
  // becomes -2, and apply_video_mode clamps it later.
  step_slot(*runtime, kSlotResolution,
            [](uint32_t v) { return static_cast<uint32_t>((static_cast<int32_t>(v) + 1) % 8); });
  return finish_command(context);
}

uint64_t resolution_prev(tervalo::Runtime* runtime, tervalo::AllegrexContext* context) {
  // Adding 7 steps back by one without going below zero: 3 gives 10 % 8 = 2, and 0 gives 7.
  step_slot(*runtime, kSlotResolution,
            [](uint32_t v) { return static_cast<uint32_t>((static_cast<int32_t>(v) + 7) % 8); });
  return finish_command(context);
}

uint64_t control_scheme_next(tervalo::Runtime* runtime, tervalo::AllegrexContext* context) {
  // Any non-zero word counts as 1 and goes back to 0, so a stray value such as 5 is repaired by
  // one step.
  step_slot(*runtime, kSlotControlScheme, [](uint32_t v) { return v == 0 ? 1u : 0u; });
  return finish_command(context);
}

uint64_t sprint_mode_next(tervalo::Runtime* runtime, tervalo::AllegrexContext* context) {
  step_slot(*runtime, kSlotSprintToggle, [](uint32_t v) { return v == 0 ? 1u : 0u; });
  return finish_command(context);
}

constexpr tervalo::GuestFunction kCommandFunctions[kPcCommandCount] = {
    quit_game, resolution_next, resolution_prev, control_scheme_next, sprint_mode_next};

// The slot's value as the poll compares it.
uint32_t observed(const tervalo::Runtime& runtime, int slot) {
  // Booleans are reduced to 0 or 1 from their first byte, so a change in the other three bytes, or
  // from 1 to 2, is not taken for a new setting. Floats are compared as raw words, which means an
  // unchanged NaN equals itself and is not reported on every poll.
  return kPcSettings[slot].kind == Kind::kBoolean ? pc_setting_bool(runtime, slot)
                                                  : pc_setting_u32(runtime, slot);
}

// Acts on a changed slot; notes a change of the video mode or the controls.
void apply_slot(const tervalo::Runtime& runtime, int slot, bool& video, bool& controls) {
  // Settings with a setter of their own take effect here. Video and control slots only raise a
  // flag, so that several changed in one poll lead to a single call after the loop.
  PcSettingsBridge& bridge = pc_settings_bridge();
  if (kPcSettings[slot].kind == Kind::kFloat) {
    const float value = pc_setting_float(runtime, slot);
    // A NaN or infinity leaves the previous value in force, and the frame rate case below then
    // sets that previous value again. A look sensitivity of 0.01 is applied as 0.05, while the
    // slot itself keeps 0.01.
    if (std::isfinite(value)) bridge.applied[slot] = clamp_applied(slot, value);
  }
  const bool on = pc_setting_bool(runtime, slot);
  switch (slot) {
    case kSlotFrameRateCap:
      set_frame_rate_cap(bridge.applied[slot]);
      break;
    case kSlotPerPixelLighting:
      tervalo::set_per_pixel_lighting(on);
      break;
    case kSlotShadows:
      tervalo::gpu_set_shadows_enabled(on);
      tervalo::set_shadow_lighting(on);
      break;
    case kSlotBloom:
      tervalo::gpu_set_bloom_enabled(on);
      break;
    case kSlotSmoothFog:
      tervalo::gpu_set_smooth_fog(on);
      break;
    case kSlotControlScheme:
      set_control_scheme(pc_setting_u32(runtime, slot) != 0 ? ControlScheme::kLegacy
                                                            : ControlScheme::kModern);
      break;
    case kSlotResolution:
    case kSlotFullscreen:
      video = true;
      break;
    default:
      // Reached by the look, deadzone, mouse, invert, view centering and sprint slots. A new slot
      // that is not a control setting needs its own case, or it would only trigger apply_controls.
      controls = true;
      break;
  }
}

void apply_video_mode(const tervalo::Runtime& runtime) {
  // The game may leave any word in the slot, so it is read as signed and clamped before indexing:
  // 0xFFFFFFFF is -1 and selects row 0, while 12 selects row 7.
  const int32_t index = std::clamp(static_cast<int32_t>(pc_setting_u32(runtime, kSlotResolution)), 0, 7);
  const OutputResolution& row = kOutputResolutions[index];
  tervalo::set_video_mode(row.width, row.height, pc_setting_bool(runtime, kSlotFullscreen));
}

void apply_controls(const tervalo::Runtime& runtime) {
  const PcSettingsBridge& bridge = pc_settings_bridge();
  // Starts from the current configuration so that fields without a slot keep their values. The
  // floats come from `applied`, which is already clamped and finite, and not from the guest block.
  ModernControlConfig config = modern_control_config();
  config.left_deadzone = bridge.applied[kSlotLeftDeadzone];
  config.right_deadzone = bridge.applied[kSlotRightDeadzone];
  config.look_sensitivity_x = bridge.applied[kSlotLookX];
  config.look_sensitivity_y = bridge.applied[kSlotLookY];
  config.invert_y = pc_setting_bool(runtime, kSlotInvertY);
  config.mouse_sensitivity = bridge.applied[kSlotMouseSensitivity];
  config.mouse_invert_y = pc_setting_bool(runtime, kSlotMouseInvertY);
  config.view_centering = pc_setting_bool(runtime, kSlotViewCentering);
  config.sprint_toggle = pc_setting_u32(runtime, kSlotSprintToggle) != 0;
  set_modern_control_config(config);
}

}  // namespace

std::string resolution_label(int32_t index) {
  const int32_t row = std::clamp(index, 0, 7);
  if (row == 7) return "desktop";
  return std::to_string(kOutputResolutions[row].width) + "x" +
         std::to_string(kOutputResolutions[row].height);
}

int32_t resolution_index(const std::string& text, bool* matched) {
  *matched = true;
  if (text == "desktop") return 7;
  int width = 0;
  int height = 0;
  // Text after the second number is ignored, so "1920x1080p" still finds row 3. "640x480" parses
  // but matches no row and ends in the fallback below.
  if (std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2) {
    // Stops before row 7, so "0x0" does not select the desktop entry.
    for (int32_t row = 0; row < 7; ++row) {
      if (kOutputResolutions[row].width == width && kOutputResolutions[row].height == height) {
        return row;
      }
    }
  }
  *matched = false;
  return 0;
}

PcSettingsBridge& pc_settings_bridge() {
  static PcSettingsBridge bridge;
  return bridge;
}

void pc_settings_install(tervalo::Runtime& runtime, tervalo::AllegrexContext& live) {
  PcSettingsBridge& bridge = pc_settings_bridge();
  // Set before anything can fail, so the installation is tried once and not repeated on later
  // polls.
  bridge.installed = true;
  const uint32_t block = marl::allocate_guest_block(runtime, kPcSettingsBlockSize, "PCSettings");
  if (block == 0) {
    bridge.failed = true;
    pc_settings_log("guest block allocation failed");
    return;
  }
  bridge.block = block;
  bridge.name_pointer = block + kNameArea;
  // The start values are those in force: the scheme's own state, read now
  // when its first sample has not run yet.
  if (!modern_controls().initialised) reset_modern_controls();
  // Registered ahead of the loops because the guest calls they start return through this address.
  runtime.register_function(block + kTrampoline, pc_settings_return, "pc_settings::return");

  bool all = true;
  const std::array<uint32_t, kPcSettingCount> words = default_words();
  for (int slot = 0; slot < kPcSettingCount; ++slot) {
    const PcSetting& s = kPcSettings[slot];
    const uint32_t address = slot_address(slot);
    // The slot gets its value before its address is handed to the registrar. `last` receives the
    // same word, so the next poll sees no change and does not apply the start values again.
    runtime.memory.write32(address, words[slot]);
    bridge.last[slot] = words[slot];
    bridge.applied[slot] = std::bit_cast<float>(words[slot]);
    const uint32_t name = store_name(runtime, s.name);
    switch (s.kind) {
      case Kind::kBoolean:
        // `&=` does not short-circuit: after one failed registration the rest are still attempted,
        // and the bridge stays in use. The failure shows only in the log line.
        all &= call_guest_function(runtime, live, kRegisterBool, {name, address, 0, 0});
        break;
      case Kind::kInteger:
        all &= call_guest_function(runtime, live, kRegisterInt,
                                   {name, address, static_cast<uint32_t>(s.minimum),
                                    static_cast<uint32_t>(s.maximum), 0, 0});
        break;
      case Kind::kFloat:
        all &= call_guest_function(runtime, live, kRegisterFloat, {name, address, 0, 0},
                                   s.minimum, s.maximum);
        break;
    }
  }
  for (int i = 0; i < kPcCommandCount; ++i) {
    // The entry addresses are 16 bytes apart, so the last command, i = 4, sits at block + 4176.
    // Each must be a registered host function before the game learns of it.
    const uint32_t entry = block + kCommandEntries + 16 * i;
    runtime.register_function(entry, kCommandFunctions[i],
                              std::string("pc_settings::") + kPcCommands[i]);
    const uint32_t name = store_name(runtime, kPcCommands[i]);
    all &= call_guest_function(runtime, live, kRegisterCommand, {name, entry, 0, 0});
  }
  pc_settings_log("console variables registered at " + tervalo::format_hex32(block) +
      (all ? "" : " (some registrations failed)"));
}

void pc_settings_poll(tervalo::Runtime& runtime, tervalo::AllegrexContext& live) {
  PcSettingsBridge& bridge = pc_settings_bridge();
  if (!bridge.installed) {
    // The mapping test comes before the read, so the ready word is not touched while its page is
    // absent.
    if (bridge.failed || !runtime.memory.is_mapped(kConsoleReadyWord, 4) ||
        runtime.memory.read32(kConsoleReadyWord) == 0) {
      return;
    }
    pc_settings_install(runtime, live);
    return;
  }
  if (bridge.failed) return;
  if (bridge.quit_request) {
    // Cleared first, so one command leads to one request.
    bridge.quit_request = false;
    tervalo::request_quit();
  }
  // Visits every slot once, with the control scheme (12) last. The scheme is therefore switched
  // after the other slots are handled but before apply_controls writes the configuration.
  constexpr int kOrder[kPcSettingCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 12};
  bool changed = false;
  bool video = false;
  bool controls = false;
  for (int slot : kOrder) {
    const uint32_t value = observed(runtime, slot);
    if (value == bridge.last[slot]) continue;
    // Recorded before applying, so a value whose applier throws is not tried again on the next
    // poll.
    bridge.last[slot] = value;
    changed = true;
    apply_slot(runtime, slot, video, controls);
  }
  if (video) apply_video_mode(runtime);
  if (controls) apply_controls(runtime);
  if (changed) {
    // Each further change restarts the count, so dragging a slider does not write the file at
    // every step. A change at poll 100 saves at poll 129; another at poll 110 moves that to 139.
    // Zero means nothing is pending, and the test for > 0 keeps the unsigned counter from
    // wrapping.
    bridge.save_countdown = 29;
  } else if (bridge.save_countdown > 0 && --bridge.save_countdown == 0) {
    pc_settings_save_ini(runtime);
  }
}

bool pc_settings_ready() {
  const PcSettingsBridge& bridge = pc_settings_bridge();
  return bridge.installed && !bridge.failed;
}

bool pc_settings_not_installed() { return !pc_settings_bridge().installed; }

bool pc_setting_bool(const tervalo::Runtime& runtime, int slot) {
  // Reads the lowest byte of the word, as guest memory is little-endian; a start value written as
  // the word 1 therefore reads as true.
  return runtime.memory.read8(slot_address(slot)) != 0;
}

float pc_setting_float(const tervalo::Runtime& runtime, int slot) {
  return std::bit_cast<float>(runtime.memory.read32(slot_address(slot)));
}

uint32_t pc_setting_u32(const tervalo::Runtime& runtime, int slot) {
  return runtime.memory.read32(slot_address(slot));
}

void pc_settings_log(const std::string& text) {
  std::ostringstream out;
  out << "[pc-settings] " << text << '\n';
  tervalo::flush_to_stderr(out);
}

void pc_settings_note_file_open(tervalo::Runtime&, tervalo::AllegrexContext&, const std::string&) {}

namespace {
// One object behind both the setter and the getter, created on first use.
std::filesystem::path& stored_path() {
  static std::filesystem::path path;
  return path;
}
}  // namespace

void set_pc_settings_ini_path(const std::filesystem::path& path) { stored_path() = path; }

const std::filesystem::path& pc_settings_ini_path() { return stored_path(); }

}  // namespace kestrin
