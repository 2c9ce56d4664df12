/* Calls from one page into straight-line functions of the next (leaves),
   and what such a call must keep. main(a0 = result block):
     out[0]  s1 after a leaf doubled it:                 42
     out[1]  t0, which the leaf set from s1:            43
     out[2]  leaf_double(5) called from the first page:  10
     out[3]  inpage_caller(): leaf_double(21) from its own page: 42
     out[4]  the word a leaf stored:                     0x5A5A
     out[5]  at_least_10(3), a leaf with a branch:       10
     out[6]  at_least_10(12):                            12
     out[7]  calls_home(4), which calls back into the first page: 10
     out[8]  add_then_call(30) + the a0 it left:          71
   Other entries (offsets from this file's first page, load base + 0x2000):
     0x400  error_main: a leaf loads from 0x01000000 after setting t1
     0x500  trap_main: calls_trap (second page) calls traps (first page),
            which sets t3 and reaches a break
     0x600  hops_main(a0 = n): a leaf returns into its own page, where n
            more indirect jumps follow; returns 0
     0x700  count_down(a0 = n): returns n, through n calls that alternate
            between the pages (function bodies calling each other)
     0x780  longjmp_main: a leaf returns to another address of this page
            than its call's return address (as longjmp would); returns 99
     0x800  spread_main(a0 = n): n rounds of a call of a leaf in the other
            page and an indirect jump in this one; returns 0
     0x880  landing_call_main: a leaf returns into its own page, where the
            code calls plus_one(6) in this page before jumping back here;
            returns 14
     0x900  branch_error_main: a leaf with a branch loads from 0x01000000
            after setting t6, t7 and v1
     0x980  arg_error_main: arg_load, a function that calls, loads from
            a0 = 0x01000008 (set just before the call) before its call
     0xA00  early_main: functions that call, taking their ways to the
            return that call nothing (see early_main); returns 0x1256
     0xA80  early_error_main: early_out(1) with sp = 0x01000010 and
            s0 = 0x55: its first store is outside RAM
     0xB00  early_watch_main: early_out(1) with sp = 0x09000018 and
            s0 = 0x77, which it stores at 0x09000010
     0xB80  early_landing_main: as landing_call_main, through early_home's
            way to its return, which calls nothing; returns 14
     0xC00  inpage_spread_main(a0 = n): n rounds of a call of plus_one, a
            leaf in this page; returns n + 1 */

  .set noreorder
  .text
  .balign 0x2000
  .globl main
  .type main, @function
main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  sw $s0, 8($sp)
  sw $s1, 4($sp)
  move $s0, $a0
  li $s1, 21
  jal leaf_clobber
  li $t0, 0
  sw $s1, 0($s0)
  sw $t0, 4($s0)
  jal leaf_double
  li $a0, 5
  sw $v0, 8($s0)
  jal inpage_caller
  nop
  sw $v0, 12($s0)
  addiu $a0, $s0, 16
  jal leaf_store
  li $a1, 0x5A5A
  jal at_least_10
  li $a0, 3
  sw $v0, 20($s0)
  jal at_least_10
  li $a0, 12
  sw $v0, 24($s0)
  jal calls_home
  li $a0, 4
  sw $v0, 28($s0)
  jal add_then_call
  li $a0, 30
  addu $v0, $v0, $a0
  sw $v0, 32($s0)
  lw $s1, 4($sp)
  lw $s0, 8($sp)
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

/* v0 = a0 + 1, for calls_home */
plus_one:
  jr $ra
  addiu $v0, $a0, 1

  .org 0x400
error_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  li $t1, 0
  jal leaf_load
  lui $a0, 0x0100
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

  .org 0x500
trap_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  jal calls_trap
  li $t3, 0
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

traps:
  li $t3, 0x77
  break 9
  jr $ra
  nop

  .org 0x600
hops_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  move $a1, $a0
  la $ra, hop_loop
  j leaf_jump_home
  nop
hops_back:
  lw $ra, 12($sp)
  addiu $sp, $sp, 16
  jr $ra
  move $v0, $a1

  .org 0x700
count_down:
  beqz $a0, 1f
  move $v0, $zero
  addiu $sp, $sp, -8
  sw $ra, 4($sp)
  jal count_down_2
  addiu $a0, $a0, -1
  lw $ra, 4($sp)
  addiu $sp, $sp, 8
  addiu $v0, $v0, 1
1:
  jr $ra
  nop

  .org 0x780
longjmp_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  la $a1, longjmp_landing
  jal leaf_longjmp
  li $v0, 0
  li $v0, 1                  /* not reached: the leaf lands below */
