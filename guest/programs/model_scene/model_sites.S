/* The model hook sites of tests/e2e/titles/model_scene.title, at fixed
   addresses one page after the load base (crt0 holds the first page; this
   file must come first among the sources).
   model_sites(a0 = SiteArgs*) passes the four sites with the registers
   each hook reads:
     0x08806018  capture_model_name  v0 = name, s0 = name record
     0x0880601C  trace_model_name    v0 = name, sp
     0x08806030  trace_model_record  v0 = 1, s3 = header, word at sp + 48 = object
     0x08806040  record_model_load   s4 = mesh record, word at sp = key
   SiteArgs: name, name record, header, object, mesh record, key. */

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
