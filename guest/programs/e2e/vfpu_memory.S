/* lv.q, sv.q, lv.s and sv.s on and off the RAM fast path of translated
   code. main(a0 = result block; the test first writes input words at
   a0 + 0x400, the scratchpad 0x00010000, EDRAM 0x04000000 and the last 16
   bytes of RAM) moves them through VFPU registers:
     out[0..3]    the quad at a0 + 0x404 (not 16-byte aligned), via C000
     out[4..7]    the same, stored to the scratchpad and read back into the
                  row R100
     out[8]       the EDRAM word, via S200
     out[12..15]  C000 stored to EDRAM + 16 and read back into C310
     out[16..19]  the last quad of RAM, via C320
   Other entries (offsets from this file's first page, load base + 0x2000):
     0x400  lv.q from 0x01000000 after setting t1 to 0x01000001
     0x500  sv.q of C000 over the end of RAM (0x09FFFFF8) after setting t1
            to 0x5151 */

#include "guest/sdk/vfpu.h"

#define S0 16
#define T0 8
#define T1 9
#define T2 10

  .set noreorder
  .set noat
  .text
  .balign 0x2000
  .globl main
  .type main, @function
main:
  move $s0, $a0
  .word VFPU_LV_Q(VFPU_C(0,0,0), S0, 0x404)
  .word VFPU_SV_Q(VFPU_C(0,0,0), S0, 0)
  lui $t0, 0x0001
  .word VFPU_SV_Q(VFPU_C(0,0,0), T0, 0)
  .word VFPU_LV_Q(VFPU_R(1,0,0), T0, 0)
  .word VFPU_SV_Q(VFPU_R(1,0,0), S0, 16)
  lui $t1, 0x0400
  .word VFPU_LV_S(VFPU_S(2,0,0), T1, 0)
  .word VFPU_SV_S(VFPU_S(2,0,0), S0, 32)
  .word VFPU_SV_Q(VFPU_C(0,0,0), T1, 16)
  .word VFPU_LV_Q(VFPU_C(3,1,0), T1, 16)
  .word VFPU_SV_Q(VFPU_C(3,1,0), S0, 48)
  lui $t2, 0x0A00
  .word VFPU_LV_Q(VFPU_C(3,2,0), T2, -16)
  .word VFPU_SV_Q(VFPU_C(3,2,0), S0, 64)
  jr $ra
  move $v0, $zero
  .size main, . - main

  .org 0x400
  .globl error_load
error_load:
  lui $t1, 0x0100
  ori $t1, $t1, 1
  lui $t2, 0x0100
  .word VFPU_LV_Q(VFPU_C(0,0,0), T2, 0)
  jr $ra
  nop

  .org 0x500
  .globl error_store
error_store:
  li $t1, 0x5151
  lui $t2, 0x0A00
  .word VFPU_SV_Q(VFPU_C(0,0,0), T2, -8)
  jr $ra
  nop

/* The other entries, relocated, so that they are resume points. */
  .data
  .word error_load, error_store
