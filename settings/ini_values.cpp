/*
 * Turns settings text into typed values and wraps the file and environment access that goes with
 * it. Each parser trims its own input and assigns the caller's variable only after its last check,
 * so a refused value leaves the old one in place. The two integer parsers share one digit loop and
 * add their own range test, and the aspect ratio parser builds on the 32-bit one.
 */
#include "settings/ini_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/platform.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal magnitude rule shared by both widths: optional sign, digits,
// nothing else, magnitude at most `max`; "-" negates modulo max + 1.
bool parse_decimal(std::string_view value, uint64_t max, uint64_t& out) {
  const std::string text = trim_copy(value);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses empty text and a lone sign.
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, so nothing overflows. With max 4294967295 and magnitude
    // 429496729, a next digit of 5 passes and 6 is refused.
    if (magnitude > (max - digit) / 10) return false;  // range error
    magnitude = magnitude * 10 + digit;
  }
  // max must have all bits of its width set, because it doubles as the mask: "-1" in 32 bits
  // becomes 4294967295, which the caller's range test then judges.
  out = negative ? (~magnitude + 1) & max : magnitude;
  return true;
}

}  // namespace

std::string trim_copy(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string lowercase_copy(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string strip_inline_comment(std::string_view value) {
  char open_quote = 0;
  size_t cut = value.size();
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A quote that is not closed keeps its run open to the end, so a ";" after it stays in the
    // value.
    if (open_quote != 0) {
      if (c == open_quote) open_quote = 0;
    } else if (c == '\'' || c == '"') {
      open_quote = c;
    } else if (c == ';' || c == '#') {
      cut = i;
      break;
    }
  }
  return trim_copy(value.substr(0, cut));
}

bool parse_settings_bool(std::string_view value, bool& out) {
  const std::string word = lowercase_copy(trim_copy(value));
  if (word == "1" || word == "true" || word == "yes" || word == "on") {
    out = true;
    return true;
  }
  if (word == "0" || word == "false" || word == "no" || word == "off") {
    out = false;
    return true;
  }
  return false;
}

bool parse_settings_uint(std::string_view value, uint32_t minimum, uint32_t maximum,
                         uint32_t& out) {
  uint64_t parsed = 0;
  if (!parse_decimal(value, 0xFFFFFFFFu, parsed)) return false;
  if (parsed < minimum || parsed > maximum) return false;
  out = static_cast<uint32_t>(parsed);
  return true;
}

bool parse_settings_uint64(std::string_view value, uint64_t minimum, uint64_t maximum,
                           uint64_t& out) {
  uint64_t parsed = 0;
  if (!parse_decimal(value, ~uint64_t{0}, parsed)) return false;
  if (parsed < minimum || parsed > maximum) return false;
  out = parsed;
  return true;
}

bool parse_settings_float(std::string_view value, float minimum, float maximum, float& out) {
  const std::string text = trim_copy(value);
  if (text.empty()) return false;
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  const float parsed = std::strtof(text.c_str(), &end);
  if (errno == ERANGE || end != text.data() + text.size()) return false;
  // strtof accepts the words "inf" and "nan", and a not-a-number would slip through the
  // comparisons below, which are both false for it.
  if (std::isinf(parsed) || std::isnan(parsed)) return false;
  if (parsed < minimum || parsed > maximum) return false;
  out = parsed;
  return true;
}

bool parse_aspect_ratio(std::string_view value, uint32_t& x, uint32_t& y) {
  const std::string text = lowercase_copy(trim_copy(value));
  if (text == "auto") {
    x = 0;
    y = 0;
    return true;
  }
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  uint32_t parsed_x = 0;
  uint32_t parsed_y = 0;
  // Both sides go into temporaries so that "21:0" changes neither result. In "16:9:1" the second
  // side is "9:1", which the digit test refuses.
  if (!parse_settings_uint(std::string_view(text).substr(0, colon), 1, 1000, parsed_x) ||
      !parse_settings_uint(std::string_view(text).substr(colon + 1), 1, 1000, parsed_y)) {
    return false;
  }
  x = parsed_x;
  y = parsed_y;
  return true;
}

bool open_settings_file(const std::filesystem::path& path, std::ifstream& in) {
  std::error_code ec;
  // The error_code form does not throw; a missing path gives false here and then fails to open.
  if (std::filesystem::is_directory(path, ec)) return false;
  in.open(path, std::ios::binary);
  return in.is_open();
}

bool set_env_default(const std::string& name, const std::string& value) {
  if (env_exists(name.c_str())) return false;
  return kestrin::platform::set_environment_variable(name, value);
}

}  // namespace tervalo
