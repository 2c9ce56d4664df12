// VFPU instructions in translated code: every case of vfpu_cases.S is
// repeated on a host context with the semantics library (vfpu.h and the
// helpers), and the whole VFPU state the guest dumped after the case (128
// registers, the three prefix words, the condition code) must match bit for
// bit. A second test checks a few results against their definitions.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "e2e_vfpu_cases/program.h"
#include "guest/programs/e2e/vfpu_more.h"
#include "runtime/error.h"
#include "tests/e2e/guest_run.h"
#include "translated/vfpu.h"
#include "translated/vfpu_helpers.h"

namespace {

using tervalo::AllegrexContext;
using tervalo::VfpuRounding;

// Runs the translated guest program once per test and compares its register dumps with expected
// values. A table pairs each guest case with a host lambda that makes the matching library calls;
// position in the table links a case to its dump, so the order must stay that of the guest. The
// first test replays the table on one shared host object, reloading the registers before each case
// while condition bits and scratch memory carry over. The second test uses the table only for
// names and count, and checks chosen guest words against constants.
const e2e::GuestProgram kProgram{"vfpu_cases", E2E_GUEST_BUILD_DIR "/vfpu_cases/vfpu_cases.prx",
                                 e2e_vfpu_cases::register_program,
                                 e2e_vfpu_cases::kEntryPoint};

// The 128 input words take 512 bytes, so scratch begins at offset 512. The stores in the table all
// go to offset 512 or above, which keeps the inputs intact for the reload before the next case.
constexpr uint32_t kInputs = 0x09100000;  // a1: 128 input words, then scratch
// Layout of one dump: words 0 to 127 are registers, 128 to 130 the source, target and destination
// prefixes, 131 the condition code. One dump is 132 * 4 = 528 bytes.
constexpr uint32_t kDumpWords = 132;      // 128 registers, 4 control words
// Expected in the word directly after the last dump. Finding it there shows that guest and table
// agree on the number of cases.
constexpr uint32_t kDone = 0x600DCA5E;

// Register numbers as the guest names them.
#define VS VFPU_S
#define VC VFPU_C
#define VR VFPU_R
#define VM VFPU_M
#define VE VFPU_E

// Input word k goes to register element k. Columns of matrices 0 and 1 hold
// ordinary values, matrix 2 special ones, matrix 3 integer patterns, the
// rest a ramp.
std::array<uint32_t, 128> inputs() {
  const auto f = [](float x) { return tervalo::float_bits(x); };
  // Element k is register 16 * matrix + 4 * column + row, so each source line here is one column.
  // Special values and integers are given as raw words because they must arrive with exactly these
  // bits.
  const std::array<uint32_t, 64> first = {
      f(1.5f),  f(-2.25f), f(3.0f),  f(0.5f),    // C000
      f(-0.0f), f(4.0f),   f(-1.0f), f(0.75f),   // C010
      f(0.25f), f(0.0f),   f(-0.5f), f(1.0f),    // C020
      f(100.0f), f(-0.125f), f(6.0f), f(1.0f),   // C030
      f(2.0f),  f(-2.25f), f(1.0f),  f(8.0f),    // C100
      f(2.5f),  f(3.5f),   f(-2.5f), f(-1.5f),   // C110
      f(0.0f),  f(-0.0f),  f(5.0f),  f(-7.0f),   // C120
      f(0.1f),  f(0.2f),   f(0.3f),  f(0.4f),    // C130
      0x7FC00000, f(-4.0f), 0x7F800000, 0x80000000,        // C200: NaN, -4, +inf, -0
      0x00000000, 0xFF800000, 0xFFC00001, 0x000116C2,      // C210: 0, -inf, -NaN, subnormal
      f(2.5f),  f(3.5f),   f(-2.5f), f(2147483648.0f),     // C220
      f(-1.5f), f(0.5f),   f(-0.75f), f(16777216.0f),      // C230
      0x7F800000, 0xFFFFFFFB, 0x00800000, 0x00000000,      // C300
      16384,      0x12345678, 0x80000000, 200,             // C310
      0x89ABCDEF, 0x000000FF, 0xFFFFFFFF, 0x7FFFFFFF,      // C320
      0x0000FFFF, 0x00010000, 0xFFFF8000, 3,               // C330
  };
  std::array<uint32_t, 128> words{};
  for (uint32_t k = 0; k < 128; ++k) {
    // The cast to int comes before the subtraction because k - 100 would wrap in unsigned
    // arithmetic for k below 100. Element 64 becomes -36 * 0.375 = -13.5 and element 100 becomes
    // 0. The multiples of 0.375 are exact in a float, and matrices 4 to 7, where most results go,
    // thus start with known values that reveal an unwanted write.
    words[k] = k < 64 ? first[k] : f(static_cast<float>(static_cast<int>(k) - 100) * 0.375f);
  }
  return words;
}

// The host side: a context and a guest memory holding the same inputs, so
// that loads and stores can run through the same functions.
struct Host {
  Host() {
    const std::array<uint32_t, 128> words = inputs();
    for (uint32_t k = 0; k < 128; ++k) runtime.memory.write32(kInputs + 4 * k, words[k]);
  }
  // What init in the guest does.
  void init() {
    // Reloads from guest memory rather than from the array, so the input words must still be
    // unchanged when the next case starts.
    for (uint32_t k = 0; k < 128; ++k) c.vfpu[k] = tervalo::bits_float(runtime.memory.read32(kInputs + 4 * k));
    // Only registers and prefixes are set up again here. The compare cases rely on condition bits
    // left by the case before: the two-lane compare expects bit 3 still set by the four-lane one.
    tervalo::vfpu_reset_prefixes(c);
  }
  std::vector<uint32_t> dump() const {
    std::vector<uint32_t> words;
    // Values are taken as bits, not compared as floats: a NaN would never equal itself, and 0.0
    // would equal -0.0 and hide a wrong sign.
    for (float x : c.vfpu) words.push_back(tervalo::float_bits(x));
    for (uint32_t k = 0; k < 4; ++k) words.push_back(c.vfpu_control[k]);
    return words;
  }
  // Bits 0 to 3 hold the lane results, bit 4 is set if any compared lane is true and bit 5 if all
  // are. A compare of fewer lanes leaves the bits of the other lanes alone.
  bool cc(uint32_t bit) const { return tervalo::vfpu_condition_bit(c, bit); }

