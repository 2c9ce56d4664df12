/* Calls of PSP functions through import stubs. main(a0 = result block):
     out[0]  sceKernelGetThreadId with a0 = 40, a1 = 2 (the test's handler
             returns a0 + a1)
     out[1]  sceKernelLibcClock (the test's handler returns 0x1234)
   then sceKernelDelayThread, which has no handler in the test: the run
   stops there, and out[2] stays 0. */

#include "guest/sdk/psp_import.h"

  PSP_IMPORT_START(ThreadManForUser)
  PSP_IMPORT(sceKernelGetThreadId)
  PSP_IMPORT(sceKernelDelayThread)
  PSP_IMPORT_END(ThreadManForUser)
  PSP_IMPORT_START(UtilsForUser)
  PSP_IMPORT(sceKernelLibcClock)
  PSP_IMPORT_END(UtilsForUser)

  .set noreorder
  .text
  .globl main
  .type main, @function
main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  sw $s0, 8($sp)
  move $s0, $a0
  li $a0, 40
  jal sceKernelGetThreadId
  li $a1, 2
  sw $v0, 0($s0)
  jal sceKernelLibcClock
  nop
  sw $v0, 4($s0)
  jal sceKernelDelayThread
  li $a0, 100
  li $t0, 0xBAD
  sw $t0, 8($s0)
  lw $s0, 8($sp)
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16
  .size main, . - main
