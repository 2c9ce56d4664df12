/* Stand-ins for the game's collision and physics code, for the probes'
   end-to-end test, loaded at 0x08930000 (tests/e2e/titles/collision.title);
   collision_point.S, linked first, holds the collision-point routine at
   the game's address 0x0893084C. Every function here starts a page
   (translation unit) of its own, so that each call crosses units and
   reaches the runtime (collision_point and census_leaf, leaves, are called
   through their function bodies). The test takes the addresses from the
   guest's symbol map.

     collision_mid(a0, a1, a2): calls collision_point; returns its count + 10
     collision_root(a0, a1): logs its sp at entry, calls
       collision_mid(a0, a1, point_record); returns v1 7, f0 0
     call_root(a0, a1): calls collision_root with a2 = a3 = 0 and
       f12, f13, f14 = 0.5, 2, -1
     census_outer(): calls census_leaf(0, 0x11, 0x22, 0x33) and
       census_caller(1, 0x11, 0x22, 0x33) through a table from one call
       site, then census_leaf from another
     census_caller(): calls census_leaf
   No function here changes a0 or a1. */

  .set noreorder
  .text
  .balign 0x2000

  .globl collision_mid
  .type collision_mid, @function
collision_mid:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  jal collision_point
  nop
  .globl mid_return
mid_return:
  lw $ra, 12($sp)
  addiu $v0, $v0, 10
  jr $ra
  addiu $sp, $sp, 16
  .size collision_mid, . - collision_mid

  .balign 0x2000
  .globl collision_root
  .type collision_root, @function
collision_root:
  lui $t0, %hi(root_sp_log)
  addiu $t0, $t0, %lo(root_sp_log)
  lw $t1, 0($t0)            /* entries so far */
  addiu $t1, $t1, 1
  sw $t1, 0($t0)
  sll $t2, $t1, 2
  addu $t2, $t2, $t0
  sw $sp, 0($t2)
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  lui $a2, %hi(point_record)
  jal collision_mid
  addiu $a2, $a2, %lo(point_record)
  .globl root_return
root_return:
  lw $ra, 12($sp)
  li $v1, 7
  mtc1 $zero, $f0
  jr $ra
  addiu $sp, $sp, 16
  .size collision_root, . - collision_root

  .balign 0x2000
  .globl call_root
  .type call_root, @function
call_root:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  li $t0, 0x3F000000        /* 0.5 */
  mtc1 $t0, $f12
  li $t0, 0x40000000        /* 2 */
  mtc1 $t0, $f13
  li $t0, 0xBF800000        /* -1 */
  mtc1 $t0, $f14
  li $a2, 0
  jal collision_root
  li $a3, 0
  .globl call_root_return
call_root_return:
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16
  .size call_root, . - call_root

  .balign 0x2000
  .globl census_outer
  .type census_outer, @function
census_outer:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  sw $s0, 8($sp)
  li $s0, 0
1:
  lui $t0, %hi(census_targets)
  addiu $t0, $t0, %lo(census_targets)
  sll $t1, $s0, 2
  addu $t0, $t0, $t1
  lw $t9, 0($t0)
  move $a0, $s0
  li $a1, 0x11
  li $a2, 0x22
  jalr $t9
  li $a3, 0x33
  .globl census_site_return
census_site_return:
  addiu $s0, $s0, 1
  sltiu $t0, $s0, 2
  bne $t0, $zero, 1b
  nop
  jal census_leaf
  nop
  lw $s0, 8($sp)
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16
  .size census_outer, . - census_outer

  .balign 0x2000
  .globl census_leaf
  .type census_leaf, @function
census_leaf:
  jr $ra
  li $v0, 1
  .size census_leaf, . - census_leaf

  .balign 0x2000
  .globl census_caller
  .type census_caller, @function
census_caller:
  addiu $sp, $sp, -16
  sw $ra, 12($sp)
  jal census_leaf
  nop
  lw $ra, 12($sp)
  jr $ra
  addiu $sp, $sp, 16
  .size census_caller, . - census_caller

  .data
  .balign 16
/* The object record a0 points to: word i is 0x100 + i, but the word at
   0x70 points to pointer_record. */
  .globl object_record
object_record:
  .word 0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107
  .word 0x108, 0x109, 0x10A, 0x10B, 0x10C, 0x10D, 0x10E, 0x10F
  .word 0x110, 0x111, 0x112, 0x113, 0x114, 0x115, 0x116, 0x117
  .word 0x118, 0x119, 0x11A, 0x11B, pointer_record, 0x11D, 0x11E, 0x11F
/* Word i is 0x200 + i. */
  .globl pointer_record
pointer_record:
  .word 0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207
  .word 0x208, 0x209, 0x20A, 0x20B, 0x20C, 0x20D, 0x20E, 0x20F
  .word 0x210, 0x211, 0x212, 0x213, 0x214, 0x215, 0x216, 0x217
  .word 0x218, 0x219, 0x21A, 0x21B
  .globl other_words
other_words:
  .word 0x300, 0x301, 0x302, 0x303
census_targets:
  .word census_leaf, census_caller

  .bss
  .balign 16
  .globl point_record
point_record:
  .space 32
/* Entries into collision_root, then the sp at each. */
  .globl root_sp_log
root_sp_log:
  .space 16
