/*
 * Checks the SHA-256 helpers against known digests, for text in memory through hex_of and for a
 * file on disk, including the error when the file cannot be opened.
 */
#include "runtime/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace tervalo {
namespace {

std::string hex_of(const std::string& text) {
  return sha256_hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Sha256, NistVectors) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", hex_of(""));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex_of("abc"));
  EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
            hex_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
  // A million bytes make 15625 full blocks, so this exercises long input and a padding block
  // holding no data.
  EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
            hex_of(std::string(1000000, 'a')));
}

// Padding adds at least 9 bytes, a marker and a 64-bit length. So 55 bytes fill one 64-byte block
// exactly, while 56 spill into a second.
TEST(Sha256, PaddingBoundaries) {
  // Digests of 55, 56 and 64 bytes of 'a' (one, two and two padded blocks).
  EXPECT_EQ("9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318", hex_of(std::string(55, 'a')));
  EXPECT_EQ("b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a", hex_of(std::string(56, 'a')));
  EXPECT_EQ("ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb", hex_of(std::string(64, 'a')));
}

TEST(Sha256, FileDigestAndMissingFile) {
  const auto path = std::filesystem::temp_directory_path() / "kestrin_sha256_test.bin";
  // The temporary stream closes at the end of this statement, so the bytes are on file before
  // hashing.
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256_file_hex(path));
  std::filesystem::remove(path);
  EXPECT_EQ("Cannot open file for SHA-256: " + path.string(),
            test_support::error_text([&] { sha256_file_hex(path); }));
}

}  // namespace
}  // namespace tervalo
