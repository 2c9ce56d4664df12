#pragma once

// The in-game PC settings. Once the game's console-variable system is up
// (its word at 0x08B2A72C is no longer 0), the bridge allocates a 64 KB guest
// block "PCSettings", registers 17 console variables whose values live in
// the block and five commands whose entry points are host functions inside
// it, through the game's own registrars. Every vblank it compares the block's
// values with those it saw last, applies a change to the host at once and
// writes the settings back to the game settings file 29 polls after the
// last change (pc_settings_ini.h).
//
// Block layout (offsets from its address A):
//   0      17 value slots of 4 bytes
//   256    the names, 16-bit characters, each 0-terminated and 4-aligned
//   4096   the return trampoline of host-started guest calls
//   4112   the five command entry points, 16 bytes apart
//   8192   the wide-string buffer (255 characters and a 0 at 8702)
//   0xFFC0 the stack top of host-started guest calls
//
// Main thread only: everything runs inside the vblank handler.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/runtime.h"

namespace kestrin {

// The game's word that turns non-zero once its console variables exist.
inline constexpr uint32_t kConsoleReadyWord = 0x08B2A72C;
// The game's registrars; each returns non-zero in v0 on success.
inline constexpr uint32_t kRegisterCommand = 0x08897664;  // a0 name, a1 entry
inline constexpr uint32_t kRegisterBool = 0x088977A0;     // a0 name, a1 slot
inline constexpr uint32_t kRegisterInt = 0x08897814;      // a0..a3 name, slot, min, max
inline constexpr uint32_t kRegisterFloat = 0x08897854;    // a0 name, a1 slot, f12/f13 range

inline constexpr uint32_t kPcSettingsBlockSize = 0x10000;
inline constexpr uint32_t kNameArea = 256;
inline constexpr uint32_t kTrampoline = 4096;
inline constexpr uint32_t kCommandEntries = 4112;
inline constexpr uint32_t kWideBuffer = 8192;
inline constexpr uint32_t kCallStackTop = 0xFFC0;
inline constexpr int kPcSettingCount = 17;
inline constexpr int kPcCommandCount = 5;

enum class PcSettingKind { kInteger, kBoolean, kFloat };

// One console variable: its name, kind and the range given to the game.
struct PcSetting {
  const char* name;
  PcSettingKind kind;
  float minimum;
  float maximum;
};
extern const std::array<PcSetting, kPcSettingCount> kPcSettings;
extern const std::array<const char*, kPcCommandCount> kPcCommands;

// The slots, by index.
enum PcSlot : int {
  kSlotResolution = 0,
  kSlotFullscreen = 1,
  kSlotFrameRateCap = 2,
  kSlotPerPixelLighting = 3,
  kSlotShadows = 4,
  kSlotBloom = 5,
  kSlotSmoothFog = 6,
  kSlotLookX = 7,
  kSlotLookY = 8,
  kSlotInvertY = 9,
  kSlotLeftDeadzone = 10,
  kSlotRightDeadzone = 11,
  kSlotControlScheme = 12,
  kSlotMouseSensitivity = 13,
  kSlotMouseInvertY = 14,
  kSlotViewCentering = 15,
  kSlotSprintToggle = 16,
};

// The output sizes of PC.Resolution; row 7 (0 x 0) is the desktop size.
struct OutputResolution {
  int width;
  int height;
};
extern const std::array<OutputResolution, 8> kOutputResolutions;
// "desktop" for row 7, else WIDTHxHEIGHT; the index is clamped to 0..7.
std::string resolution_label(int32_t index);
// PC.Resolution's start value for a KESTRIN_OUTPUT_RESOLUTION text: the row
// whose size it names ("desktop" is row 7), 0 when it names no row.
// `matched` tells whether it named one.
int32_t resolution_index(const std::string& text, bool* matched);

// The bridge's process-wide state; a test resets it with
// `pc_settings_bridge() = {};`.
struct PcSettingsBridge {
  bool installed = false;  // the installation was attempted
  bool failed = false;     // no block: the bridge stays off
  uint32_t block = 0;      // A
  uint32_t name_pointer = 0;
  std::array<uint32_t, kPcSettingCount> last{};  // last seen (booleans 0 or 1)
  // The float slots' values in force: clamped to the poll's ranges when
  // applied; a value that is not finite is never applied.
  std::array<float, kPcSettingCount> applied{};
  // KESTRIN_OUTPUT_RESOLUTION as read when it named no row: written back as
  // read while PC.Resolution keeps its start value.
  std::string unmatched_size;
  bool quit_request = false;
  bool returned = false;
  uint32_t last_result = 0;
  uint32_t save_countdown = 0;
};
PcSettingsBridge& pc_settings_bridge();

// Once per vblank (the hub's step): installs the bridge when due, then acts
// on the request to quit and on every changed slot, and counts the save
// down. Throws what the guest calls and the appliers throw.
void pc_settings_poll(tervalo::Runtime& runtime, tervalo::AllegrexContext& live);
// Allocation, defaults and the 22 registrations; called only by the poll.
void pc_settings_install(tervalo::Runtime& runtime, tervalo::AllegrexContext& live);

// Installed and not failed.
bool pc_settings_ready();
// The installation has not been attempted yet.
bool pc_settings_not_installed();

// A slot's first byte as a boolean, its word as a float or as an integer.
bool pc_setting_bool(const tervalo::Runtime& runtime, int slot);
float pc_setting_float(const tervalo::Runtime& runtime, int slot);
uint32_t pc_setting_u32(const tervalo::Runtime& runtime, int slot);

// Called by the file layer with every path the game opens; the bridge keeps
// nothing of it.
void pc_settings_note_file_open(tervalo::Runtime& runtime, tervalo::AllegrexContext& live,
                                const std::string& path);

// Writes "[pc-settings] ", `text` and a line feed to standard error in one
// piece.
void pc_settings_log(const std::string& text);

// Remembers the game settings file the page rewrites. Without a call the
// file is never written.
void set_pc_settings_ini_path(const std::filesystem::path& path);
// The remembered path, empty when none was set.
const std::filesystem::path& pc_settings_ini_path();

}  // namespace kestrin
