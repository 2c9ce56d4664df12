/*
 * Gives guest code a console: printed text goes to the host's standard error, and the stream calls
 * return fixed descriptor numbers.
 */
#include "hle/stdio.h"

#include <cstdio>

#include "hle/guest_printf.h"

namespace marl {

using tervalo::AllegrexContext;
using tervalo::Runtime;

void sceKernelPrintf(Runtime& runtime, AllegrexContext& context) {
  const std::string text = format_guest_printf(runtime, context);
  std::string line = "[psp] " + text;  // the guest's format brings its own newlines
  // Writing by length passes percent signs and zero bytes through untouched.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // The prefix is not counted: "hi" and a newline return 3, though 9 bytes are written.
  context.gpr[tervalo::kV0] = static_cast<uint32_t>(text.size());
}

void sceKernelStdin(Runtime&, AllegrexContext& context) { context.gpr[tervalo::kV0] = 0; }
void sceKernelStdout(Runtime&, AllegrexContext& context) { context.gpr[tervalo::kV0] = 1; }
void sceKernelStderr(Runtime&, AllegrexContext& context) { context.gpr[tervalo::kV0] = 2; }

tervalo::HleHandler stdio_handler(Runtime&, std::string_view function, Variant) {
  if (function == "sceKernelPrintf") return sceKernelPrintf;
  if (function == "sceKernelStdin") return sceKernelStdin;
  if (function == "sceKernelStdout") return sceKernelStdout;
  if (function == "sceKernelStderr") return sceKernelStderr;
  // An unknown name yields an empty handler.
  return {};
}

}  // namespace marl
