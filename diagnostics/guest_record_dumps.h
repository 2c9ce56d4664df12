#pragma once

// Raw dumps of the guest records a collision probe line shows. Each tests
// its range with GuestMemory::is_mapped before reading it, so an address
// that leads nowhere prints "invalid" (or "invalid-a0", or an offset's
// ":invalid") and never raises a guest memory error. Words are written as
// "0x" and eight upper-case hexadecimal digits, offsets in lower-case
// hexadecimal without prefix. Nothing is written to guest memory.

#include <cstdint>
#include <string>

namespace tervalo {

class Runtime;

// The 128-byte object record at `address`: the words at offsets 0x0, 0x4,
// 0x8, 0xc, 0x30, 0x34, 0x38, 0x3c, 0x48, 0x50, 0x54, 0x58, 0x70, 0x74,
// 0x78, 0x7c as "offset:word" joined by ","; "invalid" unless all 128 bytes
// are mapped.
std::string format_guest_record_words(Runtime& runtime, uint32_t address);

// The record the word at `address` + 0x70 points to: "ptr=P;" and then the
// words of P at 0x0, 0x10, 0x20, 0x30, 0x40, 0x48 ... 0x60 as
// "offset:word" joined by "," when P's first 96 bytes are mapped (a word
// that is not, only 0x60 can be, shows as "offset:invalid"), else
// "invalid". "invalid-a0" when the word at `address` + 0x70 is not mapped.
std::string format_guest_pointer_record(Runtime& runtime, uint32_t address);

// The four words at `address` joined by ","; "invalid" unless all 16 bytes
// are mapped.
std::string format_guest_words4(Runtime& runtime, uint32_t address);

// The 32-byte collision result record at `address`:
// "point=(x,y,z) depth=d normal=(nx,ny,nz) surfaces=w" with the seven
// floats in the stream's default notation and w the word at offset 28;
// "invalid" unless all 32 bytes are mapped.
std::string format_collision_point(Runtime& runtime, uint32_t address);

}  // namespace tervalo
