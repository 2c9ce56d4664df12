/* Lays a guest program out as one loadable segment, in the order PSP modules
   use: code, import stubs, module information, export and import tables,
   read-only data, data, then zero-initialised data.

   The load address comes from __guest_base (--defsym): 0 for the link that
   becomes a relocatable module (linked with --emit-relocs so the converter
   sees every absolute reference), 0x08804000 for a reference link at the
   address the module is loaded at. Every symbol is defined inside an output
   section so that it moves with the module; an absolute symbol referenced by
   the code would not be relocated. */

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS
{
  image PT_LOAD;
}

SECTIONS
{
  . = __guest_base;

  .text : {
    *(.text.start)
    *(.text .text.*)
  } :image
  .sceStub.text : { *(.sceStub.text) }
  .rodata.sceModuleInfo : { KEEP(*(.rodata.sceModuleInfo)) }
  .lib.ent : {
    __lib_ent_top = .;
    KEEP(*(.lib.ent))
    __lib_ent_bottom = .;
  }
  .lib.stub : {
    __lib_stub_top = .;
    KEEP(*(.lib.stub))
    __lib_stub_bottom = .;
  }
  .rodata.sceResident : { KEEP(*(.rodata.sceResident)) }
  .rodata.sceNid : { KEEP(*(.rodata.sceNid)) }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    . = ALIGN(16);
    _gp = . + 0x7FF0;
  }
  .bss : {
    *(.sbss .sbss.* .bss .bss.* COMMON)
    . = ALIGN(4);
    _end = .;
  }

  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.mdebug.*) *(.gnu.attributes)
    *(.comment) *(.note.*) *(.gcc_compiled_long32)
  }
}
