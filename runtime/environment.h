#pragma once

// The environment conventions of the whole system, in one place.
//
// - A switch exists when the variable is present with any value, an empty one
//   included.
// - A number in base-0 notation is decimal, hexadecimal after "0x"/"0X", or
//   octal after a leading "0"; leading white space is skipped and an optional
//   "+" or "-" sign is accepted ("-" negates modulo the width, as the C
//   library's unsigned conversions do). It counts only when at least one digit
//   was parsed and nothing follows it. A value that does not fit the width
//   (32 or 64 bits, fixed here rather than taken from the C library's long)
//   does not count either.
//
// The parse functions are pure; the env_* functions read the process
// environment. Thread rule: reading is safe from any thread as long as nobody
// writes the environment concurrently (the launcher writes it only at start).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalo {

std::optional<uint32_t> parse_base0_u32(std::string_view text);
std::optional<uint64_t> parse_base0_u64(std::string_view text);

// True when the variable is present, whatever its value.
bool env_exists(const char* name);
// The variable's value, or nothing when it is absent.
std::optional<std::string> env_value(const char* name);
// True when the variable is present and not empty.
bool env_nonempty(const char* name);
// A switch's value: on when set, not empty and not "0".
bool switch_value_on(std::optional<std::string_view> value);
// The variable as a switch (switch_value_on).
bool env_switch(const char* name);

// The default when the variable is missing or empty or its value does not
// parse wholly as an unsigned 64-bit base-0 number; else the value.
uint64_t env_u64(const char* name, uint64_t fallback);
// The diagnostics' number rule: the C library's unsigned 64-bit base-0
// conversion (std::strtoull) of the variable. Missing or empty, no digit
// consumed, or any character left after the number (trailing blanks too):
// the default. Unlike env_u64, a value beyond 2^64 - 1 saturates to
// 2^64 - 1 instead of giving the default.
uint64_t diag_env_u64(const char* name, uint64_t fallback);
// The value when present and wholly parsed as an unsigned 32-bit base-0
// number; nothing otherwise.
std::optional<uint32_t> env_u32(const char* name);

}  // namespace tervalo