  // Must stay the first member: members are initialised in declaration order, and the ones below
  // are taken from this object. The constructor body runs after all of them and can already write
  // memory.
  tervalo::Runtime runtime{0x2000000};
  AllegrexContext& c = runtime.cpu();
  tervalo::MemoryContext view = runtime.memory_view();
  tervalo::GuestMemory& memory = runtime.memory;
};

struct Case {
  // Also the key by which the spot checks find a case. It must be unique, since the search stops
  // at the first match, and a rename has to be made in the spot table too.
  const char* name;  // as in vfpu_cases.S
  std::function<void(Host&)> run;
};

// Every case of vfpu_cases.S, in its order.
std::vector<Case> cases() {
  using namespace tervalo;
  return {
      {"vadd.q", [](Host& h) { vfpu_vadd<4>(h.c, VC(4, 0, 0), VC(0, 0, 0), VC(1, 0, 0)); }},
      {"vsub.t of rows and columns",
       [](Host& h) { vfpu_vsub<3>(h.c, VR(5, 1, 1), VC(0, 2, 0), VR(1, 0, 0)); }},
      {"vmul.p, vdiv.s",
       [](Host& h) {
         // The products are -1.0 * 0.0 and 0.75 * -0.0, both -0.0, so the sign of zero is part of
         // the result. The two divisions below divide -2.25 by +0.0.
         vfpu_vmul<2>(h.c, VC(6, 0, 2), VC(0, 1, 2), VC(1, 2, 0));
         vfpu_vdiv<1>(h.c, VS(7, 3, 3), VS(0, 0, 1), VS(2, 1, 0));
         vfpu_vdiv<1>(h.c, VS(7, 2, 3), VS(0, 0, 1), VS(1, 2, 0));
       }},
      {"vdot.q, vdot.t, vscl.q",
       [](Host& h) {
         vfpu_vdot<4>(h.c, VS(4, 0, 0), VC(0, 0, 0), VC(1, 0, 0));
         vfpu_vdot<3>(h.c, VS(4, 0, 1), VC(0, 1, 1), VR(1, 3, 0));
         vfpu_vscl<4>(h.c, VC(5, 0, 0), VC(0, 0, 0), VC(1, 1, 0));
       }},
      {"vmov, vabs, vneg, vsqrt of special values",
       [](Host& h) {
         vfpu_vmov<4>(h.c, VC(4, 0, 0), VC(2, 0, 0));
         vfpu_vabs<4>(h.c, VC(4, 1, 0), VC(2, 1, 0));
         vfpu_vneg<4>(h.c, VC(4, 2, 0), VC(2, 0, 0));
         vfpu_vsqrt<4>(h.c, VC(4, 3, 0), VC(2, 0, 0));
       }},
      {"vrcp, vrsq, vsin, vcos, vasin",
       [](Host& h) {
         vfpu_vrcp<4>(h.c, VC(5, 0, 0), VC(2, 1, 0));
         vfpu_vrsq<4>(h.c, VC(5, 1, 0), VC(0, 2, 0));
         vfpu_vsin<4>(h.c, VC(5, 2, 0), VC(0, 0, 0));
         vfpu_vcos<4>(h.c, VC(5, 3, 0), VC(0, 1, 0));
         vfpu_vasin<4>(h.c, VC(6, 0, 0), VC(0, 2, 0));
       }},
      {"vzero, vone, vidt, vcst, viim, vfim",
       [](Host& h) {
         vfpu_vzero<3>(h.c, VC(4, 0, 1));
         vfpu_vone<2>(h.c, VC(4, 1, 0));
         vfpu_vidt<4>(h.c, VC(4, 2, 0));
         vfpu_vidt<4>(h.c, VR(5, 1, 0));
         vfpu_vidt<2>(h.c, VC(4, 3, 2));
         vfpu_vcst<4>(h.c, VC(6, 0, 0), 8);
         vfpu_vcst<1>(h.c, VS(6, 1, 0), 1);
         vfpu_viim(h.c, VS(6, 1, 1), -5);
         // The immediate is a half-precision float: 0x3C00 is 1.0 and 0x7C01 is a NaN.
         vfpu_vfim(h.c, VS(6, 1, 2), 0x3C00);
         vfpu_vfim(h.c, VS(6, 1, 3), 0x7C01);
       }},
      {"vf2in, vf2iz, vf2iu, vf2id, vi2f",
       [](Host& h) {
         // The input is 2.5, 3.5, -2.5 and 2147483648.0. Ties go to the even integer, giving 2, 4
         // and -2, and the last value, one above the largest signed integer, saturates to
         // 0x7FFFFFFF.
         vfpu_vf2in<4>(h.c, VC(4, 0, 0), VC(2, 2, 0), 0);
         vfpu_vf2in<4>(h.c, VC(4, 1, 0), VC(2, 0, 0), 0);
         vfpu_vf2iz<4>(h.c, VC(4, 2, 0), VC(2, 3, 0), 0);
         vfpu_vf2i<4>(h.c, VC(4, 3, 0), VC(1, 1, 0), 1, VfpuRounding::kUp);
         vfpu_vf2i<4>(h.c, VC(5, 0, 0), VC(1, 1, 0), 1, VfpuRounding::kDown);
         // The last argument is a power-of-two scale: the first lane holds 16384, and 16384 / 2^14
         // = 1.0.
         vfpu_vi2f<4>(h.c, VC(5, 1, 0), VC(3, 1, 0), 14);
         vfpu_vi2f<4>(h.c, VC(5, 2, 0), VC(3, 0, 0), 0);
       }},
      {"vcmp.q lt", [](Host& h) { vfpu_vcmp<4>(h.c, kVfpuLt, VC(0, 0, 0), VC(1, 0, 0)); }},
      {"vcmp.p ez", [](Host& h) { vfpu_vcmp<2>(h.c, kVfpuEz, VC(0, 2, 0), VC(0, 2, 0)); }},
      {"vcmp.s nz of a NaN", [](Host& h) { vfpu_vcmp<1>(h.c, kVfpuNz, VS(2, 0, 0), VS(2, 0, 0)); }},
      {"vcmp.s lt with a NaN", [](Host& h) { vfpu_vcmp<1>(h.c, kVfpuLt, VS(2, 0, 0), VS(0, 0, 0)); }},
      {"bvt and bvf",
       [](Host& h) {
         vfpu_vcmp<4>(h.c, kVfpuGt, VC(0, 0, 0), VC(1, 0, 0));
         // The guest branches over the instruction when its condition holds, so the host condition
         // is the inverse of the branch. Here bit 4 is set because lane 2 compares greater, and
         // the vadd is skipped.
         if (!h.cc(4)) vfpu_vadd<4>(h.c, VC(4, 0, 0), VC(0, 0, 0), VC(1, 0, 0));
         if (h.cc(5)) vfpu_vsub<4>(h.c, VC(4, 1, 0), VC(0, 0, 0), VC(1, 0, 0));
         if (!h.cc(3)) vfpu_vmul<4>(h.c, VC(4, 2, 0), VC(0, 0, 0), VC(1, 0, 0));
       }},
      {"bvtl and bvfl",
       [](Host& h) {
         vfpu_vcmp<1>(h.c, kVfpuEq, VS(0, 0, 0), VS(0, 0, 0));
         // In a branch-likely the delay slot runs only if the branch is taken. The vadd stands for
         // that slot and the vsub for the fall-through path, so exactly one of them runs; the same
         // holds for the vmul and vdiv pair below.
         if (h.cc(0)) {
           vfpu_vadd<4>(h.c, VC(4, 0, 0), VC(0, 0, 0), VC(1, 0, 0));
         } else {
           vfpu_vsub<4>(h.c, VC(4, 1, 0), VC(0, 0, 0), VC(1, 0, 0));
         }
         if (!h.cc(0)) {
           vfpu_vmul<4>(h.c, VC(4, 2, 0), VC(0, 0, 0), VC(1, 0, 0));
         } else {
           vfpu_vdiv<4>(h.c, VC(4, 3, 0), VC(0, 0, 0), VC(1, 0, 0));
         }
       }},
      {"source and target prefixes: swizzle, absolute, negate, constants",
       [](Host& h) {
         // The low byte picks a source element per lane, two bits each: 0x1B reads the source in
         // reverse. The bits above make lane 2 absolute and lane 1 negative, so (1.5, -2.25, 3,
         // 0.5) enters the vadd as (0.5, -3, 2.25, 1.5). Both prefixes must be set before the
         // vadd, which consumes them.
         vfpu_vpfxs(h.c, VFPU_VPFXS(0x2041B));
         vfpu_vpfxt(h.c, VFPU_VPFXT(0x4D845));
         vfpu_vadd<4>(h.c, VC(4, 0, 0), VC(0, 0, 0), VC(1, 0, 0));
       }},
      {"destination prefix: saturation and mask",
       [](Host& h) {
         // Two bits per lane select saturation and bits 8 to 11 mask lanes. 0x44D clamps lanes 0
         // and 3 to 0..1, clamps lane 1 to -1..1 and masks lane 2. Lane 1 is -4 + -2.25 = -6.25
         // and becomes -1; lane 2 keeps the old register value.
         vfpu_vpfxd(h.c, VFPU_VPFXD(0x44D));
         vfpu_vadd<4>(h.c, VC(4, 0, 0), VC(2, 0, 0), VC(0, 0, 0));
         vfpu_vpfxd(h.c, VFPU_VPFXD(0x0F));
         vfpu_vmov<4>(h.c, VC(4, 1, 0), VC(2, 2, 0));
       }},
      {"every lane masked",
       [](Host& h) {
         vfpu_vpfxs(h.c, VFPU_VPFXS(0x1B));
         // Masks all four lanes, so the vmov writes nothing and C000 keeps its inputs. The source
         // prefix must still be consumed: the dump has to show it back at 0xE4, the identity
         // swizzle.
         vfpu_vpfxd(h.c, VFPU_VPFXD(0xF00));
         vfpu_vmov<4>(h.c, VC(0, 0, 0), VC(1, 0, 0));
       }},
      {"a prefix survives loads, stores and transfers",
       [](Host& h) {
         vfpu_vpfxs(h.c, VFPU_VPFXS(0xF00E4));
         vfpu_mtv(h.c, VS(4, 0, 0), 0x3FC00000);
         vfpu_lv_q(h.c, h.view, VC(4, 1, 0), kInputs + 32);
         vfpu_sv_q(h.c, h.view, VC(4, 1, 0), kInputs + 512);
         // The first instruction here that may consume the source prefix. 0xF00E4 keeps the lane
         // order and negates all four lanes, so if the transfer, load or store above had used it
         // up, C500 would be a plain copy of C410.
         vfpu_vmov<4>(h.c, VC(5, 0, 0), VC(4, 1, 0));
       }},
      {"prefix words stay as stored until an instruction consumes them",
       [](Host& h) {
         // Nothing after these two calls uses the prefixes, so the dump shows the stored words
         // themselves, 0x0C and 0x20000, instead of the reset values.
         vfpu_vpfxs(h.c, VFPU_VPFXS(0x0C));
         vfpu_vpfxt(h.c, VFPU_VPFXT(0x20000));
       }},
      {"swizzles beyond the size, dot and scale prefixes",
       [](Host& h) {
         // Lane 1 of this two-lane vadd selects source element 3, which lies outside the operand.
         vfpu_vpfxs(h.c, VFPU_VPFXS(0x2000C));
         vfpu_vadd<2>(h.c, VC(4, 0, 0), VC(0, 0, 0), VC(1, 0, 0));
         vfpu_vpfxs(h.c, VFPU_VPFXS(0x080E4));
         vfpu_vdot<3>(h.c, VS(4, 1, 0), VC(0, 0, 0), VC(1, 0, 0));
         vfpu_vpfxt(h.c, VFPU_VPFXT(0x4A0E4));
         vfpu_vscl<4>(h.c, VC(5, 0, 0), VC(0, 0, 0), VC(1, 2, 0));
       }},
      {"vmmul",
       [](Host& h) {
         vfpu_vmmul<4>(h.c, VM(4), VM(0), VM(1));
         vfpu_vmmul<3>(h.c, VE(5), VM(1), VE(0));
         vfpu_vmmul<2>(h.c, VM(6), VE(0), VM(1));
       }},
      {"vtfm4, vtfm3 with prefixes, vtfm2",
       [](Host& h) {
         vfpu_vtfm<4>(h.c, VC(7, 0, 0), VM(0), VC(1, 0, 0));
         vfpu_vpfxs(h.c, VFPU_VPFXS(0x01E4));
         vfpu_vpfxt(h.c, VFPU_VPFXT(0x200E4));
         vfpu_vpfxd(h.c, VFPU_VPFXD(0x001));
         vfpu_vtfm<3>(h.c, VC(7, 1, 0), VM(1), VC(0, 3, 0));
         vfpu_vtfm<2>(h.c, VC(7, 2, 0), VE(0), VC(1, 0, 2));
       }},
      {"vfad, vavg, vhdp, vocp",
       [](Host& h) {
         // The last argument chooses between the sum (vfad) and the average (vavg). The sum here
         // is 1.5 - 2.25 + 3 + 0.5 = 2.75.
         vfpu_sum_lanes(h.c, VS(4, 0, 0), VC(0, 0, 0), 4, false);
         vfpu_sum_lanes(h.c, VS(4, 0, 1), VC(0, 1, 0), 3, true);
         vfpu_homogeneous_dot(h.c, VS(4, 0, 2), VC(0, 0, 0), VC(1, 0, 0), 4);
         vfpu_one_complement(h.c, VS(4, 0, 3), VS(2, 0, 0), 1);
         // Each lane becomes 1 - x, so (1.5, -2.25, 3, 0.5) gives (-0.5, 3.25, -2, 0.5).
         vfpu_one_complement(h.c, VC(4, 1, 0), VC(0, 0, 0), 4);
       }},
      {"vmin, vmax, vscmp, vsge, vslt",
       [](Host& h) {
         // The final flag is false for the minimum and true for the maximum. The second operand
         // brings in a NaN, an infinity and -0.0, and the single-lane call below compares 0.0 with
         // -0.0, where only the bits tell which operand was chosen.
         vfpu_min_max(h.c, VC(4, 0, 0), VC(0, 0, 0), VC(2, 0, 0), 4, false);
         vfpu_min_max(h.c, VC(4, 1, 0), VC(0, 0, 0), VC(2, 0, 0), 4, true);
         vfpu_min_max(h.c, VS(4, 2, 0), VS(1, 2, 0), VS(0, 1, 0), 1, false);
         // The last argument selects the operation: 5 is vscmp, 6 is vsge and 7 is vslt.
         vfpu_compare_select(h.c, VC(5, 0, 0), VC(0, 0, 0), VC(1, 0, 0), 4, 5);
         vfpu_compare_select(h.c, VC(5, 1, 0), VC(0, 2, 0), VC(2, 2, 0), 2, 6);
         vfpu_compare_select(h.c, VS(5, 2, 0), VS(2, 0, 0), VS(0, 0, 0), 1, 7);
       }},
      {"vsrt1, vsrt3, vsgn",
       [](Host& h) {
         // The last argument selects the operation: 0 is vsrt1, 8 is vsrt3 and 10 is vsgn.
         vfpu_sort_sign(h.c, VC(4, 0, 0), VC(0, 0, 0), 4, 0);
         vfpu_sort_sign(h.c, VC(4, 1, 0), VC(1, 1, 0), 4, 8);
         vfpu_sort_sign(h.c, VC(4, 2, 0), VC(2, 1, 0), 4, 10);
         vfpu_sort_sign(h.c, VC(4, 3, 0), VC(0, 1, 0), 2, 10);
       }},
      {"vcrsp.t, vqmul.q, vcrsp.t with a mask",
       [](Host& h) {
         // The size also selects the operation: 3 gives the cross product vcrsp.t, 4 the
         // quaternion product vqmul.q.
         vfpu_cross_product(h.c, VC(4, 0, 0), VC(0, 0, 0), VC(1, 0, 0), 3);
         vfpu_cross_product(h.c, VC(4, 1, 0), VC(0, 0, 0), VC(1, 0, 0), 4);
         // Masks lane 0, so S420 has to keep its ramp value, (72 - 100) * 0.375 = -10.5, while the
         // other two lanes receive the product.
         vfpu_vpfxd(h.c, VFPU_VPFXD(0x100));
         vfpu_cross_product(h.c, VC(4, 2, 0), VC(0, 1, 0), VC(1, 1, 0), 3);
       }},
      {"vmidt, vmzero, vmone, vmmov",
       [](Host& h) {
         // The last argument selects the fill: 3 is the identity, 6 zero and 7 one.
         vfpu_matrix_fill(h.c, VM(4), 4, 3);
         vfpu_matrix_fill(h.c, VM(5), 3, 6);
         vfpu_matrix_fill(h.c, VM(6), 2, 7);
         vfpu_vpfxs(h.c, VFPU_VPFXS(0x100E4));
         vfpu_matrix_move(h.c, VM(7), VE(0), 3);
       }},
      {"vi2uc, vi2s, vi2c, vi2us, vuc2i, vs2i, vus2i, vc2i",
       [](Host& h) {
         // Packs four integers into one word, lane 0 in the lowest byte. Negative lanes become 0
         // and the others are shifted right by 23: 0x7F800000 gives 0xFF, 0xFFFFFFFB gives 0,
         // 0x00800000 gives 1 and 0 stays 0, which makes 0x000100FF.
         vfpu_pack_int(h.c, VS(4, 0, 0), VC(3, 0, 0), 4, 28);
         vfpu_pack_int(h.c, VC(4, 1, 0), VC(3, 1, 0), 4, 31);
         vfpu_pack_int(h.c, VS(4, 2, 0), VC(3, 2, 0), 4, 29);
         vfpu_pack_int(h.c, VS(4, 2, 1), VC(3, 3, 0), 2, 30);
         vfpu_unpack_int(h.c, VC(5, 0, 0), VS(3, 2, 1), 1, 0);
         vfpu_unpack_int(h.c, VC(5, 1, 0), VC(3, 3, 0), 2, 3);
         vfpu_unpack_int(h.c, VC(5, 2, 0), VS(3, 2, 0), 1, 2);
         vfpu_unpack_int(h.c, VC(5, 3, 0), VS(3, 1, 1), 1, 1);
       }},
      {"mtv, mfv, lv.s, sv.s, sv.q and lv.q through the scratch area",
       [](Host& h) {
         vfpu_mtv(h.c, VS(4, 2, 1), 0x12345678);
         const uint32_t t1 = vfpu_mfv(h.c, VS(0, 1, 2));
         vfpu_mtv(h.c, VS(5, 0, 0), t1);
         vfpu_lv_s(h.c, h.view, VS(6, 1, 3), kInputs + 20);
         vfpu_sv_s(h.c, h.view, VS(0, 0, 1), kInputs + 516);
         // The dump holds registers only, so a stored word becomes visible only by loading it
         // back. The same is done for the sv.q below.
         vfpu_lv_s(h.c, h.view, VS(6, 2, 0), kInputs + 516);
         vfpu_sv_q(h.c, h.view, VR(1, 2, 0), kInputs + 528);
         vfpu_lv_q(h.c, h.view, VC(7, 3, 0), kInputs + 528);
       }},
      {"lvl.q, lvr.q, svl.q, svr.q",
       [](Host& h) {
         // The first flag chooses the right-hand form (lvr, svr) over the left-hand one, the
         // second a store over a load. Each left and right pair of loads uses the same address but
         // its own target column, so what each form leaves untouched shows as ramp values.
         vfpu_partial_quad(h.memory, h.c, kInputs + 8, VC(4, 0, 0), false, false);
         vfpu_partial_quad(h.memory, h.c, kInputs + 8, VC(4, 1, 0), true, false);
         vfpu_partial_quad(h.memory, h.c, kInputs + 16, VC(4, 2, 0), false, false);
         vfpu_partial_quad(h.memory, h.c, kInputs + 16, VC(4, 3, 0), true, false);
         // Fills the scratch quad with known ramp values first, so that words the partial stores
         // leave alone are defined. Offsets 548 and 556 are the second and fourth words of this
         // quad, and the final lv.q brings the mixed result into the dump.
         vfpu_sv_q(h.c, h.view, VC(6, 0, 0), kInputs + 544);
         vfpu_partial_quad(h.memory, h.c, kInputs + 548, VC(0, 0, 0), false, true);
         vfpu_partial_quad(h.memory, h.c, kInputs + 556, VC(1, 0, 0), true, true);
         vfpu_lv_q(h.c, h.view, VC(5, 0, 0), kInputs + 544);
       }},
  };
}

// Runs the guest once; the dumps of all cases, in order.
std::vector<std::vector<uint32_t>> guest_dumps(size_t count) {
  e2e::GuestRun run(kProgram);
  const std::array<uint32_t, 128> words = inputs();
  for (uint32_t k = 0; k < 128; ++k) run.runtime().memory.write32(kInputs + 4 * k, words[k]);
  // The guest takes the address of its inputs from a1, so register and memory must both be set
  // before the run.
  run.cpu().gpr[tervalo::kA1] = kInputs;
  EXPECT_EQ(e2e::kGuestReturned, run.run());
  std::vector<std::vector<uint32_t>> dumps;
  for (size_t k = 0; k < count; ++k) {
    // Dumps lie back to back: case 0 starts at the result block, case 1 528 bytes later.
    dumps.push_back(run.words(e2e::kResultBlock + static_cast<uint32_t>(4 * kDumpWords * k), kDumpWords));
  }
  const uint32_t end = e2e::kResultBlock + static_cast<uint32_t>(4 * kDumpWords * count);
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // After a failure the dumps are still returned and compared.
  EXPECT_EQ(tervalo::format_hex32(kDone), tervalo::format_hex32(run.words(end, 1)[0]))
      << "the guest ran a different number of cases";
  return dumps;
}

std::string element_name(uint32_t k) {
  if (k >= 128) {
    static constexpr const char* kControl[] = {"source prefix", "target prefix",
                                               "destination prefix", "condition code"};
    return kControl[k - 128];
  }
  // Matrix, column and row digits: 77 gives 77 / 16 = 4, 77 / 4 % 4 = 3 and 77 % 4 = 1, hence
  // S431.
  return "S" + std::to_string(k / 16) + std::to_string(k / 4 % 4) + std::to_string(k % 4);
}

TEST(VfpuCases, EveryCaseMatchesTheSemanticsLibrary) {
  const std::vector<Case> all = cases();
  const std::vector<std::vector<uint32_t>> dumps = guest_dumps(all.size());
  // One host serves all cases, since condition bits and scratch memory carry over in the guest's
  // single run as well. Running a case alone or out of order could change its expected dump.
  Host host;
  for (size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE(all[k].name);
    host.init();
    all[k].run(host);
    const std::vector<uint32_t> expected = host.dump();
    std::string differences;
    for (uint32_t e = 0; e < kDumpWords; ++e) {
      if (expected[e] == dumps[k][e]) continue;
      differences += element_name(e) + ": expected " + tervalo::format_hex32(expected[e]) + ", got " +
                     tervalo::format_hex32(dumps[k][e]) + "\n";
    }
    // All differing elements are gathered first, so a failing case reports them in one message and
    // the loop goes on to the next case.
    EXPECT_EQ("", differences);
  }
}

// Results fixed by the definitions of the instructions, not by the library.
TEST(VfpuCases, SpotValuesFollowTheirDefinitions) {
  const std::vector<Case> all = cases();
  const std::vector<std::vector<uint32_t>> dumps = guest_dumps(all.size());
  const auto index_of = [&](const char* name) {
    for (size_t k = 0; k < all.size(); ++k) {
      if (std::string(all[k].name) == name) return k;
    }
    // An unknown name fails the test but still yields a valid index, so the lookup in the dumps
    // stays in range. The fallback is written as size_t because both returns of the lambda must
    // have the same type.
    ADD_FAILURE() << name;
    return size_t{0};
  };
  const auto f = [](float x) { return tervalo::float_bits(x); };
  // The value a register of matrices 4 to 7 has before a case runs. A spot that expects it proves
  // that the instruction was skipped or its lane masked.
  const auto ramp = [&](uint32_t k) { return f(static_cast<float>(static_cast<int>(k) - 100) * 0.375f); };
  constexpr uint32_t kCc = 131;
  struct Spot {
    const char* name;
    uint32_t element;
    uint32_t expected;
  };
  const Spot spots[] = {
      {"vadd.q", 64, f(3.5f)}, {"vadd.q", 65, f(-4.5f)}, {"vadd.q", 66, f(4.0f)}, {"vadd.q", 67, f(8.5f)},
      {"vadd.q", 128, 0xE4},   {"vadd.q", 130, 0},
      // vf2in of 2.5, 3.5, -2.5, 2147483648.0; of a NaN
      {"vf2in, vf2iz, vf2iu, vf2id, vi2f", 64, 2}, {"vf2in, vf2iz, vf2iu, vf2id, vi2f", 65, 4},
      {"vf2in, vf2iz, vf2iu, vf2id, vi2f", 66, 0xFFFFFFFE},
      {"vf2in, vf2iz, vf2iu, vf2id, vi2f", 67, 0x7FFFFFFF},
      {"vf2in, vf2iz, vf2iu, vf2id, vi2f", 68, 0x7FFFFFFF},
      {"vf2in, vf2iz, vf2iu, vf2id, vi2f", 72, 0xFFFFFFFF},  // vf2iz -1.5
      {"vf2in, vf2iz, vf2iu, vf2id, vi2f", 84, f(1.0f)},     // vi2f 16384 with scale 14
      // vsqrt of -4.0: a NaN without sign
      {"vmov, vabs, vneg, vsqrt of special values", 77, 0x7FC00000},
      // vcmp.q lt of (1.5, -2.25, 3, 0.5) and (2, -2.25, 1, 8): lanes 0 and 3, any
      {"vcmp.q lt", kCc, 0x19},
      // vcmp.p ez of (0.25, 0.0): lane 1 and any; lanes 2 and 3 as before
      {"vcmp.p ez", kCc, 0x1A},
      // vcmp.s nz of a NaN: lane 0, any, all
      {"vcmp.s nz of a NaN", kCc, 0x3B},
      // then lt with a NaN clears lane 0, any and all
      {"vcmp.s lt with a NaN", kCc, 0x0A},
      // gt: only lane 2; bvt 4 skips the vadd, bvf 5 skips the vsub, bvt 3 runs the vmul
      {"bvt and bvf", 64, ramp(64)},
      {"bvt and bvf", 68, ramp(68)},
      {"bvt and bvf", 72, f(3.0f)},
      // equal: bvtl runs its slot (vadd), bvfl skips its slot (vmul) and the vdiv runs
      {"bvtl and bvfl", 64, f(3.5f)}, {"bvtl and bvfl", 76, f(0.75f)},
      {"bvtl and bvfl", 68, ramp(68)},
      {"bvtl and bvfl", 72, ramp(72)},
      // saturation 1 of a NaN gives 0, saturation 3 of -4 + -2.25 gives -1, lane 2 masked
      {"destination prefix: saturation and mask", 64, f(0.0f)},
      {"destination prefix: saturation and mask", 65, f(-1.0f)},
      {"destination prefix: saturation and mask", 66, ramp(66)},
      {"destination prefix: saturation and mask", 67, f(0.5f)},
      {"every lane masked", 0, f(1.5f)},
      {"every lane masked", 128, 0xE4},
      {"prefix words stay as stored until an instruction consumes them", 128, 0x0C},
      {"prefix words stay as stored until an instruction consumes them", 129, 0x20000},
      {"vi2uc, vi2s, vi2c, vi2us, vuc2i, vs2i, vus2i, vc2i", 64, 0x000100FF},
      {"vi2uc, vi2s, vi2c, vi2us, vuc2i, vs2i, vus2i, vc2i", 80, 0x7FFFFFFF},
      {"vi2uc, vi2s, vi2c, vi2us, vuc2i, vs2i, vus2i, vc2i", 81, 0},
  };
  for (const Spot& spot : spots) {
    SCOPED_TRACE(std::string(spot.name) + " " + element_name(spot.element));
    // Only the guest's dump is read here, never the host's, so an error shared by the translated
    // code and the library can still be caught.
    EXPECT_EQ(tervalo::format_hex32(spot.expected),
              tervalo::format_hex32(dumps[index_of(spot.name)][spot.element]));
  }
}

}  // namespace
