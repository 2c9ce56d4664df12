// The accessor branches of lv.q, sv.q, lv.s and sv.s in the units, out of
// line: a unit keeps only the RAM path of each inline (vfpu.h).

#include "translated/vfpu.h"

namespace tervalo {

void vfpu_lv_q_slow(AllegrexContext& context, const MemoryContext& view, uint32_t reg,
                    uint32_t address) {
  vfpu_lv_q(context, view, reg, address);
}

void vfpu_sv_q_slow(const AllegrexContext& context, const MemoryContext& view, uint32_t reg,
                    uint32_t address) {
  vfpu_sv_q(context, view, reg, address);
}

void vfpu_lv_s_slow(AllegrexContext& context, const MemoryContext& view, uint32_t reg,
                    uint32_t address) {
  vfpu_lv_s(context, view, reg, address);
}

void vfpu_sv_s_slow(const AllegrexContext& context, const MemoryContext& view, uint32_t reg,
                    uint32_t address) {
  vfpu_sv_s(context, view, reg, address);
}

}  // namespace tervalo
