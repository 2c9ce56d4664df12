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
// - draw_command.h: the PRIM command, its counters and the road choice;
//   cpu_transform.h: the CPU-transform road and its raster state;
//   draw_vertices.h: its transform of a draw's vertices (serial or pooled);
//   bounding_box.h: the BBOX test.
// - texture_level.h: texture levels, texel reads and whole-level decoding.
// - texture_source.h: a level's replacement texture.
// - replacement_counters.h: replacement-texture counters for the exit report.
//
// Depends on gpu/, hle/, overrides/ and runtime/. Main thread only unless
// noted.

#include "ge/display_list.h"
#include "ge/draw_hooks.h"
#include "ge/ge_draw_stats.h"
#include "ge/ge_state.h"
#include "ge/list_queue.h"
#include "ge/replacement_counters.h"
