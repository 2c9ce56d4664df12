#pragma once

// The data file the two-copy tests save: a 4-byte little-endian number and
// 4092 bytes that follow from it, so that a reader can tell a whole record
// from a torn or mixed one.

#include <cstdint>
#include <optional>
#include <string>

namespace savedata_test {

inline constexpr size_t kSavedataRecordSize = 4096;

inline std::string savedata_record(uint32_t number) {
  std::string record(kSavedataRecordSize, '\0');
  for (size_t i = 0; i < 4; ++i) record[i] = static_cast<char>(number >> (8 * i));
  for (size_t i = 4; i < record.size(); ++i) record[i] = static_cast<char>(number * 31 + i * 7);
  return record;
}

// The number of a whole record, or none.
inline std::optional<uint32_t> savedata_record_number(const std::string& bytes) {
  if (bytes.size() != kSavedataRecordSize) return std::nullopt;
  uint32_t number = 0;
  for (size_t i = 0; i < 4; ++i) number |= uint32_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  if (bytes != savedata_record(number)) return std::nullopt;
  return number;
}

}  // namespace savedata_test
