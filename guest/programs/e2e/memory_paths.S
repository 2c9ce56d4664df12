/* Loads and stores off the plain RAM path. This file's code starts on a
   page boundary (load base + 0x2000); each case sits at a fixed offset
   from there and the test enters it there.
     0x000  main(a0 = result block): RAM through its other views
            (0x48000000, 0x88000000), the scratchpad and EDRAM with
            registers changed just before, the last word of RAM through a
            view; out[4] is stored through the 0x40000000 view of a0
     0x200  load_run_off(a0 = address): sums the words from a0 upward
            (t0 address, t1 sum, t2 count, t3 last word) until a load
            fails
     0x300  store_run_off(a0 = address): stores 0x11, 0x22, ... at a0,
            a0 + 4, ... (t0 address, t2 value) until a store fails
     0x500  span_run(a0, a1 = addresses): straight code with loads and
            stores at several offsets off a0 and a1; t1 counts the
            accesses done, t2..t5 and f2 keep what they loaded
     0x600  indexed(a0 = base, a1 = byte): t0 = a0 + (a1 & 0xFF) * 4, then
            t1 = the word at t0 + 4, t2 = the word at t0 - 4, and t1 is
            stored at t0
   never_run calls each case so that every case is a function entry. */

  .set noreorder
  .set noat

/* out[index] = reg */
  .macro RESULT reg, index
  sw \reg, (\index * 4)($s0)
  .endm

  .text
  .balign 0x2000
  .globl main
  .type main, @function
main:
  move $s0, $a0
  lui $t8, 0x4000
  lui $t9, 0x8000
  la $t3, scratch
  or $t4, $t3, $t8         /* scratch seen at 0x48... */
  or $t5, $t3, $t9         /* and at 0x88... */
  li $t0, 0x80C0FFEE
  sw $t0, 0($t4)
  lw $t1, 0($t3)
  RESULT $t1, 0            /* 0x80C0FFEE */
  lb $t1, 3($t5)
  RESULT $t1, 1            /* 0xFFFFFF80 */
  lhu $t1, 2($t4)
  RESULT $t1, 2            /* 0x000080C0 */
  li $t0, 0x1234
  sh $t0, 5($t5)           /* a halfword at an odd address */
  lw $t1, 4($t3)
  RESULT $t1, 3            /* 0x00123400 */
  sb $t0, 4($t4)
  lw $t1, 4($t5)
  or $t6, $s0, $t8
  sw $t1, 16($t6)          /* out[4] = 0x00123434, through a view */
  lwc1 $f2, 0($t4)
  swc1 $f2, 8($t5)
  lw $t1, 8($t3)
  RESULT $t1, 5            /* 0x80C0FFEE */
  li $t6, 0x89FFFFFC
  lw $t1, 0($t6)
  RESULT $t1, 6            /* the last word of RAM */
  li $t6, 0x00010000       /* scratchpad */
  li $t7, 0x04000000       /* EDRAM */
  addiu $t0, $t0, 1        /* changed just before each accessor call */
  sw $t0, 0($t6)
  addiu $t0, $t0, 1
  sw $t0, 4($t7)
  lw $t1, 0($t6)
  lw $t2, 4($t7)
  addu $t1, $t1, $t2
  RESULT $t1, 7            /* 0x1235 + 0x1236 */
  RESULT $t0, 8            /* 0x1236 */
  jr $ra
  nop
  .size main, . - main

  .org 0x200
load_run_off:
  move $t0, $a0
  li $t1, 0
  li $t2, 0
1:
  lw $t3, 0($t0)
  addu $t1, $t1, $t3
  addiu $t2, $t2, 1
  b 1b
  addiu $t0, $t0, 4

  .org 0x300
store_run_off:
  move $t0, $a0
  li $t2, 0x11
1:
  sw $t2, 0($t0)
  addiu $t2, $t2, 0x11
  b 1b
  addiu $t0, $t0, 4

  .org 0x500
span_run:
  li $t1, 0
  lw $t2, 4($a0)
  addiu $t1, $t1, 1
  lw $t3, -4($a0)
  addiu $t1, $t1, 1
  lw $t4, 0($a1)
  addiu $t1, $t1, 1
  sw $t1, 8($a0)
  addiu $t1, $t1, 1
  lwc1 $f2, 4($a1)
  addiu $t1, $t1, 1
  lbu $t5, 13($a0)
  addiu $t1, $t1, 1
  sh $t1, 14($a0)
  addiu $t1, $t1, 1
  jr $ra
  nop

  .org 0x600
indexed:
  andi $t0, $a1, 0xFF
  sll $t0, $t0, 2
  addu $t0, $a0, $t0
  lw $t1, 4($t0)
  lw $t2, -4($t0)
  sw $t1, 0($t0)
  jr $ra
  nop

  .org 0x700
never_run:
  jal main
  nop
  jal load_run_off
  nop
  jal store_run_off
  nop
  jal span_run
  nop
  jal indexed
  nop
  jr $ra
  nop

  .bss
  .balign 16
scratch:
  .space 64
