/* The game's widget focus notification, at its guest address 0x08885E0C
   when the module is loaded at 0x08884000. This file comes first after the
   start-up code (guest/sdk/crt0.S, 0x20 bytes), so its .org is the address
   less 0x08884020; the C code is linked after the functions at the game's
   other addresses, so that nothing else lies below 0x08886000.
     0x08885E0C  focus_notification(a0 = widget id, a1 = page id,
                 a2 = 4 gained or 5 lost, a3): continues in note_focus
                 (menu_main.c), which prints its four arguments. */

  .set noreorder
  .text

  .org 0x1DEC
  .globl focus_notification
  .type focus_notification, @function
focus_notification:
  j note_focus
  nop
  .size focus_notification, . - focus_notification
