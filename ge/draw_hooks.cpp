/*
 * Holds the process's replaceable draw and bounding-box functions, preset to the real ones.
 */
#include "ge/draw_hooks.h"

#include "ge/bounding_box.h"
#include "ge/draw_command.h"

namespace tervalo {

GeDrawHooks::GeDrawHooks() : draw(&draw_primitive), bounding_box(&test_bounding_box) {}

GeDrawHooks& ge_draw_hooks() {
  static GeDrawHooks hooks;
  return hooks;
}

}  // namespace tervalo
