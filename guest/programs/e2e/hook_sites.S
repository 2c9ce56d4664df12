/* A hook site in the middle of a block: main(a0 = passes) runs the loop
   body a0 times; the site, 0x08806014, is no branch target and no return
   address, so only the title makes it a resume point. The instruction
   before it changes t2, which the hook must see. The code starts one page
   after the load base (crt0 holds the first page).
     0x000  main
     0x00C  loop: t1 += 2; t2 = t1 + 1
     0x014  the site: s1 += 1; back to loop until s1 == s0 */

  .set noreorder
  .set noat
  .text
  .balign 0x2000
  .globl main
  .type main, @function
main:
  move $s0, $a0
  move $s1, $zero
  move $t1, $zero
loop:
  addiu $t1, $t1, 2
  addiu $t2, $t1, 1
site:
  addiu $s1, $s1, 1
  bne $s1, $s0, loop
  nop
  jr $ra
  move $v0, $s1
  .size main, . - main
