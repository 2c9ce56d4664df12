/* The model hook sites of tests/e2e/titles/model_scene.title, at fixed
   addresses one page after the load base (crt0 holds the first page; this
   file must come first among the sources).
   model_sites(a0 = SiteArgs*) passes the four sites with the registers
   each hook reads:
     0x08806018  capture_model_name  v0 = name, s0 = name record
     0x0880601C  trace_model_name    v0 = name, sp
     0x08806030  trace_model_record  v0 = 1, s3 = header, word at sp + 48 = object
     0x08806040  record_model_load   s4 = mesh record, word at sp = key
   SiteArgs: name, name record, header, object, mesh record, key.

   The pose sites of the skinned mesh:
     0x08806100  capture_pose_snapshot  part_function's entry: a0, a1 the
                 key words, a2 the part, a3 the part's matrix
     0x08806280  record_emitter_pose    the command writer's store of four
                 words at v0 (BASE, VADDR, IADDR, PRIM): v1 the PRIM word,
                 t3 the BASE word, t4 the VADDR word, a3 the index address,
                 ra 0x08905FFC as when the game's part function calls it */

  .set noreorder
  .set noat
  .text
  .balign 0x2000
  .globl model_sites
  .type model_sites, @function
model_sites:
  addiu $sp, $sp, -64
  sw $s0, 52($sp)
  sw $s3, 56($sp)
  sw $s4, 60($sp)
  lw $v0, 0($a0)
  lw $s0, 4($a0)
capture_name_site:
  nop
trace_name_site:
  nop
  lw $s3, 8($a0)
  lw $t0, 12($a0)
  sw $t0, 48($sp)
  addiu $v0, $zero, 1
trace_record_site:
  nop
  lw $s4, 16($a0)
  lw $t0, 20($a0)
  sw $t0, 0($sp)
load_site:
  nop
  lw $s0, 52($sp)
  lw $s3, 56($sp)
  lw $s4, 60($sp)
  jr $ra
  addiu $sp, $sp, 64
  .size model_sites, . - model_sites

/* part_function(a0, a1, a2 = part, a3 = matrix): nothing but its entry. */
  .balign 0x100
  .globl part_function
  .type part_function, @function
part_function:
  jr $ra
  nop
  .size part_function, . - part_function

/* write_part_commands(a0 = where, a1 = vertex address, a2 = index address,
   a3 = PRIM word): the four command words of one part, stored by the
   command writer entered with ra = 0x08905FFC; it returns through t8. */
  .balign 0x100
  .globl write_part_commands
  .type write_part_commands, @function
write_part_commands:
  move $v0, $a0
  move $v1, $a3
  srl $t3, $a1, 8
  lui $t0, 0x000F
  and $t3, $t3, $t0
  lui $t0, 0x1000
  or $t3, $t3, $t0
  lui $t0, 0x00FF
  ori $t0, $t0, 0xFFFF
  and $t4, $a1, $t0
  lui $t1, 0x0100
  or $t4, $t4, $t1
  and $t5, $a2, $t0
  lui $t1, 0x0200
  or $t5, $t5, $t1
  move $a3, $a2
  move $t8, $ra
  lui $ra, 0x0890
  ori $ra, $ra, 0x5FFC
  .balign 0x80
emitter_site:
  sw $t3, 0($v0)
  sw $t4, 4($v0)
  sw $t5, 8($v0)
  sw $v1, 12($v0)
  jr $t8
  nop
  .size write_part_commands, . - write_part_commands
