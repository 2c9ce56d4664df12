#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tervalo {

// SHA-256 as FIPS 180-4 defines it.
std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
// The digest text of a whole file. Throws tervalo::Error
// "Cannot open file for SHA-256: <path>" when it cannot be opened.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace tervalo
