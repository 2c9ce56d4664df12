/* The stand-in for the game's collision-point routine, at its address
   0x0893084C when the guest is loaded at 0x08930000: this file's code starts
   at the image's first 2 KiB boundary after the start-up code (0x08930800);
   it is linked right after crt0 (tests/e2e/collision_program.cmake lists
   it first).

     collision_point(a0 entity, a1 other, a2 record): fills the 32-byte
       result record and returns the count 2 (v1 0, f0 0) */

  .set noreorder
  .text
  .balign 0x800

  .org 0x4C
  .globl collision_point
  .type collision_point, @function
collision_point:
  li $t0, 0x3FC00000        /* 1.5 */
  sw $t0, 0($a2)
  li $t0, 0xC0000000        /* -2 */
  sw $t0, 4($a2)
  li $t0, 0x40500000        /* 3.25 */
  sw $t0, 8($a2)
  li $t0, 0x3E000000        /* 0.125 */
  sw $t0, 12($a2)
  sw $zero, 16($a2)
  li $t0, 0x3F800000        /* 1 */
  sw $t0, 20($a2)
  sw $zero, 24($a2)
  li $t0, 5                 /* surfaces */
  sw $t0, 28($a2)
  li $v1, 0
  mtc1 $zero, $f0
  jr $ra
  li $v0, 2
  .size collision_point, . - collision_point
