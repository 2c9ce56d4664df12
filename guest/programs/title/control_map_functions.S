/* Stand-ins for the game's control-map functions and console-variable
   registrars, at the game's own guest addresses when the module is loaded
   at 0x08884000: the section starts at
   the module's second page (0x08886000; the code before it is far smaller
   than a page), so each .org below is the game's address less 0x08886000.
     0x0889679C  map_update(a0 = map): counts its calls at 0x08B15FA0
     0x088968BC  action_getter(a0 = map, a1 = id): f0 = the map's value,
                 as the game's getter leaves v0, v1 and a1
     0x088968E8  map_reset(a0 = map): counts its calls at 0x08B15FA4
     0x08897664  register a command     (a0 name, a1 entry)
     0x088977A0  register a boolean     (a0 name, a1 value)
     0x08897814  register an integer    (a0 name, a1 value, a2 min, a3 max)
     0x08897854  register a float       (a0 name, a1 value, f12 min, f13 max)
   Each registrar records its call (title_guest.h, TITLE_REGISTRATIONS) and
   returns 1. */

#include "guest/programs/title/title_guest.h"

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

  .org 0x11664
  .globl register_command
  .type register_command, @function
register_command:
  j record_registration
  li $t2, TAG_COMMAND
  .size register_command, . - register_command

  .org 0x117A0
  .globl register_bool
  .type register_bool, @function
register_bool:
  j record_registration
  li $t2, TAG_BOOL
  .size register_bool, . - register_bool

  .org 0x11814
  .globl register_int
  .type register_int, @function
register_int:
  j record_registration
  li $t2, TAG_INT
  .size register_int, . - register_int

  .org 0x11854
  .globl register_float
  .type register_float, @function
register_float:
  j record_registration
  li $t2, TAG_FLOAT
  .size register_float, . - register_float

/* Appends the record (t2 = kind): kind, a0..a3, f12 and f13 bits, and the
   word at a1 (a variable's default). */
record_registration:
  lui $t3, 0x08B1
  lw $t4, 0x7000($t3)
  sll $t5, $t4, 5
  addu $t5, $t5, $t3
  sw $t2, 0x7010($t5)
  sw $a0, 0x7014($t5)
  sw $a1, 0x7018($t5)
  sw $a2, 0x701C($t5)
  sw $a3, 0x7020($t5)
  mfc1 $t6, $f12
  sw $t6, 0x7024($t5)
  mfc1 $t6, $f13
  sw $t6, 0x7028($t5)
  lw $t6, 0($a1)
  sw $t6, 0x702C($t5)
  addiu $t4, $t4, 1
  sw $t4, 0x7000($t3)
  jr $ra
  li $v0, 1
