#pragma once

// The module information every PSP module carries in .rodata.sceModuleInfo
// (52 bytes). The system finds the import tables through it. A program names
// itself once, in one C file:
//
//   #include "guest/sdk/module_info.h"
//   PSP_MODULE_INFO("hello", 0, 1, 0);
//
// Attributes 0 make a user-mode module. The linker script defines the symbols
// for gp and for the export (.lib.ent) and import (.lib.stub) tables.

typedef struct PspModuleInfo {
  unsigned short attributes;
  unsigned char version[2];  // minor, major
  char name[28];             // NUL-terminated
  const void* gp;
  const void* exports_top;
  const void* exports_bottom;
  const void* imports_top;
  const void* imports_bottom;
} PspModuleInfo;

extern char _gp[];
extern char __lib_ent_top[], __lib_ent_bottom[];
extern char __lib_stub_top[], __lib_stub_bottom[];

#define PSP_MODULE_INFO(module_name, module_attributes, major, minor)     \
  __attribute__((section(".rodata.sceModuleInfo"), used, aligned(4)))     \
  const PspModuleInfo module_info = {                                     \
      (module_attributes), {(minor), (major)}, module_name, _gp,          \
      __lib_ent_top, __lib_ent_bottom, __lib_stub_top, __lib_stub_bottom}
