/*
 * Looks up process environment variables and turns their text into switches and numbers. The env_
 * functions all fetch through env_value; env_u64 and env_u32 then use the strict parser
 * parse_base0, which accepts a number only if it fills the text and fits the width. diag_env_u64
 * goes to strtoull instead and so differs on overflow. Nothing is cached here, so each call looks
 * the variable up again.
 */
#include "runtime/environment.h"

#include <cstdlib>

#include "platform/platform.h"

namespace tervalo {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The 99 for a non-digit is above every base in use, so the caller's single d >= base test ends
// the number both at foreign characters and at digits too large for the base.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The C library's base-0 unsigned conversion, with the width fixed to `bits`
// and overflow treated as "does not parse".
std::optional<uint64_t> parse_base0(std::string_view text, unsigned bits) {
  // The 64-bit case is separate because shifting a 64-bit value by 64 is undefined.
  const uint64_t max = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned base = 10;
  // The prefix counts only with a hexadecimal digit behind it. A bare "0x" falls to the octal
  // branch, reads the 0 and is rejected for the leftover x.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && digit_value(text[i + 2]) < 16) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == '0') {
    // The leading zero is not skipped, so it counts as a digit and plain "0" parses.
    base = 8;
  }
  const size_t first_digit = i;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const unsigned d = static_cast<unsigned>(digit_value(text[i]));
    if (d >= base) break;
    // Tested before multiplying, so value itself cannot wrap. For 32 bits and base 10, 429496729
    // may take a final 5 but not a 6.
    if (value > (max - d) / base) return std::nullopt;  // does not fit
    value = value * base + d;
  }
  if (i == first_digit || i != text.size()) return std::nullopt;
  // The range test saw only the magnitude, so with 32 bits "-1" gives 0xFFFFFFFF.
  if (negative) value = (~value + 1) & max;
  return value;
}

}  // namespace

std::optional<uint32_t> parse_base0_u32(std::string_view text) {
  const auto value = parse_base0(text, 32);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<uint64_t> parse_base0_u64(std::string_view text) {
  return parse_base0(text, 64);
}

// Every read goes through the platform layer, which keeps a variable that is
// set but empty (the C runtime of Windows does not).
bool env_exists(const char* name) { return env_value(name).has_value(); }

std::optional<std::string> env_value(const char* name) {
  return kestrin::platform::get_environment_variable(name);
}

bool env_nonempty(const char* name) {
  const std::optional<std::string> value = env_value(name);
  return value && !value->empty();
}

bool switch_value_on(std::optional<std::string_view> value) {
  return value && !value->empty() && *value != "0";
}

bool env_switch(const char* name) {
  const std::optional<std::string> value = env_value(name);
  // The view borrows from the local string, which outlives this call.
  return switch_value_on(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

uint64_t env_u64(const char* name, uint64_t fallback) {
  const std::optional<std::string> value = env_value(name);
  if (!value || value->empty()) return fallback;
  return parse_base0_u64(*value).value_or(fallback);
}

uint64_t diag_env_u64(const char* name, uint64_t fallback) {
  const std::optional<std::string> value = env_value(name);
  if (!value || value->empty()) return fallback;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value->c_str(), &end, 0);
  if (end == value->c_str() || *end != '\0') return fallback;
  return static_cast<uint64_t>(number);
}

std::optional<uint32_t> env_u32(const char* name) {
  const std::optional<std::string> value = env_value(name);
  if (!value) return std::nullopt;
  return parse_base0_u32(*value);
}

}  // namespace tervalo
