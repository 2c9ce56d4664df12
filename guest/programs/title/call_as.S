/* call_as(a0, a1, a2 = function, a3 = return address): calls the function
   with a0 and a1 as if from the game's call site whose return address is
   a3; the result comes back in v0 and f0. Nothing of ours lies at a3: the
   test registers a trampoline there that continues at s7, which call_as
   points at its own return path. */

  .set noreorder
  .text
  .globl call_as
  .type call_as, @function
call_as:
  addiu $sp, $sp, -16
  sw $ra, 0($sp)
  sw $s7, 4($sp)
  lui $s7, %hi(1f)
  addiu $s7, $s7, %lo(1f)
  jr $a2
  move $ra, $a3
1:
  lw $ra, 0($sp)
  lw $s7, 4($sp)
  jr $ra
  addiu $sp, $sp, 16
  .size call_as, . - call_as
