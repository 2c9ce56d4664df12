#pragma once

// GE emulation: the list queue, the display-list interpreter, the draw path
// and the software rasterizer.
//
// - ge_state.h: the register and matrix state and the generation counters.
// - display_list.h: one list record and the interpreter (run_ge_list), the
//   matrix uploads, the image transfer and the list context save area.
// - list_queue.h: the sceGe_user handlers, the list and callback tables and
//   the hand-over of list callbacks to guest threads.
// - draw_hooks.h: where PRIM and BBOX go; ge_draw_stats.h: one draw's record.
// - replacement_counters.h: replacement-texture counters for the exit report.
//
// Depends on hle/ and runtime/. Main thread only unless noted.

#include "ge/display_list.h"
#include "ge/draw_hooks.h"
#include "ge/ge_draw_stats.h"
#include "ge/ge_state.h"
#include "ge/list_queue.h"
#include "ge/replacement_counters.h"
