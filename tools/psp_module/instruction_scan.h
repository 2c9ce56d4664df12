#pragma once

// Which instruction words a guest program may contain: the Allegrex
// instructions the translator handles, as a table of encodings. gcc for
// plain MIPS emits only these with the guest flags (see guest/sdk/README.md);
// the table makes sure a compiler change cannot slip anything else in.

#include <cstdint>
#include <optional>
#include <string>

namespace psp_module {

// The name of the accepted instruction `word` encodes ("addiu", "vfpu0"),
// or nothing when the word is outside the accepted set.
std::optional<std::string> allowed_instruction(uint32_t word);

// "opcode 0x1C function 0x02": how a refused word is named in messages.
std::string describe_encoding(uint32_t word);

}  // namespace psp_module
