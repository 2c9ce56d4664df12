#pragma once

// VFPU encodings the end-to-end guests use beyond guest/sdk/vfpu.h: the
// forms computed by helpers, the matrix forms, the other conversions, the
// partial quad loads and stores, the control-register read and the likely
// condition branches. Constant expressions like those of guest/sdk/vfpu.h,
// usable in assembly and in C.

#include "guest/sdk/vfpu.h"

// ---- three operands ----
#define VFPU_VHDP(size, vd, vs, vt) VFPU_3_(0x66000000, size, vd, vs, vt)
#define VFPU_VSCMP(size, vd, vs, vt) VFPU_3_(0x6E800000, size, vd, vs, vt)
#define VFPU_VSGE(size, vd, vs, vt) VFPU_3_(0x6F000000, size, vd, vs, vt)
#define VFPU_VSLT(size, vd, vs, vt) VFPU_3_(0x6F800000, size, vd, vs, vt)
#define VFPU_VCRSP_T(vd, vs, vt) VFPU_3_(0xF2800000, VFPU_T, vd, vs, vt)
#define VFPU_VQMUL_Q(vd, vs, vt) VFPU_3_(0xF2800000, VFPU_Q, vd, vs, vt)
// vtfmN: the matrix vs times the vector vt.
#define VFPU_VTFM2(vd, vs, vt) VFPU_3_(0xF0800000, VFPU_P, vd, vs, vt)
#define VFPU_VTFM3(vd, vs, vt) VFPU_3_(0xF1000000, VFPU_T, vd, vs, vt)
#define VFPU_VTFM4(vd, vs, vt) VFPU_3_(0xF1800000, VFPU_Q, vd, vs, vt)

// ---- two operands ----
#define VFPU_VMMOV(size, vd, vs) VFPU_2_(0xF3800000, size, vd, vs)
#define VFPU_VSRT1(size, vd, vs) VFPU_2_(0xD0400000, size, vd, vs)
#define VFPU_VSRT2(size, vd, vs) VFPU_2_(0xD0410000, size, vd, vs)
#define VFPU_VOCP(size, vd, vs) VFPU_2_(0xD0440000, size, vd, vs)
#define VFPU_VFAD(size, vd, vs) VFPU_2_(0xD0460000, size, vd, vs)
#define VFPU_VAVG(size, vd, vs) VFPU_2_(0xD0470000, size, vd, vs)
#define VFPU_VSRT3(size, vd, vs) VFPU_2_(0xD0480000, size, vd, vs)
#define VFPU_VSRT4(size, vd, vs) VFPU_2_(0xD0490000, size, vd, vs)
#define VFPU_VSGN(size, vd, vs) VFPU_2_(0xD04A0000, size, vd, vs)
#define VFPU_VUC2I(size, vd, vs) VFPU_2_(0xD0380000, size, vd, vs)
#define VFPU_VC2I(size, vd, vs) VFPU_2_(0xD0390000, size, vd, vs)
#define VFPU_VUS2I(size, vd, vs) VFPU_2_(0xD03A0000, size, vd, vs)
#define VFPU_VS2I(size, vd, vs) VFPU_2_(0xD03B0000, size, vd, vs)
#define VFPU_VI2UC(size, vd, vs) VFPU_2_(0xD03C0000, size, vd, vs)
#define VFPU_VI2C(size, vd, vs) VFPU_2_(0xD03D0000, size, vd, vs)
#define VFPU_VI2US(size, vd, vs) VFPU_2_(0xD03E0000, size, vd, vs)
#define VFPU_VI2S(size, vd, vs) VFPU_2_(0xD03F0000, size, vd, vs)
#define VFPU_VF2IU(size, vd, vs, scale) VFPU_2_(0xD2400000 | ((scale) << 16), size, vd, vs)
#define VFPU_VF2ID(size, vd, vs, scale) VFPU_2_(0xD2600000 | ((scale) << 16), size, vd, vs)

// vfim: vd = the half-precision immediate as a float (single registers only).
#define VFPU_VFIM(vd, half) (0xDF800000 | ((vd) << 16) | ((half) & 0xFFFF))

// ---- partial quads (offset in bytes, a multiple of 4) ----
#define VFPU_LVL_Q(vt, rs, offset) VFPU_MEM_Q_(0xD4000000, vt, rs, offset)
#define VFPU_LVR_Q(vt, rs, offset) (VFPU_MEM_Q_(0xD4000000, vt, rs, offset) | 2)
#define VFPU_SVL_Q(vt, rs, offset) VFPU_MEM_Q_(0xF4000000, vt, rs, offset)
#define VFPU_SVR_Q(vt, rs, offset) (VFPU_MEM_Q_(0xF4000000, vt, rs, offset) | 2)

// mfvc: a general register takes control register 128 + n (0 source prefix,
// 1 target prefix, 2 destination prefix, 3 condition code).
#define VFPU_MFVC(rt, n) (0x48600000 | ((rt) << 16) | (128 + (n)))

// Likely condition branches: the delay slot runs only when taken.
#define VFPU_BVFL(cc, offset) (0x49020000 | ((cc) << 18) | ((offset) & 0xFFFF))
#define VFPU_BVTL(cc, offset) (0x49030000 | ((cc) << 18) | ((offset) & 0xFFFF))
