#pragma once

// Text helpers and value parsers shared by the settings readers, and the
// rule by which settings reach the environment.
//
// All texts are byte strings. White space is what isspace accepts in the
// classic locale (space, tab, line feed, vertical tab, form feed, carriage
// return); lower-casing changes the ASCII letters A to Z only. The number
// rules are written out here with fixed widths (32 and 64 bits), never taken
// from the C library's long, whose width differs between platforms.
//
// Every parser writes its result only when it accepts the value and returns
// whether it did. Pure functions, any thread, except set_env_default.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tervalo {

// The text without leading and trailing white space.
std::string trim_copy(std::string_view text);
// The text with A to Z turned into a to z.
std::string lowercase_copy(std::string_view text);

// Cuts a value at its first ";" or "#" that is not inside a quoted run and
// trims the rest. A single or a double quote opens a run that the next quote
// of the same kind closes; inside a run the other quote, ";" and "#" are
// ordinary characters. Quotes are kept: 'a;b' stays 'a;b' with its quotes.
std::string strip_inline_comment(std::string_view value);

// "1", "true", "yes", "on" give true and "0", "false", "no", "off" give
// false, after trimming and in any case; anything else is refused.
bool parse_settings_bool(std::string_view value, bool& out);

// A decimal integer: after trimming, an optional "+" or "-" and at least one
// decimal digit, nothing after them. The magnitude must fit the width (32 or
// 64 bits); a "-" then negates it modulo 2^32 (2^64), so "-0" is 0 and any
// other negative number becomes a huge value. The result must lie within
// [minimum, maximum].
bool parse_settings_uint(std::string_view value, uint32_t minimum, uint32_t maximum,
                         uint32_t& out);
bool parse_settings_uint64(std::string_view value, uint64_t minimum, uint64_t maximum,
                           uint64_t& out);

// A single-precision number as strtof reads it (sign, decimal or "0x"
// hexadecimal digits, exponent), converted completely after trimming.
// Refused: empty text, text left over, overflow or underflow, infinity,
// not-a-number, and a result outside [minimum, maximum] compared in single
// precision. The program never changes the C locale, so "." is the decimal
// point.
bool parse_settings_float(std::string_view value, float minimum, float maximum, float& out);

// "auto" (any case) gives 0 and 0; otherwise "x:y" split at the first ":"
// with each side a decimal integer in 1..1000 (blanks around either side are
// allowed).
bool parse_aspect_ratio(std::string_view value, uint32_t& x, uint32_t& y);

// Opens a settings file for reading, bytes unchanged. A directory does not
// count as opened (it cannot be opened as a file on every system). Returns
// whether `in` is open.
bool open_settings_file(const std::filesystem::path& path, std::ifstream& in);

// Sets the environment variable `name` to `value` unless it is already set,
// with any value including an empty one: a variable set before the program
// started always wins. Returns true when it wrote the variable. Main thread,
// before other threads read the environment.
bool set_env_default(const std::string& name, const std::string& value);

}  // namespace tervalo
