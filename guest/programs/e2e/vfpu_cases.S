/* VFPU instructions as raw words, case after case. main(a0 = result block,
   a1 = input block of 128 words and a scratch area after it) runs every
   case the same way:
     init   loads all 128 registers from the input block (lv.q, column by
            column, so register element k takes input word k) and sets the
            three prefix words to their identities;
     ...    the case's instructions;
     dump   stores the 128 registers (sv.q) and the four control words
            (mfvc 128..131) to the result block and moves it on by 528 bytes.
   The condition code is never set by init: it carries over from case to
   case. The test repeats every case with the semantics library on a host
   context and compares the dumps word by word; the case names below are
   the test's. After the last case main stores 0x600DCA5E. */

#include "guest/programs/e2e/vfpu_more.h"

#define VS VFPU_S
#define VC VFPU_C
#define VR VFPU_R
#define VM VFPU_M
#define VE VFPU_E
#define SZ_S1 VFPU_S1
#define SZ_P VFPU_P
#define SZ_T VFPU_T
#define SZ_Q VFPU_Q

/* general registers by number */
#define S0 16
#define S1 17

  .set noreorder
  .set noat

  .macro CASE
  jal init
  nop
  .endm
  .macro END_CASE
  jal dump
  nop
  .endm

  .text
  .globl main
  .type main, @function
