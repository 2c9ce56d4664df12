/* Instructions whose results are exact by definition: division edges,
   multiply halves, bit operations, sign extension, unaligned word pairs,
   likely branches, and the FPU edge results (infinity times zero, TRUNC.W.S
   saturation, compares with NaN, the fcr31 write mask, sign-bit moves).
   main(a0 = result block) stores one word per case, in order; the test
   holds the expected words. Allegrex-only words are written with .word. */

  .set noreorder
  .set noat
  .set mips32r2

/* SPECIAL / SPECIAL3 encodings the assembler does not know (numeric regs). */
  .macro CLZ rd, rs
  .word (0x16 | (\rs << 21) | (\rd << 11))
  .endm
  .macro CLO rd, rs
  .word (0x17 | (\rs << 21) | (\rd << 11))
  .endm
  .macro MAX rd, rs, rt
  .word (0x2C | (\rs << 21) | (\rt << 16) | (\rd << 11))
  .endm
  .macro MIN rd, rs, rt
  .word (0x2D | (\rs << 21) | (\rt << 16) | (\rd << 11))
  .endm
  .macro WSBW rd, rt
  .word (0x7C0000E0 | (\rt << 16) | (\rd << 11))
  .endm
  .macro BITREV rd, rt
  .word (0x7C000520 | (\rt << 16) | (\rd << 11))
  .endm

/* out[index] = reg */
  .macro RESULT reg, index
  sw \reg, (\index * 4)($s0)
  .endm
/* f-register bit pattern to out[index] */
  .macro FRESULT freg, index
  mfc1 $t9, \freg
  sw $t9, (\index * 4)($s0)
  .endm
  .macro FLOAD freg, bits
  li $t9, \bits
  mtc1 $t9, \freg
  .endm
/* the FPU condition bit (0 or 0x00800000) to out[index] */
  .macro CONDITION index
  cfc1 $t9, $31
  lui $t8, 0x0080
  and $t9, $t9, $t8
  sw $t9, (\index * 4)($s0)
  .endm

  .text
  .globl main
  .type main, @function
main:
  move $s0, $a0
  move $s1, $ra  /* BLTZAL below links over ra */

  /* division and multiplication (hi and lo) */
  li $t0, 7
  div $zero, $t0, $zero
  mflo $t1
  RESULT $t1, 0
  mfhi $t1
  RESULT $t1, 1
  li $t0, -7
  div $zero, $t0, $zero
  mflo $t1
  RESULT $t1, 2
  mfhi $t1
  RESULT $t1, 3
  lui $t0, 0x8000
  li $t2, -1
  div $zero, $t0, $t2
  mflo $t1
  RESULT $t1, 4
  mfhi $t1
  RESULT $t1, 5
  li $t0, -7
  li $t2, 2
  div $zero, $t0, $t2
  mflo $t1
  RESULT $t1, 6
  mfhi $t1
  RESULT $t1, 7
  li $t0, 5
  divu $zero, $t0, $zero
  mflo $t1
  RESULT $t1, 8
  mfhi $t1
  RESULT $t1, 9
  lui $t0, 0x8000
  li $t2, 2
  mult $t0, $t2
  mfhi $t1
  RESULT $t1, 10
  mflo $t1
  RESULT $t1, 11
  li $t0, -1
  multu $t0, $t0
  mfhi $t1
  RESULT $t1, 12
  mflo $t1
  RESULT $t1, 13

  /* leading zeros and ones: t1 = 9, t0 = 8 */
  li $t0, 0
  CLZ 9, 8
  RESULT $t1, 14
  li $t0, 1
  CLZ 9, 8
  RESULT $t1, 15
  li $t0, -1
  CLO 9, 8
  RESULT $t1, 16
  lui $t0, 0x8000
  CLO 9, 8
  RESULT $t1, 17

  /* sign extension of loads: bytes 0x80 0x00 0x80 at scratch */
  la $t3, scratch
  li $t0, 0x80
  sb $t0, 0($t3)
  sb $zero, 1($t3)
  sb $t0, 2($t3)
  lb $t1, 0($t3)
  RESULT $t1, 18
  lbu $t1, 0($t3)
  RESULT $t1, 19
  lh $t1, 1($t3)
  RESULT $t1, 20

  /* MUL.S: infinity times zero gives 0x7FC00000 */
  FLOAD $f0, 0x7F800000
  FLOAD $f1, 0x80000000
  mul.s $f2, $f0, $f1
  FRESULT $f2, 21
  FLOAD $f0, 0xFF800000
  FLOAD $f1, 0x00000000
  mul.s $f2, $f1, $f0
  FRESULT $f2, 22
  FLOAD $f0, 0x7F800000
  FLOAD $f1, 0x40000000
  mul.s $f2, $f0, $f1
  FRESULT $f2, 23

  /* TRUNC.W.S saturation */
  FLOAD $f0, 0x7FC00000
  trunc.w.s $f2, $f0
  FRESULT $f2, 24
  FLOAD $f0, 0xFFC00000
  trunc.w.s $f2, $f0
  FRESULT $f2, 25
  FLOAD $f0, 0x7F800000
  trunc.w.s $f2, $f0
  FRESULT $f2, 26
  FLOAD $f0, 0xFF800000
  trunc.w.s $f2, $f0
  FRESULT $f2, 27
  FLOAD $f0, 0x4F000000
  trunc.w.s $f2, $f0
  FRESULT $f2, 28
  FLOAD $f0, 0x4EFFFFFF
  trunc.w.s $f2, $f0
  FRESULT $f2, 29
  FLOAD $f0, 0xCF000000
  trunc.w.s $f2, $f0
  FRESULT $f2, 30
  FLOAD $f0, 0xCF000001
  trunc.w.s $f2, $f0
  FRESULT $f2, 31
  FLOAD $f0, 0xBFC00000
  trunc.w.s $f2, $f0
  FRESULT $f2, 32

  /* compares into the condition bit */
  FLOAD $f0, 0x7FC00000
  c.eq.s $f0, $f0
  CONDITION 33
  FLOAD $f0, 0x00000000
  FLOAD $f1, 0x80000000
  c.eq.s $f0, $f1
  CONDITION 34
  FLOAD $f0, 0x7FC00000
  FLOAD $f1, 0x3F800000
  c.lt.s $f0, $f1
  CONDITION 35
  c.le.s $f0, $f1
  CONDITION 36

  /* the fcr31 write mask, and BC1T / BC1F on it */
  li $t0, -1
  ctc1 $t0, $31
  cfc1 $t1, $31
  RESULT $t1, 37
  li $t1, 0
  bc1t 1f
  nop
  b 2f
  nop
