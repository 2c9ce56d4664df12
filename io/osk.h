#pragma once

// The PSP on-screen keyboard of module sceUtility. InitStart checks the
// parameter block and its first text field and starts host text entry;
// the Update that finds the entry done writes the text back as 16-bit units
// with the field's result (0 unchanged, 1 cancelled, 2 changed).
//
// Host text is UTF-8. The entry begins with the guest's initial units as
// UTF-8 (control units and lone surrogates as '?'; with none, the
// description's first characters, folded to ASCII). The guest gets one unit
// per character: printable ASCII as itself, every other character and every
// byte of an invalid sequence as '?'. A cancelled entry, and one confirmed
// exactly as it began (compared as typed, not folded), give back the guest's
// own initial units exactly as it passed them.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace tervalo {

// The one process-wide record; all zero when the profile is installed and
// after GetStatus in status 4.
struct OskState {
  uint32_t status = 0;
  uint32_t parameter = 0;             // guest address of the block
  uint32_t data = 0;                  // guest address of its first text field
  std::string initial_text;           // as the entry began (UTF-8)
  std::vector<uint16_t> initial_units;  // the guest's own, up to the limit
};
OskState& osk_state();

// One 16-bit unit per character of UTF-8 `text`, as described above.
std::vector<uint16_t> osk_units_from_utf8(const std::string& text);

// ---- sceUtility handlers: a0 in, v0 out (0, 0x80110001 or 0x80110004) ----
void sceUtilityOskInitStart(Runtime& runtime, AllegrexContext& context);
void sceUtilityOskGetStatus(Runtime& runtime, AllegrexContext& context);
void sceUtilityOskUpdate(Runtime& runtime, AllegrexContext& context);
void sceUtilityOskShutdownStart(Runtime& runtime, AllegrexContext& context);

}  // namespace tervalo
