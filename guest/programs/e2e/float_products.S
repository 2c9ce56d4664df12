/* MUL.S where the translation may use the host product unchecked (x * x,
   and x * y with x computed as y * z and y unchanged since) and where it
   may not (x times another register, y written in between, a likely branch
   that skipped the product, a call in between that changes y).
   Infinity times zero is 0x7FC00000 on the Allegrex, 0xFFC00000 as a host
   product. main(a0 = result block) stores one word per case, in order; the
   test holds the expected words. */

  .set noreorder
  .set noat

/* f-register bit pattern to out[index] */
  .macro FRESULT freg, index
  mfc1 $t9, \freg
  sw $t9, (\index * 4)($s0)
  .endm
  .macro FLOAD freg, bits
  li $t9, \bits
  mtc1 $t9, \freg
  .endm

  .text
  .globl main
  .type main, @function
main:
  move $s0, $a0
  move $s1, $ra

  /* x * x */
  FLOAD $f0, 0x7F800000
  mul.s $f2, $f0, $f0
  FRESULT $f2, 0
  FLOAD $f0, 0x80000000
  mul.s $f2, $f0, $f0
  FRESULT $f2, 1
  FLOAD $f0, 0xFFC00000
  mul.s $f2, $f0, $f0
  FRESULT $f2, 2

  /* a chain on one operand: f4 = f0 f4, f4 = f4 f0, f0 = f4 f0 */
  FLOAD $f0, 0x00000000
  FLOAD $f4, 0x7F800000
  mul.s $f4, $f0, $f4
  FRESULT $f4, 3
  mul.s $f4, $f4, $f0
  FRESULT $f4, 4
  mul.s $f0, $f4, $f0
  FRESULT $f0, 5
  FLOAD $f0, 0x7F800000
  FLOAD $f4, 0x40000000
  mul.s $f4, $f0, $f4
  mul.s $f4, $f4, $f0
  mul.s $f0, $f4, $f0
  FRESULT $f0, 6
  FLOAD $f0, 0x80000000
  FLOAD $f4, 0x40A00000
  mul.s $f2, $f0, $f4   /* -0 x 5 */
  mul.s $f6, $f0, $f2   /* -0 x -0 */
  FRESULT $f6, 7
  FLOAD $f0, 0x00000000
  FLOAD $f4, 0xFFC00000
  mul.s $f2, $f0, $f4   /* a NaN operand: the host product */
  mul.s $f6, $f2, $f0
  FRESULT $f6, 8

  /* a product times a register it was not formed from: checked */
  mtc1 $zero, $f8
  FLOAD $f0, 0x7F800000
  FLOAD $f4, 0x40000000
  mul.s $f2, $f0, $f4   /* +infinity */
  mul.s $f6, $f2, $f8   /* +infinity x 0 */
  FRESULT $f6, 9

  /* the shared operand written in between: checked again */
  FLOAD $f0, 0x7F800000
  FLOAD $f4, 0x40400000
  mul.s $f2, $f0, $f4   /* +infinity */
  mtc1 $zero, $f0
  mul.s $f6, $f2, $f0   /* +infinity x 0 */
  FRESULT $f6, 10
  FLOAD $f0, 0x7F800000
  mul.s $f2, $f0, $f4
  la $t3, zero_word
  lwc1 $f0, 0($t3)
  mul.s $f6, $f0, $f2   /* 0 x +infinity, the zero loaded */
  FRESULT $f6, 11

  /* a likely branch not taken skips the product in its delay slot */
  FLOAD $f0, 0x7F800000
  FLOAD $f4, 0x40400000
  mtc1 $zero, $f2
  li $t0, 1
  beql $t0, $zero, 1f
  mul.s $f2, $f0, $f4   /* skipped: f2 stays 0 */
  mul.s $f6, $f2, $f0   /* 0 x +infinity */
  FRESULT $f6, 12

  /* a call in between that zeroes the shared operand (in its page and in
     the next), eight times round a loop */
1:
  li $s2, 8
2:
  FLOAD $f0, 0x7F800000
  FLOAD $f4, 0x40400000
  mul.s $f2, $f0, $f4   /* +infinity */
  jal zero_f0
  nop
  mul.s $f6, $f2, $f0   /* +infinity x 0 */
  FRESULT $f6, 13
  FLOAD $f0, 0x7F800000
  mul.s $f2, $f4, $f0
  jal zero_f0_far
  nop
  mul.s $f6, $f0, $f2   /* 0 x +infinity */
  FRESULT $f6, 14
  addiu $s2, $s2, -1
  bnez $s2, 2b
  nop

  move $ra, $s1
  jr $ra
  nop
  .size main, . - main

  .type zero_f0, @function
zero_f0:
  jr $ra
  mtc1 $zero, $f0
  .size zero_f0, . - zero_f0

  .balign 0x2000
  .type zero_f0_far, @function
zero_f0_far:
  jr $ra
  mtc1 $zero, $f0
  .size zero_f0_far, . - zero_f0_far

  .data
  .balign 4
zero_word:
  .word 0
