/*
 * Runs the guest's on-screen keyboard as a small state machine over one shared record, while the
 * host does the text entry itself. InitStart checks guest memory, keeps the block's addresses and
 * the initial text and opens the host entry. A GetStatus call then moves the state from
 * initialised to running, and until that happens Update answers with a status error. Update polls
 * the host and, once the entry is done, writes units and result to guest memory and marks the
 * dialog finished. ShutdownStart is accepted only after that, and the following GetStatus reports
 * the shut-down state and clears the record.
 */
#include "io/osk.h"

#include <algorithm>
#include <cstdio>

#include "io/dialog_links.h"
#include "io/message_dialog.h"
#include "io/savedata_utility.h"
#include "runtime/guest_strings.h"

namespace tervalo {

namespace {

constexpr uint32_t kDescriptionUnits = 64;
// Upper bound on the entry's length, however large the guest's buffer is.
constexpr uint32_t kLimitMaximum = 255;

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// The guest's initial units as it passed them: up to `limit`, a zero unit
// or the first unmapped unit.
std::vector<uint16_t> read_units(const GuestMemory& memory, uint32_t address, uint32_t limit) {
  std::vector<uint16_t> units;
  if (address == 0) return units;
  // The mapping is tested before every read because the limit comes from the output buffer and
  // says nothing about how long the initial text is.
  for (uint32_t i = 0; i < limit && memory.is_mapped(address + 2 * i, 2); ++i) {
    const uint16_t unit = memory.read16_bytewise(address + 2 * i);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

// The guest's units as UTF-8: printable ASCII as itself, other characters
// (surrogate pairs joined) as their UTF-8 bytes, control units and lone
// surrogates as '?'.
std::string utf8_from_units(const std::vector<uint16_t>& units) {
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The pre-increment consumes the low surrogate, so the loop does not see it again as a lone
      // one. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code <= 0xDFFF)) {
      code = '?';
    }
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      // Example: 0xE9 becomes C3 A9, its top bits going into the lead byte and its low six bits
      // into the continuation byte.
      text.push_back(static_cast<char>(0xC0 | code >> 6));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | code >> 12));
      text.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | code >> 18));
      text.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return text;
}

}  // namespace

OskState& osk_state() {
  static OskState state;
  return state;
}

std::vector<uint16_t> osk_units_from_utf8(const std::string& text) {
  std::vector<uint16_t> units;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<uint8_t>(text[at]);
    const size_t length = utf8_sequence_length(text, at);
    units.push_back(length == 1 && lead >= 0x20 && lead <= 0x7E ? lead : '?');
    // Advances by at least one byte even when the sequence length is 0, or the loop would not end.
    at += std::max<size_t>(1, length);
  }
  return units;
}

void sceUtilityOskInitStart(Runtime& runtime, AllegrexContext& context) {
  OskState& state = osk_state();
  // Only one of the three utility dialogs may be in progress, so each of their records must be
  // idle.
  if (state.status != kUtilityNone || message_dialog_state().status != kUtilityNone ||
      savedata_utility_state().status != kUtilityNone) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  // Preset so that every early return below reports a bad parameter. Neither the guest block nor
  // the record is changed until all checks have passed.
  context.gpr[kV0] = kUtilityErrorBadParameter;
  const GuestMemory& memory = runtime.memory;
  const uint32_t parameter = context.gpr[kA0];
  if (parameter == 0 || !memory.is_mapped(parameter, 64) || memory.read32(parameter) < 64) return;
  if (memory.read32(parameter + 48) < 1) return;
  const uint32_t field = memory.read32(parameter + 52);
  if (field == 0 || !memory.is_mapped(field, 52)) return;
  const uint32_t output = memory.read32(field + 40);
  const uint32_t output_length = memory.read32(field + 36);
  // The byte count is formed in 64 bits; in 32 bits a length of 0x80000001 units would wrap to 2
  // bytes.
  if (output == 0 || output_length < 2 || !memory.is_mapped(output, 2 * uint64_t{output_length})) {
    return;
  }
  // One unit is kept back for the terminating zero. Example: a buffer of 300 units with no limit
  // of its own gives 299, clamped to 255; one of 16 with a limit of 10 gives 10.
  uint32_t limit = output_length - 1;
  const uint32_t output_limit = memory.read32(field + 48);
  if (output_limit != 0 && output_limit < limit) limit = output_limit;
  limit = std::clamp<uint32_t>(limit, 1, kLimitMaximum);

  const std::string description = read_guest_utf16_string(memory, memory.read32(field + 28), kDescriptionUnits);
  // The entry begins with the guest's own characters, so that what is typed
  // in place of one that is not ASCII counts as a change.
  std::vector<uint16_t> initial_units = read_units(memory, memory.read32(field + 32), limit);
  const std::string initial =
      initial_units.empty() ? description.substr(0, limit) : utf8_from_units(initial_units);

  runtime.memory.write32(parameter + 28, 0);
  state.status = kUtilityInitialised;
  state.parameter = parameter;
  state.data = field;
  state.initial_text = initial;
  state.initial_units = std::move(initial_units);
  begin_dialog_text_entry("", initial, limit);
  context.gpr[kV0] = 0;
}

