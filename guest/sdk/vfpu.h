#pragma once

// VFPU instructions as raw words: binutils has no Allegrex target, so guest
// code writes them as ".word". Each VFPU_* macro below is a constant
// expression of the instruction word, usable in assembly and in C:
//
//   .word VFPU_LV_Q(VFPU_C(0, 0, 0), 4, 0)      // lv.q  C000, 0(a0)   (.S)
//   VFPU_EMIT(VFPU_VADD(VFPU_Q, VFPU_C(0, 1, 0), VFPU_C(0, 0, 0), VFPU_C(0, 0, 0)));  // C
//
// In C the compiler knows nothing about VFPU registers or what an
// instruction reads: put the base address of a load or store in a fixed
// register (register void* p __asm__("a0") = ...) and keep the whole
// sequence in one function.
//
// Register operands are the 7-bit register fields of the published
// encoding, built with:
//   VFPU_S(m, c, r)   single S<m><c><r>: matrix m, column c, row r
//   VFPU_C(m, c, r)   column vector C<m><c><r>: r is the first row, 0 or 2
//                     for pairs and quads, 0 or 1 for triples
//   VFPU_R(m, r, c)   row vector R<m><r><c>: row r from column c
//   VFPU_M(m)         matrix M<m>00; VFPU_E(m) its transpose E<m>00
// Sizes: VFPU_S1 (single), VFPU_P (pair), VFPU_T (triple), VFPU_Q (quad).
// General registers are given by number (a0 = 4, v0 = 2, ...); memory
// offsets in bytes, a multiple of 4 (of 16 for quads).

// Bit 6 for a vector that does not start at element 0 (the assembler has no
// ?: operator, so it is arithmetic).
#define VFPU_START_(first) (((((first) | ((first) >> 1)) & 1)) << 6)
#define VFPU_S(m, c, r) (((r) << 5) | ((m) << 2) | (c))
#define VFPU_C(m, c, r) (((m) << 2) | (c) | VFPU_START_(r))
#define VFPU_R(m, r, c) (((m) << 2) | (r) | 0x20 | VFPU_START_(c))
#define VFPU_M(m) ((m) << 2)
#define VFPU_E(m) (((m) << 2) | 0x20)

#define VFPU_S1 0x0000
#define VFPU_P 0x0080
#define VFPU_T 0x8000
#define VFPU_Q 0x8080

// ---- loads, stores, transfers ----
#define VFPU_MEM_S_(op, vt, rs, offset) \
  ((op) | ((rs) << 21) | (((vt) & 0x1F) << 16) | ((offset) & 0xFFFC) | (((vt) >> 5) & 3))
#define VFPU_MEM_Q_(op, vt, rs, offset) \
  ((op) | ((rs) << 21) | (((vt) & 0x1F) << 16) | ((offset) & 0xFFFC) | (((vt) >> 5) & 1))
#define VFPU_LV_S(vt, rs, offset) VFPU_MEM_S_(0xC8000000, vt, rs, offset)
#define VFPU_SV_S(vt, rs, offset) VFPU_MEM_S_(0xE8000000, vt, rs, offset)
#define VFPU_LV_Q(vt, rs, offset) VFPU_MEM_Q_(0xD8000000, vt, rs, offset)
#define VFPU_SV_Q(vt, rs, offset) VFPU_MEM_Q_(0xF8000000, vt, rs, offset)
#define VFPU_MFV(rt, vs) (0x48600000 | ((rt) << 16) | (vs))
#define VFPU_MTV(rt, vd) (0x48E00000 | ((rt) << 16) | (vd))

// ---- three operands: op size vd, vs, vt ----
#define VFPU_3_(op, size, vd, vs, vt) ((op) | (size) | ((vt) << 16) | ((vs) << 8) | (vd))
#define VFPU_VADD(size, vd, vs, vt) VFPU_3_(0x60000000, size, vd, vs, vt)
#define VFPU_VSUB(size, vd, vs, vt) VFPU_3_(0x60800000, size, vd, vs, vt)
#define VFPU_VDIV(size, vd, vs, vt) VFPU_3_(0x63800000, size, vd, vs, vt)
#define VFPU_VMUL(size, vd, vs, vt) VFPU_3_(0x64000000, size, vd, vs, vt)
#define VFPU_VDOT(size, vd, vs, vt) VFPU_3_(0x64800000, size, vd, vs, vt)
#define VFPU_VSCL(size, vd, vs, vt) VFPU_3_(0x65000000, size, vd, vs, vt)
#define VFPU_VMIN(size, vd, vs, vt) VFPU_3_(0x6D000000, size, vd, vs, vt)
#define VFPU_VMAX(size, vd, vs, vt) VFPU_3_(0x6D800000, size, vd, vs, vt)
// vmmul takes the raw vs field (a disassembler shows it transposed).
#define VFPU_VMMUL(size, vd, vs, vt) VFPU_3_(0xF0000000, size, vd, vs, vt)

