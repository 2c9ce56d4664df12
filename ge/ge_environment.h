#pragma once

// Small parsers for the GE's environment switches. The variables themselves
// are read through runtime/environment.h; these functions only decide what a
// value means, so tests can feed them a table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervalo {

// A whole base-10 unsigned number: at least one digit, digits only (no sign,
// no blanks), fitting 64 bits. Nothing otherwise.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

// A variable's value (env_value) as the parsers take it.
inline std::optional<std::string_view> value_view(const std::optional<std::string>& value) {
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

}  // namespace tervalo
