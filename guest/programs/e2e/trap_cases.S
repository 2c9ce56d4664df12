/* Code that the units must not run on. This file's code starts on a page
   boundary (the page after crt0's, load base + 0x2000); each case sits at a
   fixed offset from there and the test enters it there.
     0x000  main: a0 indirect jumps inside the page, then return
     0x100  a branch whose delay slot holds a jump
     0x200  ADD overflow (the add at 0x220), t2 = 0x1234 before
     0x300  BREAK 7
     0x400  a function entered at 0x404, which is no resume point
     0x500  an indirect jump to 0x518, in the page but no resume point
     0x600  a VFPU word without a lowering (vsbn.q) after a lowered one
     0x700  a loop of 1000 calls of a function in the next page that hits
            BREAK on its second call (s0 counts the calls made, t8 the
            calls the callee saw)
   never_run calls each case so that every case is a function entry. */

  .set noreorder
  .set noat
  .text
  .balign 0x2000
  .globl main
  .type main, @function
main:
  la $t0, 1f
  b 1f
  nop
1:
  beqz $a0, 2f
  addiu $a0, $a0, -1
  jr $t0
  nop
2:
  jr $ra
  nop

  .org 0x100
case_delay_slot:
  beq $zero, $zero, 1f
  j case_delay_slot
  nop
1:
  jr $ra
  nop

  .org 0x200
case_add_overflow:
  li $t0, 0x7FFFFFFF
  li $t1, 1
  li $t2, 0x1234
  .org 0x220
  add $t2, $t0, $t1
  jr $ra
  nop

  .org 0x300
case_break:
  break 7
  jr $ra
  nop

  .org 0x400
case_inner_entry:
  addiu $v0, $zero, 1
  addiu $v0, $v0, 1
  jr $ra
  nop

  .org 0x500
case_inner_jump:
  bal 1f
  nop
1:
  addiu $t0, $ra, 16
  jr $t0
  nop
  nop
  nop
  jr $ra
  nop

  .org 0x600
case_vfpu:
  .word 0x60808080  /* vsub.q C000, C000, C000 */
  .word 0x61008080  /* vsbn.q C000, C000, C000 */
  jr $ra
  nop

  .org 0x700
case_trap_in_callee:
  move $s1, $ra
  li $s0, 0
  li $t8, 0
1:
  jal callee_traps_second_time
  nop
  addiu $s0, $s0, 1
  slti $t0, $s0, 1000
  bnez $t0, 1b
  nop
  jr $s1
  nop

never_run:
  jal case_delay_slot
  nop
  jal case_add_overflow
  nop
  jal case_break
  nop
  jal case_inner_entry
  nop
  jal case_inner_jump
  nop
  jal case_vfpu
  nop
  jal case_trap_in_callee
  nop

  /* The next page: reached from the loop at 0x700 through another unit. */
  .org 0x2000
callee_traps_second_time:
  addiu $t8, $t8, 1
  li $t9, 2
  beq $t8, $t9, 1f
  nop
  jr $ra
  nop
1:
  break 9
  jr $ra
  nop
  .size main, . - main