// vcmp: the condition takes the place of vd.
#define VFPU_CMP_FL 0
#define VFPU_CMP_EQ 1
#define VFPU_CMP_LT 2
#define VFPU_CMP_LE 3
#define VFPU_CMP_TR 4
#define VFPU_CMP_NE 5
#define VFPU_CMP_GE 6
#define VFPU_CMP_GT 7
#define VFPU_CMP_EZ 8
#define VFPU_CMP_EN 9
#define VFPU_CMP_NZ 12
#define VFPU_VCMP(cond, size, vs, vt) VFPU_3_(0x6C000000, size, cond, vs, vt)

// ---- two operands: op size vd, vs ----
#define VFPU_2_(op, size, vd, vs) ((op) | (size) | ((vs) << 8) | (vd))
#define VFPU_VMOV(size, vd, vs) VFPU_2_(0xD0000000, size, vd, vs)
#define VFPU_VABS(size, vd, vs) VFPU_2_(0xD0010000, size, vd, vs)
#define VFPU_VNEG(size, vd, vs) VFPU_2_(0xD0020000, size, vd, vs)
#define VFPU_VRCP(size, vd, vs) VFPU_2_(0xD0100000, size, vd, vs)
#define VFPU_VRSQ(size, vd, vs) VFPU_2_(0xD0110000, size, vd, vs)
#define VFPU_VSIN(size, vd, vs) VFPU_2_(0xD0120000, size, vd, vs)
#define VFPU_VCOS(size, vd, vs) VFPU_2_(0xD0130000, size, vd, vs)
#define VFPU_VSQRT(size, vd, vs) VFPU_2_(0xD0160000, size, vd, vs)
#define VFPU_VASIN(size, vd, vs) VFPU_2_(0xD0170000, size, vd, vs)
// Float to integer with a scale of 2^scale, integer to float with 2^-scale.
#define VFPU_VF2IN(size, vd, vs, scale) VFPU_2_(0xD2000000 | ((scale) << 16), size, vd, vs)
#define VFPU_VF2IZ(size, vd, vs, scale) VFPU_2_(0xD2200000 | ((scale) << 16), size, vd, vs)
#define VFPU_VI2F(size, vd, vs, scale) VFPU_2_(0xD2800000 | ((scale) << 16), size, vd, vs)

// ---- one operand ----
#define VFPU_VZERO(size, vd) (0xD0060000 | (size) | (vd))
#define VFPU_VONE(size, vd) (0xD0070000 | (size) | (vd))
#define VFPU_VIDT(size, vd) (0xD0030000 | (size) | (vd))
#define VFPU_VCST(size, vd, constant) (0xD0600000 | (size) | ((constant) << 16) | (vd))
#define VFPU_VMIDT(size, vd) (0xF3830000 | (size) | (vd))
#define VFPU_VMZERO(size, vd) (0xF3860000 | (size) | (vd))
#define VFPU_VMONE(size, vd) (0xF3870000 | (size) | (vd))
// viim: vd = the signed 16-bit integer as a float (single registers only).
#define VFPU_VIIM(vd, value) (0xDF000000 | ((vd) << 16) | ((value) & 0xFFFF))

// ---- prefixes (the 24-bit field as the published layout gives it) ----
#define VFPU_VPFXS(bits) (0xDC000000 | ((bits) & 0xFFFFFF))
#define VFPU_VPFXT(bits) (0xDD000000 | ((bits) & 0xFFFFFF))
#define VFPU_VPFXD(bits) (0xDE000000 | ((bits) & 0xFFFFFF))

// ---- branches on a condition bit (offset in words from the delay slot) ----
#define VFPU_BVF(cc, offset) (0x49000000 | ((cc) << 18) | ((offset) & 0xFFFF))
#define VFPU_BVT(cc, offset) (0x49010000 | ((cc) << 18) | ((offset) & 0xFFFF))

#define VFPU_VNOP 0xFFFF0000
#define VFPU_VSYNC 0xFFFF0320
#define VFPU_VFLUSH 0xFFFF040D

#ifndef __ASSEMBLER__
#define VFPU_EMIT(word) __asm__ volatile(".word %0" : : "i"(word) : "memory")
#endif
