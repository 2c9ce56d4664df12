/*
 * Turns the first line of a text file into a controller sample and keeps the newest one accepted.
 * The reader opens the file anew on each call, cuts out the first line, has it parsed and compares
 * its sequence with the highest seen. The caller owns both that sequence and the stored sample and
 * must pass the same two each time, since nothing is remembered here.
 */
#include "host/title/gamepad_diagnostic.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>

#include "runtime/error.h"

namespace kestrin {
namespace {

// A first line longer than this cannot be a sample worth reading.
constexpr size_t kMaximumLine = 64 * 1024;

// Counting '\r' as blank lets a line with a CRLF ending parse; '\n' is absent because the reader
// stops at it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The whole token must be the number: "12x" fails because parsing stops at the x, and "+5" fails
// because from_chars takes no plus sign. A value too large for T fails through the error code.
template <typename T>
bool parse_whole(std::string_view token, T* value) {
  const std::from_chars_result result =
      std::from_chars(token.data(), token.data() + token.size(), *value);
  return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

void log_sample(uint64_t frame, const GamepadDiagnosticLine& line) {
  const tervalo::HostPadSample& s = line.sample;
  const std::string text =
      "[gamepad008] frame=" + std::to_string(frame) + " sequence=" + std::to_string(line.sequence) +
      " connected=" + std::to_string(s.connected) + " sticks=" + std::to_string(s.left_x) + "," +
      std::to_string(s.left_y) + "," + std::to_string(s.right_x) + "," + std::to_string(s.right_y) +
      " triggers=" + std::to_string(s.left_trigger) + "," + std::to_string(s.right_trigger) +
      " buttons=" + std::to_string(s.buttons) + " (controller input only)\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::optional<GamepadDiagnosticLine> parse_gamepad_diagnostic_line(std::string_view line) {
  std::array<std::string_view, 9> tokens;
  size_t count = 0;
  size_t at = 0;
  while (true) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size()) break;
    size_t end = at;
    while (end < line.size() && !is_blank(line[end])) ++end;
    // Checked before storing, so an extra field cannot write past the array.
    if (count == tokens.size()) return std::nullopt;  // a tenth field
    tokens[count++] = line.substr(at, end - at);
    at = end;
  }
  if (count != tokens.size()) return std::nullopt;

  GamepadDiagnosticLine parsed;
  if (!parse_whole(tokens[0], &parsed.sequence)) return std::nullopt;
  // Parsed as 64-bit values so that the range check precedes narrowing: 40000 for a stick is
  // refused here, where a cast to int16_t would turn it into -25536.
  std::array<int64_t, 8> fields{};
  struct Range {
    int64_t minimum, maximum;
  };
  constexpr std::array<Range, 8> kRanges = {{{0, 1},
                                              {-32768, 32767},
                                              {-32768, 32767},
                                              {-32768, 32767},
                                              {-32768, 32767},
                                              {0, 32767},
                                              {0, 32767},
                                              {0, 32767}}};
  for (size_t k = 0; k < fields.size(); ++k) {
    // Token 0 is the sequence, so field k comes from token k + 1.
    if (!parse_whole(tokens[k + 1], &fields[k])) return std::nullopt;
    if (fields[k] < kRanges[k].minimum || fields[k] > kRanges[k].maximum) return std::nullopt;
  }
  tervalo::HostPadSample& s = parsed.sample;
  s.connected = static_cast<uint8_t>(fields[0]);
  s.usable = s.connected;
  s.left_x = static_cast<int16_t>(fields[1]);
  s.left_y = static_cast<int16_t>(fields[2]);
  s.right_x = static_cast<int16_t>(fields[3]);
  s.right_y = static_cast<int16_t>(fields[4]);
  s.left_trigger = static_cast<int16_t>(fields[5]);
  s.right_trigger = static_cast<int16_t>(fields[6]);
  s.buttons = static_cast<uint32_t>(fields[7]);
  return parsed;
}

tervalo::HostPadSample read_gamepad_diagnostic_sample(const std::filesystem::path& path,
                                                      uint64_t frame, uint64_t& highest_sequence,
                                                      tervalo::HostPadSample& stored) {
  std::ifstream in(path, std::ios::binary);
  // Leaves the stored sample and the sequence alone, so once the file opens again an unchanged
  // line gives the stored sample back.
  if (!in) return tervalo::HostPadSample{};
  std::string line;
  char c = 0;
  // The end of the file also ends the line, so a final newline is not required.
  while (in.get(c) && c != '\n') {
    // Tested before the append: 65,536 characters are accepted and one more throws, which bounds
    // the memory used for a file without newlines.
    if (line.size() == kMaximumLine) throw tervalo::Error("Invalid KESTRIN_GAMEPAD_DIAGNOSTIC sample");
    line.push_back(c);
  }
  const std::optional<GamepadDiagnosticLine> parsed = parse_gamepad_diagnostic_line(line);
  if (!parsed) throw tervalo::Error("Invalid KESTRIN_GAMEPAD_DIAGNOSTIC sample");
  if (parsed->sequence < highest_sequence) {
    throw tervalo::Error("Gamepad diagnostic sequence moved backwards");
  }
  // Editing the values without raising the sequence has no effect. If the caller starts at 0, the
  // first line needs a sequence of at least 1 to be taken.
  if (parsed->sequence > highest_sequence) {
    highest_sequence = parsed->sequence;
    stored = parsed->sample;
    log_sample(frame, *parsed);
  }
  return stored;
}

}  // namespace kestrin
