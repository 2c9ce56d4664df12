/* Control flow at page edges and across pages. main(a0 = result block):
     out[0]  branch in a page's last word, taken:       0x121
     out[1]  the same branch, not taken:                0x111
     out[2]  call whose return address is the next page: 1010
     out[3]  straight-line code running off a page:     15
     out[4]  recursion across pages, depth 100:         5050
     out[5]  recursion across pages, depth 1000:        500500
   This file's code starts on a page boundary (load base + 0x2000, crt0 holds
   the first page); offsets below are from there. Its first page holds main
   and ping, the edge functions sit at the ends of its first three pages, and
   pong lies in its fourth; leaf is at offset 0x200. */

  .set noreorder
  .text
  .balign 0x2000
  .globl main
  .type main, @function
main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  sw $s0, 8($sp)
  move $s0, $a0
  li $a0, 1
  jal edge_branch
  nop
  sw $v0, 0($s0)
  li $a0, 0
  jal edge_branch
  nop
  sw $v0, 4($s0)
  jal edge_call
  nop
  sw $v0, 8($s0)
  jal edge_run_on
  nop
  sw $v0, 12($s0)
  li $a0, 100
  jal ping
  nop
  sw $v0, 16($s0)
  li $a0, 1000
  jal ping
  nop
  sw $v0, 20($s0)
  lw $s0, 8($sp)
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

/* v0 = 2 * a0; at a fixed place so that tests can replace it */
  .org 0x200
leaf:
  jr $ra
  addu $v0, $a0, $a0

/* v0 = a0 + pong(a0 - 1), 0 for a0 = 0 */
ping:
  beqz $a0, 1f
  move $v0, $zero
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  sw $a0, 8($sp)
  jal pong
  addiu $a0, $a0, -1
  lw $a0, 8($sp)
  addu $v0, $v0, $a0
  lw $ra, 12($sp)
  addiu $sp, $sp, 16
1:
  jr $ra
  nop

/* The branch is the page's last word; its delay slot is the next page's
   first word and its not-taken continuation the next page's second. */
  .org 0x1FF0
edge_branch:
  li $v0, 0x100
  nop
  nop
  bnez $a0, edge_taken
  addiu $v0, $v0, 1
  addiu $v0, $v0, 0x10
  jr $ra
  nop
edge_taken:
  addiu $v0, $v0, 0x20
  jr $ra
  nop

/* The call's delay slot is the page's last word: it returns into the next
   page. */
  .org 0x3FF0
edge_call:
  move $t7, $ra
  nop
  jal leaf
  li $a0, 5
  addiu $v0, $v0, 1000
  move $ra, $t7
  jr $ra
  nop

/* Straight on from one page into the next. */
  .org 0x5FF0
edge_run_on:
  li $v0, 1
  addiu $v0, $v0, 2
  addiu $v0, $v0, 3
  addiu $v0, $v0, 4
  addiu $v0, $v0, 5
  jr $ra
  nop

/* v0 = a0 + ping(a0 - 1), 0 for a0 = 0 */
pong:
  beqz $a0, 1f
  move $v0, $zero
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  sw $a0, 8($sp)
  jal ping
  addiu $a0, $a0, -1
  lw $a0, 8($sp)
  addu $v0, $v0, $a0
  lw $ra, 12($sp)
  addiu $sp, $sp, 16
1:
  jr $ra
  nop
  .size main, . - main