longjmp_landing:
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

  .org 0x800
spread_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  move $s2, $a0
spread_loop:
  beqz $s2, spread_done
  nop
  jal leaf_double
  li $a0, 1
  la $t5, spread_next
  jr $t5
  addiu $s2, $s2, -1
spread_next:
  b spread_loop
  nop
spread_done:
  lw $ra, 12($sp)
  addiu $sp, $sp, 16
  jr $ra
  move $v0, $zero

  .org 0x880
landing_call_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  la $a1, calling_landing
  jal leaf_longjmp
  li $a0, 6
landing_call_back:
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

  .org 0x900
branch_error_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  lui $a0, 0x0100
  jal leaf_branch_load
  li $a1, 0
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

  .org 0x980
arg_error_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  lui $a0, 0x0100
  jal arg_load
  addiu $a0, $a0, 8
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

  .org 0xA00
/* v0 = early_out(1) + early_out(6) + s0, which they keep (0x1234)
      + store_then_load(p, 5, p, 0), which reads back its own store (5)
      + store_then_next(p, 9, 0), which reads the word after p (7)
      + the word it stored at p (9) */
early_main:
  addiu $sp, $sp, -32
  sw $ra, 28($sp)
  sw $s0, 24($sp)
  li $s0, 0x1234
  jal early_out
  li $a0, 1
  move $t7, $v0
  jal early_out
  li $a0, 6
  addu $t7, $t7, $v0
  addu $t7, $t7, $s0
  li $t0, 7
  sw $t0, 4($sp)
  move $a0, $sp
  li $a1, 5
  move $a2, $sp
  jal store_then_load
  li $a3, 0
  addu $t7, $t7, $v0
  move $a0, $sp
  li $a1, 9
  jal store_then_next
  li $a3, 0
  addu $t7, $t7, $v0
  lw $t0, 0($sp)
  addu $v0, $t7, $t0
  lw $s0, 24($sp)
  lw $ra, 28($sp)
  jr $ra
  addiu $sp, $sp, 32

  .org 0xA80
early_error_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  lui $sp, 0x0100
  ori $sp, $sp, 0x10
  li $s0, 0x55
  jal early_out
  li $a0, 1
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

  .org 0xB00
early_watch_main:
  move $t8, $sp
  move $t9, $ra
  move $t6, $s0
  lui $sp, 0x0900
  ori $sp, $sp, 0x18
  li $s0, 0x77
  jal early_out
  li $a0, 1
  move $s0, $t6
  move $sp, $t8
  jr $t9
  nop

  .org 0xB80
early_landing_main:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  la $a1, calling_landing
  li $a2, 0
  jal early_home
  li $a0, 6
  /* calling_landing goes on at landing_call_back */

  .org 0xC00
inpage_spread_main:
  move $t9, $ra
  move $t5, $a0
  li $v0, 1
inpage_spread_loop:
  beqz $t5, inpage_spread_done
  nop
  jal plus_one
  move $a0, $v0
  b inpage_spread_loop
  addiu $t5, $t5, -1
inpage_spread_done:
  jr $t9
  nop

/* ---- the second page ---- */
  .org 0x2000
/* s1 = 2 * s1, t0 = s1 + 1 */
leaf_clobber:
  addu $s1, $s1, $s1
  jr $ra
  addiu $t0, $s1, 1

/* v0 = 2 * a0; at a fixed place (0x2200 - 0x2000) so that tests can replace it */
  .org 0x2200
leaf_double:
  jr $ra
  addu $v0, $a0, $a0

/* leaf_double(21), called from this page */
inpage_caller:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  jal leaf_double
  li $a0, 21
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

/* *a0 = a1 */
leaf_store:
  jr $ra
  sw $a1, 0($a0)

/* v0 = 2 * plus_one(a0) */
calls_home:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  jal plus_one
  nop
  lw $ra, 12($sp)
  addiu $sp, $sp, 16
  jr $ra
  addu $v0, $v0, $v0

/* traps() with t4 set first */
calls_trap:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  jal traps
  li $t4, 0x44
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16

/* v0 = a0 < 10 ? 10 : a0, returning from two places */
at_least_10:
  sltiu $t2, $a0, 10
  beqz $t2, 1f
  move $v0, $a0
  jr $ra
  li $v0, 10
1:
  jr $ra
  nop

/* v0 = *a0, with t1 = a0 + 1 set first */
leaf_load:
  addiu $t1, $a0, 1
  lw $v0, 0($a0)
  jr $ra
  nop

