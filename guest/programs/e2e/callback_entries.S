/* A routine reached only through a function pointer: main(a0 = result
   block) calls it through t9, so control flow alone never makes its entry
   a resume point. The routine stores 0x1111 to out[1], calls helper
   (v0 = 41) and returns v0 + 1, which main stores to out[0]. The code
   starts one page after the load base (crt0 holds the first page).
     0x000  main
     0x100  routine; 0x118 the return address of its call
     0x200  helper */

  .set noreorder
  .set noat
  .text
  .balign 0x2000
  .globl main
  .type main, @function
main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  sw $s0, 8($sp)
  move $s0, $a0
  lui $t9, %hi(routine)
  addiu $t9, $t9, %lo(routine)
  jalr $t9
  move $a0, $s0
  sw $v0, 0($s0)
  lw $s0, 8($sp)
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

  .org 0x100
routine:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  li $t0, 0x1111
  sw $t0, 4($a0)
  jal helper
  nop
  lw $ra, 12($sp)
  addiu $v0, $v0, 1
  jr $ra
  addiu $sp, $sp, 16

  .org 0x200
helper:
  jr $ra
  li $v0, 41
  .size main, . - main