1:
  li $t1, 1
2:
  RESULT $t1, 38
  lui $t0, 0x0080
  ctc1 $t0, $31
  li $t1, 0
  bc1f 1f
  nop
  b 2f
  nop
1:
  li $t1, 1
2:
  RESULT $t1, 39

  /* sign-bit moves keep NaN payloads */
  FLOAD $f0, 0x7FC00001
  neg.s $f2, $f0
  FRESULT $f2, 40
  FLOAD $f0, 0x80000000
  abs.s $f2, $f0
  FRESULT $f2, 41

  /* ADD without overflow into register 0 writes nothing and goes on */
  li $t0, 5
  li $t2, 6
  add $zero, $t0, $t2
  li $t1, 0x600D
  RESULT $t1, 42

  /* Allegrex bit operations: t1 = 9, t0 = 8, t2 = 10 */
  li $t0, -5
  li $t2, 3
  MAX 9, 8, 10
  RESULT $t1, 43
  MIN 9, 8, 10
  RESULT $t1, 44
  li $t0, 0x1280
  seb $t1, $t0
  RESULT $t1, 45
  li $t0, 0x18000
  seh $t1, $t0
  RESULT $t1, 46
  li $t0, 0x11223344
  wsbh $t1, $t0
  RESULT $t1, 47
  WSBW 9, 8
  RESULT $t1, 48
  li $t0, 1
  BITREV 9, 8
  RESULT $t1, 49
  li $t0, 0x12345678
  ext $t1, $t0, 4, 8
  RESULT $t1, 50
  li $t1, -1
  ins $t1, $zero, 8, 4
  RESULT $t1, 51
  rotr $t1, $t0, 8
  RESULT $t1, 52
  li $t2, 36
  rotrv $t1, $t0, $t2
  RESULT $t1, 53

  /* comparisons and conditional moves */
  li $t0, -1
  li $t2, 1
  slt $t1, $t0, $t2
  RESULT $t1, 54
  sltu $t1, $t0, $t2
  RESULT $t1, 55
  li $t0, 5
  sltiu $t1, $t0, -32768
  RESULT $t1, 56
  li $t1, 0x11
  li $t0, 0xAA
  movz $t1, $t0, $zero
  RESULT $t1, 57
  li $t1, 0xBB
  movn $t1, $t0, $zero
  RESULT $t1, 58

  /* LWL, LWR, SWL, SWR around the word 0x44332211 at scratch + 8 */
  la $t3, scratch
  li $t0, 0x44332211
  sw $t0, 8($t3)
  li $t1, 0
  lwl $t1, 11($t3)
  RESULT $t1, 59
  li $t1, 0
  lwr $t1, 8($t3)
  RESULT $t1, 60
  li $t1, 0xAABBCCDD
  lwl $t1, 9($t3)
  RESULT $t1, 61
  li $t1, 0xAABBCCDD
  lwr $t1, 9($t3)
  RESULT $t1, 62
  li $t1, 0xAABBCCDD
  swl $t1, 9($t3)
  lw $t2, 8($t3)
  RESULT $t2, 63
  sw $t0, 8($t3)
  swr $t1, 9($t3)
  lw $t2, 8($t3)
  RESULT $t2, 64

  /* likely branches run their delay slot only when taken */
  li $t0, 1
  li $t1, 1
  beql $zero, $t1, 1f
  addiu $t0, $t0, 2
