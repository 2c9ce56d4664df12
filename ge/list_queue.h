#pragma once

// The guest-facing side of the GE: the sceGe_user handlers, the table of
// display lists and their ids, the callback table, and the hand-over of the
// callbacks a list run produces to the thread that enqueued the list. A list
// runs to its stall, finish or pause inside the enqueueing call (or the
// stall update that frees it), on the emulation thread; its callbacks start
// on the calling thread right after the call, before the caller's next
// instruction.
//
// Thread rule: main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ge/display_list.h"
#include "hle/handler_table.h"
#include "runtime/runtime.h"

namespace tervalo {

inline constexpr uint32_t kGeListIdBase = 0x35000000;  // + slot 0..63
inline constexpr uint32_t kGeListSlots = 64;

inline constexpr uint32_t kGeErrorBadAddress = 0x80000103;  // misaligned or unmapped list, stall
inline constexpr uint32_t kGeErrorUnmapped = 0x800200D3;    // option block, areas, callback data
inline constexpr uint32_t kGeErrorStackDepth = 0x80000104;
inline constexpr uint32_t kGeErrorBusy = 0x80000021;  // same start address still active
inline constexpr uint32_t kGeErrorNoSlot = 0x80020190;
inline constexpr uint32_t kGeErrorUnknownId = 0x80000100;  // also the sync status of Error
inline constexpr uint32_t kGeErrorExecuting = 0x800201A7;
inline constexpr uint32_t kGeErrorBadMode = 0x800001FE;  // sync mode, EDRAM width
inline constexpr uint32_t kGeErrorBadCommand = 0x80000102;

// The guest's sceGeSetCallback record, as read.
struct GeCallbackData {
  uint32_t signal_function = 0;
  uint32_t signal_argument = 0;
  uint32_t finish_function = 0;
  uint32_t finish_argument = 0;
};

struct GeQueueState {
  // By list id; a record stays after its list ends until a new list takes
  // the slot.
  std::unordered_map<uint32_t, GeList> lists;
  uint32_t cursor = 0;  // the slot the next id search starts at
  int32_t next_callback_id = 0;  // never reused
  std::unordered_map<int32_t, GeCallbackData> callbacks;
  uint32_t edram_translation = 0;
};

// The one instance; the profile installer resets it.
GeQueueState& ge_queue_state();

// The switches, each read from the environment once.
struct GeSwitches {
  bool diag = false;             // TERVALO_GE_DIAG
  bool phase_diag = false;       // TERVALO_GE_PHASE_DIAG
  bool frame_time_diag = false;  // TERVALO_FRAME_TIME_DIAG
  bool render_trace = false;     // TERVALO_GE_RENDER_TRACE
  bool render_diag = false;      // TERVALO_GE_RENDER_DIAG
};
const GeSwitches& ge_switches();
// Reads the switches again; for tests that change the environment.
void reload_ge_switches();
bool ge_diag_enabled();
bool ge_phase_diag_enabled();
bool ge_frame_time_diag_enabled();

// The next free list id, moving the round-robin cursor past it; 0 when all
// 64 slots hold lists that are not Idle or Finished.
uint32_t ge_allocate_list_id();

// Sets the live context to `resume` (the handler's v0 and pc = ra) and
// appends the entries with a function to the current thread's GE callback
// queue, where the post-HLE hook starts them one by one.
void queue_ge_callbacks(AllegrexContext& live, const AllegrexContext& resume,
                        const std::vector<GeCallbackEntry>& entries);

// Called by the interpreter on every failure: stops the run with `message`.
void ge_report_failure(Runtime& runtime, const std::string& message);

// True when no GE work is outstanding; lists run synchronously, so always.
bool ge_wait_idle(Runtime& runtime);

// The common body of sceGeListEnQueue (at the tail) and
// sceGeListEnQueueHead: a0 list, a1 stall, a2 callback id, a3 option block.
void ge_enqueue_list(Runtime& runtime, AllegrexContext& context, bool head);

// ---- handlers: arguments a0..a3; result in v0 ----

void sceGeEdramGetAddr(Runtime& runtime, AllegrexContext& context);
void sceGeEdramGetSize(Runtime& runtime, AllegrexContext& context);
void sceGeEdramSetAddrTranslation(Runtime& runtime, AllegrexContext& context);
void sceGeSetCallback(Runtime& runtime, AllegrexContext& context);
void sceGeUnsetCallback(Runtime& runtime, AllegrexContext& context);
void sceGeListDeQueue(Runtime& runtime, AllegrexContext& context);
void sceGeListUpdateStallAddr(Runtime& runtime, AllegrexContext& context);
void sceGeListSync(Runtime& runtime, AllegrexContext& context);
void sceGeDrawSync(Runtime& runtime, AllegrexContext& context);
void sceGeGetCmd(Runtime& runtime, AllegrexContext& context);
void sceGeSaveContext(Runtime& runtime, AllegrexContext& context);
// Checks the 1024 bytes it reads; the matrices, addresses and BBOX flag
// stay as they are.
void sceGeRestoreContext(Runtime& runtime, AllegrexContext& context);

// The component's lookup and reset (EDRAM translation at the loose-word
// step; lists, callbacks and GeState at the GE step).
HleHandler ge_handler(Runtime& runtime, std::string_view function, marl::Variant variant);
void reset_ge(Runtime& runtime, marl::ProfileStep step, uint32_t heap_start);
// Enters the GE component in the profile's handler table; call before the
// profile installer runs.
void provide_ge_component();

}  // namespace tervalo
