#include "ge/draw_hooks.h"

namespace tervalo {

GeDrawHooks::GeDrawHooks() {
  draw = [](Runtime&, const GeRegisters&, const GeMatrixState&, uint32_t, uint32_t, uint32_t,
            GeDrawStats&, std::string& error, uint32_t, uint64_t, uint64_t, uint64_t, bool,
            uint32_t) {
    error = "not built";
    return false;
  };
  bounding_box = [](Runtime&, const GeRegisters&, const GeMatrixState&, uint32_t, uint32_t,
                    uint32_t, GeBoundingBoxResult&, std::string& error) {
    error = "not built";
    return false;
  };
}

GeDrawHooks& ge_draw_hooks() {
  static GeDrawHooks hooks;
  return hooks;
}

}  // namespace tervalo
