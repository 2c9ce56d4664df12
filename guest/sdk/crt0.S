/* Module start: the system enters here on the first thread (module_start)
   with sp set up and ra pointing at the thread-exit address. main receives
   a0 and a1 as they came (argument length and pointer); its result is the
   thread's exit status. .bss needs no clearing: the loader zero-fills every
   segment beyond its file data. */

  .section .text.start, "ax", @progbits
  .set noreorder
  .globl _start
  .type _start, @function
  .ent _start
_start:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  jal main
  nop
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16
  .end _start
  .size _start, . - _start
