#pragma once

// Guest printf: the text of the kernel's printf, from the guest's format
// string and its variable arguments in the guest registers and stack, with the
// PSP's 32-bit type sizes. Each conversion is formatted by the host's
// formatted-output routine from a rebuilt conversion, inside hard bounds,
// so that no format or argument can make the host read outside guest memory
// or produce unbounded output.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string>

#include "runtime/allegrex_context.h"

namespace tervalo {
class Runtime;
}

namespace marl {

// Bounds of one formatting.
inline constexpr uint32_t kPrintfFormatMaximum = 4096;  // bytes, NUL included
inline constexpr uint32_t kPrintfFieldMaximum = 1024;   // width and precision
inline constexpr uint32_t kPrintfStringMaximum = 4096;  // bytes read, NUL included
inline constexpr size_t kPrintfConversionMaximum = 8191;
inline constexpr size_t kPrintfOutputMaximum = 0x10000;

// The cursor over the variable arguments. Argument 0 is the format (a0);
// arguments 1..7 are a1, a2, a3, t0, t1, t2, t3 as they were when the handler
// was entered, and argument 8 on is the word at sp + 4 * (index - 8).
class GuestPrintfArgs {
 public:
  GuestPrintfArgs(const tervalo::Runtime& runtime, const tervalo::AllegrexContext& context)
      : runtime_(runtime), context_(context) {}

  // The next word. A stack word above 0xFFFFFFFF or not mapped throws
  // tervalo::Error "printf argument outside PSP stack".
  uint32_t next();
  // A 64-bit value from an even argument index (one word is skipped when the
  // index is odd), low word first.
  uint64_t next64();

 private:
  const tervalo::Runtime& runtime_;
  const tervalo::AllegrexContext& context_;
  uint32_t index_ = 1;
};

// The text for the format at a0. Every failure throws tervalo::Error, which
// ends the run: "Truncated PSP printf format", "PSP printf width exceeds
// bound", "PSP printf precision exceeds bound", "PSP printf field too large",
// "Missing PSP printf conversion", "printf string outside PSP memory",
// "Unterminated PSP printf string", "printf count output outside PSP memory",
// "Unsupported PSP printf conversion", "PSP printf formatting overflow",
// "PSP printf output exceeds bound", "printf argument outside PSP stack", and
// the guest-memory errors (a format without a NUL in its first 4096 bytes:
// "Unterminated guest string at 0x........").
std::string format_guest_printf(tervalo::Runtime& runtime, const tervalo::AllegrexContext& context);

}  // namespace marl
