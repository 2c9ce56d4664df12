/* The game's setting lookup, at its guest address 0x088992A4 when the
   module is loaded at 0x08884000. This file follows
   control_map_functions.S, whose code ends below the module's page at
   0x08898000 where this section starts, so the .org is the address less
   0x08898000.
     0x088992A4  setting_lookup(a0 = the setting's name, 16-bit characters):
                 continues in find_setting (menu_main.c); v0 = the setting
                 record's address, 0 for an unknown name. */

  .set noreorder
  .text
  .balign 0x2000

  .org 0x12A4
  .globl setting_lookup
  .type setting_lookup, @function
setting_lookup:
  j find_setting
  nop
  .size setting_lookup, . - setting_lookup
