#pragma once

// Kernel console output: sceKernelPrintf, which writes the guest's text to
// standard error after "[psp] ", and the StdioForUser descriptors of the
// standard streams.
//
// Thread rule: main thread only.

#include <string_view>

#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace marl {

// SysMemUserForUser sceKernelPrintf: formats the text (guest_printf.h),
// writes "[psp] " and the text to standard error, adding nothing;
// v0 = the text's length in bytes.
void sceKernelPrintf(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
// StdioForUser: v0 = 0, 1 and 2.
void sceKernelStdin(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelStdout(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);
void sceKernelStderr(tervalo::Runtime& runtime, tervalo::AllegrexContext& context);

// The component's lookup: the handlers above by PSP name.
tervalo::HleHandler stdio_handler(tervalo::Runtime& runtime, std::string_view function,
                                  Variant variant);

}  // namespace marl