/* t6 = a0 + 3 (+ 1 when a1 != 0), t7 = a0 + 5, v1 = t6 + t7, v0 = *a0 */
leaf_branch_load:
  addiu $t6, $a0, 3
  beqz $a1, 1f
  addiu $t7, $a0, 5
  addiu $t6, $t6, 1
1:
  addu $v1, $t6, $t7
  lw $v0, 0($a0)
  jr $ra
  nop

/* count_down's partner in this page */
count_down_2:
  beqz $a0, 1f
  move $v0, $zero
  addiu $sp, $sp, -8
  sw $ra, 4($sp)
  jal count_down
  addiu $a0, $a0, -1
  lw $ra, 4($sp)
  addiu $sp, $sp, 8
  addiu $v0, $v0, 1
1:
  jr $ra
  nop

/* v0 = 99, returning to a1 instead of ra */
leaf_longjmp:
  jr $a1
  li $v0, 99

/* Where leaf_longjmp lands for landing_call_main: v0 = 2 * plus_one(a0). */
calling_landing:
  jal plus_one
  nop
  j landing_call_back
  addu $v0, $v0, $v0

/* Returns to ra, which hops_main pointed at hop_loop. */
leaf_jump_home:
  jr $ra
  li $v0, 7

/* a1 more indirect jumps (jr ra, ra = hop_loop), then back to hops_main. */
hop_loop:
  beqz $a1, hop_done
  nop
  jr $ra
  addiu $a1, $a1, -1
hop_done:
  j hops_back
  nop

/* a0 += 5, then v0 = plus_one(a0); returns with a0 changed */
add_then_call:
  addiu $sp, $sp, -8
  sw $ra, 4($sp)
  jal plus_one
  addiu $a0, $a0, 5
  lw $ra, 4($sp)
  jr $ra
  addiu $sp, $sp, 8

/* v0 = *a0 + plus_one(a0) */
arg_load:
  addiu $sp, $sp, -8
  sw $ra, 4($sp)
  lw $t5, 0($a0)
  jal plus_one
  nop
  addu $v0, $v0, $t5
  lw $ra, 4($sp)
  jr $ra
  addiu $sp, $sp, 8
/* Functions that call, with a way to their return that calls nothing. */

/* v0 = a0 when a0 < 2, else 2 * a0 through plus_one(a0 - 1) in the first
   page; s0 kept (its frame: s0 and ra stored, then read back) */
early_out:
  addiu $sp, $sp, -8
  sltiu $v0, $a0, 2
  sw $s0, 0($sp)
  sw $ra, 4($sp)
  bnez $v0, 1f
  move $s0, $a0
  jal plus_one
  addiu $a0, $a0, -1
  addu $s0, $s0, $v0
1:
  lw $ra, 4($sp)
  move $v0, $s0
  lw $s0, 0($sp)
  jr $ra
  addiu $sp, $sp, 8

/* a2 == 0: returns to a1 with v0 = 3; else v0 = plus_one(a0) */
early_home:
  bnez $a2, 1f
  nop
  jr $a1
  li $v0, 3
1:
  addiu $sp, $sp, -8
  sw $ra, 4($sp)
  jal plus_one
  nop
  lw $ra, 4($sp)
  jr $ra
  addiu $sp, $sp, 8

/* a3 == 0: *a0 = a1, then v0 = *a2 (a2 may be a0); else plus_one(a1) */
store_then_load:
  bnez $a3, 1f
  sw $a1, 0($a0)
  lw $v0, 0($a2)
  jr $ra
  nop
1:
  addiu $sp, $sp, -8
  sw $ra, 4($sp)
  jal plus_one
  move $a0, $a1
  lw $ra, 4($sp)
  jr $ra
  addiu $sp, $sp, 8

/* a3 == 0: *a0 = a1, then v0 = the word after it; else plus_one(a1) */
store_then_next:
  bnez $a3, 1f
  sw $a1, 0($a0)
  lw $v0, 4($a0)
  jr $ra
  nop
1:
  addiu $sp, $sp, -8
  sw $ra, 4($sp)
  jal plus_one
  move $a0, $a1
  lw $ra, 4($sp)
  jr $ra
  addiu $sp, $sp, 8
  .size main, . - main

/* The other entries, relocated, so that they are resume points. */
  .data
  .word error_main, trap_main, hops_main, count_down, longjmp_main, longjmp_landing
  .word spread_main, spread_next, landing_call_main, calling_landing, branch_error_main
  .word arg_error_main, early_main, early_error_main, early_watch_main, early_landing_main
  .word inpage_spread_main
