/* The guest side of the VFPU kernel (kernels.h), as raw VFPU words.
   Both functions first set the prefix words to their identities: a fresh
   context holds 0 there, which vtfm4 would apply to its last row. */

#include "guest/sdk/vfpu.h"

#define VTFM4_Q(vd, vs, vt) VFPU_3_(0xF1800000, VFPU_Q, vd, vs, vt)
#define A0 4
#define A1 5
#define A2 6

  .set noreorder
  .set noat
  .text

  .macro IDENTITY_PREFIXES
  .word VFPU_VPFXS(0xE4)
  .word VFPU_VPFXT(0xE4)
  .word VFPU_VPFXD(0)
  .endm

/* vfpu_transform(a0 matrix, a1 in, a2 out, a3 count) */
  .globl vfpu_transform
  .type vfpu_transform, @function
vfpu_transform:
  IDENTITY_PREFIXES
  .word VFPU_LV_Q(VFPU_C(0,0,0), A0, 0)
  .word VFPU_LV_Q(VFPU_C(0,1,0), A0, 16)
  .word VFPU_LV_Q(VFPU_C(0,2,0), A0, 32)
  .word VFPU_LV_Q(VFPU_C(0,3,0), A0, 48)
  beqz $a3, 2f
  nop
1:
  .word VFPU_LV_Q(VFPU_C(1,0,0), A1, 0)
  .word VTFM4_Q(VFPU_C(2,0,0), VFPU_M(0), VFPU_C(1,0,0))
  .word VFPU_SV_Q(VFPU_C(2,0,0), A2, 0)
  addiu $a3, $a3, -1
  addiu $a1, $a1, 16
  bnez $a3, 1b
  addiu $a2, $a2, 16
2:
  jr $ra
  nop
  .size vfpu_transform, . - vfpu_transform

/* vfpu_matrix_chain(a0 matrix, a1 step, a2 count): count even */
  .globl vfpu_matrix_chain
  .type vfpu_matrix_chain, @function
vfpu_matrix_chain:
  IDENTITY_PREFIXES
  .irp c,0,1,2,3
  .word VFPU_LV_Q(VFPU_C(0,\c,0), A0, \c * 16)
  .word VFPU_LV_Q(VFPU_C(1,\c,0), A1, \c * 16)
  .endr
  srl $a2, $a2, 1
  beqz $a2, 2f
  nop
1:
  .word VFPU_VMMUL(VFPU_Q, VFPU_M(2), VFPU_M(0), VFPU_M(1))
  .word VFPU_VMMUL(VFPU_Q, VFPU_M(0), VFPU_M(2), VFPU_M(1))
  addiu $a2, $a2, -1
  bnez $a2, 1b
  nop
2:
  .irp c,0,1,2,3
  .word VFPU_SV_Q(VFPU_C(0,\c,0), A0, \c * 16)
  .endr
  jr $ra
  nop
  .size vfpu_matrix_chain, . - vfpu_matrix_chain
