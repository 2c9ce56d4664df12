#pragma once

// Import declarations for guest assembly (.S) files. A program lists the PSP
// functions it calls, module by module, as the PSP's import tables expect:
//
//   #include "guest/sdk/psp_import.h"
//   PSP_IMPORT_START(ThreadManForUser)
//   PSP_IMPORT(sceKernelGetThreadId)
//   PSP_IMPORT(sceKernelDelayThread)
//   PSP_IMPORT_END(ThreadManForUser)
//
// PSP_IMPORT takes the module and NID from psp_functions.h (a function named
// under another module there is refused by the assembler); PSP_IMPORT_NID
// names a NID directly, for tests that need one the header does not list.
//
// Each module block emits, as in every PSP module:
//   .rodata.sceResident  the module name, NUL-terminated, word aligned
//   .rodata.sceNid       one 32-bit NID per function, in declaration order
//   .sceStub.text        one 8-byte stub per function, "jr ra; nop" until the
//                        system binds it; the stub's label is the function name
//   .lib.stub            one 20-byte import entry: name pointer, version (16),
//                        attributes (16), entry size in words (8) = 5,
//                        variable count (8) = 0, function count (16),
//                        NID table pointer, stub area pointer
// The linker script gathers the .lib.stub entries between __lib_stub_top and
// __lib_stub_bottom, which the module information points to.

#include "guest/sdk/psp_functions.h"

#define PSP_IMPORT_START(module) psp_import_start module
#define PSP_IMPORT(name) PSP_FN_APPLY_(PSP_IMPORT_ROW_, (PSP_FN_##name, name))
#define PSP_IMPORT_NID(module, nid, name) psp_import_function module, nid, name
#define PSP_IMPORT_END(module) psp_import_end module
#define PSP_IMPORT_ROW_(module, nid, name) psp_import_function module, nid, name

#ifdef __ASSEMBLER__

/* Version 0 and attributes 0x4001 are what user-mode imports carry. */
.macro psp_import_start module, version=0x0000, attributes=0x4001
  .ifdef .Lpsp_import_open
    .if .Lpsp_import_open
      .error "PSP_IMPORT_START(\module): the previous module block has no PSP_IMPORT_END"
    .endif
  .endif
  .ifdef .Lpsp_import_state_\module
    .error "PSP_IMPORT_START(\module): module already imported in this file"
  .endif
  .set .Lpsp_import_open, 1
  .set .Lpsp_import_state_\module, 1
  .set .Lpsp_import_version_\module, \version
  .set .Lpsp_import_attributes_\module, \attributes
  .pushsection .rodata.sceResident, "a", @progbits
  .balign 4
.Lpsp_import_name_\module:
  .asciz "\module"
  .balign 4
  .popsection
  .pushsection .rodata.sceNid, "a", @progbits
  .balign 4
.Lpsp_import_nids_\module:
  .popsection
  .pushsection .sceStub.text, "ax", @progbits
  .balign 4
.Lpsp_import_stubs_\module:
  .popsection
.endm

.macro psp_import_function module, nid, name
  .ifndef .Lpsp_import_state_\module
    .error "\name belongs to \module, which has no open PSP_IMPORT_START"
  .else
    .if .Lpsp_import_state_\module - 1
      .error "\name belongs to \module, which has no open PSP_IMPORT_START"
    .endif
  .endif
  .pushsection .rodata.sceNid, "a", @progbits
  .word \nid
  .popsection
  .pushsection .sceStub.text, "ax", @progbits
  .globl \name
  .type \name, @function
  .set push
  .set noreorder
\name:
  jr $ra
  nop
  .set pop
  .size \name, 8
  .popsection
.endm

.macro psp_import_end module
  .ifndef .Lpsp_import_state_\module
    .error "PSP_IMPORT_END(\module) without PSP_IMPORT_START"
  .endif
  .set .Lpsp_import_state_\module, 2
  .set .Lpsp_import_open, 0
  .pushsection .sceStub.text, "ax", @progbits
.Lpsp_import_stubs_end_\module:
  .popsection
  .pushsection .lib.stub, "a", @progbits
  .balign 4
  .word .Lpsp_import_name_\module
  .hword .Lpsp_import_version_\module
  .hword .Lpsp_import_attributes_\module
  .byte 5
  .byte 0
  .hword (.Lpsp_import_stubs_end_\module - .Lpsp_import_stubs_\module) / 8
  .word .Lpsp_import_nids_\module
  .word .Lpsp_import_stubs_\module
  .popsection
.endm

#endif  /* __ASSEMBLER__ */