void sceUtilityOskGetStatus(Runtime&, AllegrexContext& context) {
  OskState& state = osk_state();
  // The status is reported before it advances, so the guest sees 1 on the first call after
  // InitStart and 2 on the next.
  context.gpr[kV0] = state.status;
  if (state.status == kUtilityInitialised) {
    state.status = kUtilityRunning;
  } else if (state.status == kUtilityShutDown) {
    state = OskState{};
  }
}

void sceUtilityOskUpdate(Runtime& runtime, AllegrexContext& context) {
  OskState& state = osk_state();
  if (state.status != kUtilityRunning) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  context.gpr[kV0] = 0;
  std::string entered;
  bool cancelled = false;
  // While the host entry is still open the call succeeds with v0 = 0 and the state stays running.
  if (!poll_dialog_text_entry(&entered, &cancelled)) return;
  GuestMemory& memory = runtime.memory;
  if (!memory.is_mapped(state.data, 52)) throw Error("OSK parameter invalidated while active");

  std::vector<uint16_t> units;
  std::string text;
  uint32_t result;
  if (cancelled) {
    units = state.initial_units;
    text = state.initial_text;
    result = 1;
  } else {
    units = osk_units_from_utf8(entered);
    text.assign(units.begin(), units.end());
    // Compared as typed: a '?' typed where the initial text had another
    // character is a change, though both fold to '?'.
    result = entered == state.initial_text ? 0 : 2;
    // Gives back the original units, since the folded ones would turn an untouched 0xE9 into '?'.
    if (result == 0) units = state.initial_units;
  }
  const uint32_t output_length = memory.read32(state.data + 36);
  const uint32_t output = memory.read32(state.data + 40);
  // The length is read again from guest memory, and one unit is left for the terminator. Example:
  // a length of 8 with 10 units entered writes 7 units, then the zero at byte offset 14.
  const uint64_t n = output_length == 0 ? 0 : std::min<uint64_t>(output_length - 1, units.size());
  if (memory.is_mapped(output, 2 * n + 2)) {
    for (uint64_t i = 0; i < n; ++i) memory.write16(output + static_cast<uint32_t>(2 * i), units[i]);
    memory.write16(output + static_cast<uint32_t>(2 * n), 0);
  }
  memory.write32(state.data + 44, result);
  memory.write32(state.parameter + 28, 0);
  state.status = kUtilityFinished;
  end_dialog_text_entry();
  log_line(std::string("[text-entry] done ") + (cancelled ? "cancelled" : "confirmed") + " text=\"" +
           text + "\"");
}

void sceUtilityOskShutdownStart(Runtime&, AllegrexContext& context) {
  OskState& state = osk_state();
  if (state.status != kUtilityFinished) {
    context.gpr[kV0] = kUtilityErrorStatus;
    return;
  }
  state.status = kUtilityShutDown;
  context.gpr[kV0] = 0;
}

}  // namespace tervalo