1:
  RESULT $t0, 65
  li $t0, 1
  bnel $zero, $t1, 1f
  addiu $t0, $t0, 2
1:
  RESULT $t0, 66

  /* BLTZAL links even when it does not branch */
  li $t0, 1
  la $t1, 1f
  bltzal $t0, 2f
  nop
1:
  xor $t2, $ra, $t1
  RESULT $t2, 67
2:
  /* arithmetic shifts */
  li $t0, -16
  sra $t1, $t0, 2
  RESULT $t1, 68
  li $t2, 33
  srav $t1, $t0, $t2
  RESULT $t1, 69

  /* a word at an odd address is its four bytes */
  la $t3, scratch
  li $t0, 0x44332211
  sw $t0, 16($t3)
  li $t0, 0x55
  sb $t0, 20($t3)
  lw $t1, 17($t3)
  RESULT $t1, 70

  /* SUB without overflow */
  li $t0, 5
  li $t2, 7
  sub $t1, $t0, $t2
  RESULT $t1, 71

  /* conversions */
  li $t0, 16777217
  mtc1 $t0, $f0
  cvt.s.w $f2, $f0
  FRESULT $f2, 72
  FLOAD $f0, 0x40800000
  sqrt.s $f2, $f0
  FRESULT $f2, 73
  FLOAD $f0, 0x80000000
  sqrt.s $f2, $f0
  FRESULT $f2, 74
  FLOAD $f0, 0x40200000
  cvt.w.s $f2, $f0
  FRESULT $f2, 75
  FLOAD $f0, 0x40600000
  round.w.s $f2, $f0
  FRESULT $f2, 76
  FLOAD $f0, 0xBFC00000
  ceil.w.s $f2, $f0
  FRESULT $f2, 77
  floor.w.s $f2, $f0
  FRESULT $f2, 78

  /* shift-and-add chains of the kind compilers emit for a multiply by a
     constant, in the shapes the generator may fold */
  li $t0, 7
  sll $t1, $t0, 3
  addu $t1, $t1, $t0     /* 9 x 7 */
  li $t0, 100            /* the base changes partway */
  sll $t2, $t1, 2
  subu $t2, $t2, $t0     /* 4 x 63 - 100 */
  RESULT $t2, 79
  RESULT $t1, 80
  li $t0, 5
  sll $t1, $t0, 2
  beq $zero, $zero, 1f
  addu $t1, $t1, $t0     /* delay slot: 5 x 5 */
  li $t1, 999            /* skipped */
1:
  sll $t2, $t1, 1        /* the chain runs on across a branch target */
  addu $t2, $t2, $t0     /* 2 x 25 + 5 */
  RESULT $t2, 81
  li $t0, 3
  sll $t1, $t0, 4
  subu $t0, $t1, $t0     /* the base becomes 15 x itself */
  sll $t2, $t0, 1
  addu $t2, $t2, $t1     /* 2 x 45 + 48 */
  RESULT $t2, 82
  li $t0, 1
  li $t3, 4
2:
  sll $t1, $t0, 1
  addu $t0, $t1, $t0     /* t0 = 3 x t0, four times round a loop */
  addiu $t3, $t3, -1
  bnez $t3, 2b
  nop
  RESULT $t0, 83

  jr $s1
  nop
  .size main, . - main

  .bss
  .balign 16
scratch:
  .space 64