main:
  move $s0, $a0
  move $s1, $a1
  move $s2, $ra

  /* vadd.q */
  CASE
  .word VFPU_VADD(SZ_Q, VC(4,0,0), VC(0,0,0), VC(1,0,0))
  END_CASE

  /* vsub.t of rows and columns */
  CASE
  .word VFPU_VSUB(SZ_T, VR(5,1,1), VC(0,2,0), VR(1,0,0))
  END_CASE

  /* vmul.p, vdiv.s */
  CASE
  .word VFPU_VMUL(SZ_P, VC(6,0,2), VC(0,1,2), VC(1,2,0))
  .word VFPU_VDIV(SZ_S1, VS(7,3,3), VS(0,0,1), VS(2,1,0))
  .word VFPU_VDIV(SZ_S1, VS(7,2,3), VS(0,0,1), VS(1,2,0))
  END_CASE

  /* vdot.q, vdot.t, vscl.q */
  CASE
  .word VFPU_VDOT(SZ_Q, VS(4,0,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_VDOT(SZ_T, VS(4,0,1), VC(0,1,1), VR(1,3,0))
  .word VFPU_VSCL(SZ_Q, VC(5,0,0), VC(0,0,0), VC(1,1,0))
  END_CASE

  /* vmov, vabs, vneg, vsqrt of special values */
  CASE
  .word VFPU_VMOV(SZ_Q, VC(4,0,0), VC(2,0,0))
  .word VFPU_VABS(SZ_Q, VC(4,1,0), VC(2,1,0))
  .word VFPU_VNEG(SZ_Q, VC(4,2,0), VC(2,0,0))
  .word VFPU_VSQRT(SZ_Q, VC(4,3,0), VC(2,0,0))
  END_CASE

  /* vrcp, vrsq, vsin, vcos, vasin */
  CASE
  .word VFPU_VRCP(SZ_Q, VC(5,0,0), VC(2,1,0))
  .word VFPU_VRSQ(SZ_Q, VC(5,1,0), VC(0,2,0))
  .word VFPU_VSIN(SZ_Q, VC(5,2,0), VC(0,0,0))
  .word VFPU_VCOS(SZ_Q, VC(5,3,0), VC(0,1,0))
  .word VFPU_VASIN(SZ_Q, VC(6,0,0), VC(0,2,0))
  END_CASE

  /* vzero, vone, vidt, vcst, viim, vfim */
  CASE
  .word VFPU_VZERO(SZ_T, VC(4,0,1))
  .word VFPU_VONE(SZ_P, VC(4,1,0))
  .word VFPU_VIDT(SZ_Q, VC(4,2,0))
  .word VFPU_VIDT(SZ_Q, VR(5,1,0))
  .word VFPU_VIDT(SZ_P, VC(4,3,2))
  .word VFPU_VCST(SZ_Q, VC(6,0,0), 8)
  .word VFPU_VCST(SZ_S1, VS(6,1,0), 1)
  .word VFPU_VIIM(VS(6,1,1), -5)
  .word VFPU_VFIM(VS(6,1,2), 0x3C00)
  .word VFPU_VFIM(VS(6,1,3), 0x7C01)
  END_CASE

  /* vf2in, vf2iz, vf2iu, vf2id, vi2f */
  CASE
  .word VFPU_VF2IN(SZ_Q, VC(4,0,0), VC(2,2,0), 0)
  .word VFPU_VF2IN(SZ_Q, VC(4,1,0), VC(2,0,0), 0)
  .word VFPU_VF2IZ(SZ_Q, VC(4,2,0), VC(2,3,0), 0)
  .word VFPU_VF2IU(SZ_Q, VC(4,3,0), VC(1,1,0), 1)
  .word VFPU_VF2ID(SZ_Q, VC(5,0,0), VC(1,1,0), 1)
  .word VFPU_VI2F(SZ_Q, VC(5,1,0), VC(3,1,0), 14)
  .word VFPU_VI2F(SZ_Q, VC(5,2,0), VC(3,0,0), 0)
  END_CASE

  /* vcmp.q lt */
  CASE
  .word VFPU_VCMP(VFPU_CMP_LT, SZ_Q, VC(0,0,0), VC(1,0,0))
  END_CASE

  /* vcmp.p ez */
  CASE
  .word VFPU_VCMP(VFPU_CMP_EZ, SZ_P, VC(0,2,0), VC(0,2,0))
  END_CASE

  /* vcmp.s nz of a NaN */
  CASE
  .word VFPU_VCMP(VFPU_CMP_NZ, SZ_S1, VS(2,0,0), VS(2,0,0))
  END_CASE

  /* vcmp.s lt with a NaN */
  CASE
  .word VFPU_VCMP(VFPU_CMP_LT, SZ_S1, VS(2,0,0), VS(0,0,0))
  END_CASE

  /* bvt and bvf */
  CASE
  .word VFPU_VCMP(VFPU_CMP_GT, SZ_Q, VC(0,0,0), VC(1,0,0))
  .word VFPU_BVT(4, 2)                                 /* any lane: skip the vadd */
  nop
  .word VFPU_VADD(SZ_Q, VC(4,0,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_BVF(5, 2)                                 /* not all lanes: skip the vsub */
  nop
  .word VFPU_VSUB(SZ_Q, VC(4,1,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_BVT(3, 2)                                 /* lane 3 clear: not taken */
  nop
  .word VFPU_VMUL(SZ_Q, VC(4,2,0), VC(0,0,0), VC(1,0,0))
  END_CASE

  /* bvtl and bvfl */
  CASE
  .word VFPU_VCMP(VFPU_CMP_EQ, SZ_S1, VS(0,0,0), VS(0,0,0))
  .word VFPU_BVTL(0, 2)                                /* taken: its slot runs */
  .word VFPU_VADD(SZ_Q, VC(4,0,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_VSUB(SZ_Q, VC(4,1,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_BVFL(0, 2)                                /* not taken: its slot is skipped */
  .word VFPU_VMUL(SZ_Q, VC(4,2,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_VDIV(SZ_Q, VC(4,3,0), VC(0,0,0), VC(1,0,0))
  END_CASE

  /* source and target prefixes: swizzle, absolute, negate, constants */
  CASE
  .word VFPU_VPFXS(0x2041B)
  .word VFPU_VPFXT(0x4D845)
  .word VFPU_VADD(SZ_Q, VC(4,0,0), VC(0,0,0), VC(1,0,0))
  END_CASE

  /* destination prefix: saturation and mask */
  CASE
  .word VFPU_VPFXD(0x44D)
  .word VFPU_VADD(SZ_Q, VC(4,0,0), VC(2,0,0), VC(0,0,0))
  .word VFPU_VPFXD(0x0F)
  .word VFPU_VMOV(SZ_Q, VC(4,1,0), VC(2,2,0))
  END_CASE

  /* every lane masked */
  CASE
  .word VFPU_VPFXS(0x1B)
  .word VFPU_VPFXD(0xF00)
  .word VFPU_VMOV(SZ_Q, VC(0,0,0), VC(1,0,0))
  END_CASE

  /* a prefix survives loads, stores and transfers */
  CASE
  .word VFPU_VPFXS(0xF00E4)
  li $t0, 0x3FC00000
  .word VFPU_MTV(8, VS(4,0,0))
  .word VFPU_LV_Q(VC(4,1,0), S1, 32)
  .word VFPU_SV_Q(VC(4,1,0), S1, 512)
  .word VFPU_VMOV(SZ_Q, VC(5,0,0), VC(4,1,0))
  END_CASE

  /* prefix words stay as stored until an instruction consumes them */
  CASE
  .word VFPU_VPFXS(0x0C)
  .word VFPU_VPFXT(0x20000)
  END_CASE

  /* swizzles beyond the size, dot and scale prefixes */
  CASE
  .word VFPU_VPFXS(0x2000C)
  .word VFPU_VADD(SZ_P, VC(4,0,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_VPFXS(0x080E4)
  .word VFPU_VDOT(SZ_T, VS(4,1,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_VPFXT(0x4A0E4)
  .word VFPU_VSCL(SZ_Q, VC(5,0,0), VC(0,0,0), VC(1,2,0))
  END_CASE

  /* vmmul */
  CASE
  .word VFPU_VMMUL(SZ_Q, VM(4), VM(0), VM(1))
  .word VFPU_VMMUL(SZ_T, VE(5), VM(1), VE(0))
  .word VFPU_VMMUL(SZ_P, VM(6), VE(0), VM(1))
  END_CASE

  /* vtfm4, vtfm3 with prefixes, vtfm2 */
  CASE
  .word VFPU_VTFM4(VC(7,0,0), VM(0), VC(1,0,0))
  .word VFPU_VPFXS(0x01E4)
  .word VFPU_VPFXT(0x200E4)
  .word VFPU_VPFXD(0x001)
  .word VFPU_VTFM3(VC(7,1,0), VM(1), VC(0,3,0))
  .word VFPU_VTFM2(VC(7,2,0), VE(0), VC(1,0,2))
  END_CASE

  /* vfad, vavg, vhdp, vocp */
  CASE
  .word VFPU_VFAD(SZ_Q, VS(4,0,0), VC(0,0,0))
  .word VFPU_VAVG(SZ_T, VS(4,0,1), VC(0,1,0))
  .word VFPU_VHDP(SZ_Q, VS(4,0,2), VC(0,0,0), VC(1,0,0))
  .word VFPU_VOCP(SZ_S1, VS(4,0,3), VS(2,0,0))
  .word VFPU_VOCP(SZ_Q, VC(4,1,0), VC(0,0,0))
  END_CASE

  /* vmin, vmax, vscmp, vsge, vslt */
  CASE
  .word VFPU_VMIN(SZ_Q, VC(4,0,0), VC(0,0,0), VC(2,0,0))
  .word VFPU_VMAX(SZ_Q, VC(4,1,0), VC(0,0,0), VC(2,0,0))
  .word VFPU_VMIN(SZ_S1, VS(4,2,0), VS(1,2,0), VS(0,1,0))
  .word VFPU_VSCMP(SZ_Q, VC(5,0,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_VSGE(SZ_P, VC(5,1,0), VC(0,2,0), VC(2,2,0))
  .word VFPU_VSLT(SZ_S1, VS(5,2,0), VS(2,0,0), VS(0,0,0))
  END_CASE

  /* vsrt1, vsrt3, vsgn */
  CASE
  .word VFPU_VSRT1(SZ_Q, VC(4,0,0), VC(0,0,0))
  .word VFPU_VSRT3(SZ_Q, VC(4,1,0), VC(1,1,0))
  .word VFPU_VSGN(SZ_Q, VC(4,2,0), VC(2,1,0))
  .word VFPU_VSGN(SZ_P, VC(4,3,0), VC(0,1,0))
  END_CASE

  /* vcrsp.t, vqmul.q, vcrsp.t with a mask */
  CASE
  .word VFPU_VCRSP_T(VC(4,0,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_VQMUL_Q(VC(4,1,0), VC(0,0,0), VC(1,0,0))
  .word VFPU_VPFXD(0x100)
  .word VFPU_VCRSP_T(VC(4,2,0), VC(0,1,0), VC(1,1,0))
  END_CASE

  /* vmidt, vmzero, vmone, vmmov */
  CASE
  .word VFPU_VMIDT(SZ_Q, VM(4))
  .word VFPU_VMZERO(SZ_T, VM(5))
  .word VFPU_VMONE(SZ_P, VM(6))
  .word VFPU_VPFXS(0x100E4)
  .word VFPU_VMMOV(SZ_T, VM(7), VE(0))
  END_CASE

  /* vi2uc, vi2s, vi2c, vi2us, vuc2i, vs2i, vus2i, vc2i */
  CASE
  .word VFPU_VI2UC(SZ_Q, VS(4,0,0), VC(3,0,0))
  .word VFPU_VI2S(SZ_Q, VC(4,1,0), VC(3,1,0))
  .word VFPU_VI2C(SZ_Q, VS(4,2,0), VC(3,2,0))
  .word VFPU_VI2US(SZ_P, VS(4,2,1), VC(3,3,0))
  .word VFPU_VUC2I(SZ_S1, VC(5,0,0), VS(3,2,1))
  .word VFPU_VS2I(SZ_P, VC(5,1,0), VC(3,3,0))
  .word VFPU_VUS2I(SZ_S1, VC(5,2,0), VS(3,2,0))
  .word VFPU_VC2I(SZ_S1, VC(5,3,0), VS(3,1,1))
  END_CASE

  /* mtv, mfv, lv.s, sv.s, sv.q and lv.q through the scratch area */
  CASE
  li $t0, 0x12345678
  .word VFPU_MTV(8, VS(4,2,1))
  .word VFPU_MFV(9, VS(0,1,2))
  .word VFPU_MTV(9, VS(5,0,0))
  .word VFPU_LV_S(VS(6,1,3), S1, 20)
  .word VFPU_SV_S(VS(0,0,1), S1, 516)
  .word VFPU_LV_S(VS(6,2,0), S1, 516)
  .word VFPU_SV_Q(VR(1,2,0), S1, 528)
  .word VFPU_LV_Q(VC(7,3,0), S1, 528)
  END_CASE

  /* lvl.q, lvr.q, svl.q, svr.q */
  CASE
  .word VFPU_LVL_Q(VC(4,0,0), S1, 8)
  .word VFPU_LVR_Q(VC(4,1,0), S1, 8)
  .word VFPU_LVL_Q(VC(4,2,0), S1, 16)
  .word VFPU_LVR_Q(VC(4,3,0), S1, 16)
  .word VFPU_SV_Q(VC(6,0,0), S1, 544)
  .word VFPU_SVL_Q(VC(0,0,0), S1, 548)
  .word VFPU_SVR_Q(VC(1,0,0), S1, 556)
  .word VFPU_LV_Q(VC(5,0,0), S1, 544)
  END_CASE

  lui $t0, 0x600D
  ori $t0, $t0, 0xCA5E
  sw $t0, 0($s0)
  move $ra, $s2
  jr $ra
  move $v0, $zero
  .size main, . - main

/* All 128 registers from the input block, identity prefixes. */
  .type init, @function
init:
  .irp m,0,1,2,3,4,5,6,7
  .irp c,0,1,2,3
  .word VFPU_LV_Q(VC(\m,\c,0), S1, (\m * 4 + \c) * 16)
  .endr
  .endr
  .word VFPU_VPFXS(0xE4)
  .word VFPU_VPFXT(0xE4)
  jr $ra
  .word VFPU_VPFXD(0)
  .size init, . - init

/* All 128 registers and the four control words to the result block. */
  .type dump, @function
dump:
  .irp m,0,1,2,3,4,5,6,7
  .irp c,0,1,2,3
  .word VFPU_SV_Q(VC(\m,\c,0), S0, (\m * 4 + \c) * 16)
  .endr
  .endr
  .irp n,0,1,2,3
  .word VFPU_MFVC(8, \n)
  sw $t0, (512 + \n * 4)($s0)
  .endr
  jr $ra
  addiu $s0, $s0, 528
  .size dump, . - dump
