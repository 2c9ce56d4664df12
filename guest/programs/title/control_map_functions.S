/* Stand-ins for the game's control-map functions, at the game's own guest
   addresses when the module is loaded at 0x08884000: the section starts at
   the module's second page (0x08886000; the code before it is far smaller
   than a page), so each .org below is the game's address less 0x08886000.
     0x0889679C  map_update(a0 = map): counts its calls at 0x08B15FA0
     0x088968BC  action_getter(a0 = map, a1 = id): f0 = the map's value,
                 as the game's getter leaves v0, v1 and a1
     0x088968E8  map_reset(a0 = map): counts its calls at 0x08B15FA4 */

  .set noreorder
  .text
  .balign 0x2000

  .org 0x1079C
  .globl map_update
  .type map_update, @function
map_update:
  lui $t0, 0x08B1
  lw $t1, 0x5FA0($t0)
  addiu $t1, $t1, 1
  jr $ra
  sw $t1, 0x5FA0($t0)
  .size map_update, . - map_update

  .org 0x108BC
  .globl action_getter
  .type action_getter, @function
action_getter:
  lw $v0, 0($a0)            /* the action count */
  sll $v1, $a1, 2
  mtc1 $zero, $f0
  sltu $a1, $a1, $v0
  beq $a1, $zero, 1f
  nop
  lw $v0, 12($a0)           /* the value array */
  addu $v0, $v0, $v1
  lwc1 $f0, 0($v0)
1:
  jr $ra
  nop
  .size action_getter, . - action_getter

  .org 0x108E8
  .globl map_reset
  .type map_reset, @function
map_reset:
  lui $t0, 0x08B1
  lw $t1, 0x5FA4($t0)
  addiu $t1, $t1, 1
  jr $ra
  sw $t1, 0x5FA4($t0)
  .size map_reset, . - map_reset
