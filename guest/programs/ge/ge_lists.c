// Display lists as a game hands them over, assembled with ge_list.h: signal
// and finish callbacks, a list stalled in its middle and run on by a stall
// update (with an image transfer), CALL/RET and SIGNAL jumps seen through
// sceGeGetCmd, a register save and restore, and a dequeue. Nothing is drawn.
//
// The program prints only after sceGeListSync(mode 0) or sceGeDrawSync(0)
// has waited for the lists it asks about, so the transcript is the same
// whether lists run inside the enqueue or on a worker. The callbacks print
// their own arguments; list pcs are printed relative to the list's start.

#include "guest/sdk/ge_list.h"

typedef struct {
  void (*signal_function)(int value, void* argument, unsigned list_pc);
  void* signal_argument;
  void (*finish_function)(int value, void* argument, unsigned list_pc);
  void* finish_argument;
} GeCallbackData;

int sceKernelPrintf(const char* format, ...);
int sceKernelSetCompiledSdkVersion(unsigned version);
int sceGeSetCallback(const GeCallbackData* data);
int sceGeListEnQueue(const void* list, const void* stall, int callback, const void* option);
int sceGeListDeQueue(int id);
int sceGeListUpdateStallAddr(int id, const void* stall);
int sceGeListSync(int id, int mode);
int sceGeDrawSync(int mode);
unsigned sceGeGetCmd(int command);
int sceGeSaveContext(void* area);
int sceGeRestoreContext(const void* area);

static unsigned list_a[16];
static unsigned list_b[32];
static unsigned list_c[48];
static unsigned list_d[16];
static unsigned list_e[16];
static unsigned saved_registers[512];
static unsigned short source_pixels[8] = {0x1111, 0x2222, 0x3333, 0x4444,
                                          0x5555, 0x6666, 0x7777, 0x8888};
static unsigned short target_pixels[8];

static unsigned callback_list;  // start of the list whose callbacks print

static void signal_callback(int value, void* argument, unsigned list_pc) {
  sceKernelPrintf("signal callback: a0=%x a1=%x a2=list+%u\n", value, (unsigned)argument,
                  list_pc - callback_list);
}

static void finish_callback(int value, void* argument, unsigned list_pc) {
  sceKernelPrintf("finish callback: a0=%x a1=%x a2=list+%u\n", value, (unsigned)argument,
                  list_pc - callback_list);
}

static const GeCallbackData callback_data = {signal_callback, (void*)0x5A, finish_callback,
                                             (void*)0xF1};

static void start(GeListBuilder* b, unsigned* list) {
  ge_list_init(b, list, (unsigned)list);
  ge_base(b, (unsigned)list);
}

static unsigned id_slot(int id) { return (unsigned)id - 0x35000000u; }

int main(void) {
  GeListBuilder b;
  sceKernelSetCompiledSdkVersion(0x02000011);
  const int callback = sceGeSetCallback(&callback_data);
  sceKernelPrintf("callback id %d\n", callback);

  // A: a SIGNAL 1 and a FINISH: both callbacks run on this thread before
  // the next line.
  start(&b, list_a);
  ge_signal(&b, GE_SIGNAL_HANDLER_SUSPEND, 0x11);
  ge_finish(&b, 0x22);
  callback_list = (unsigned)list_a;
  const int a = sceGeListEnQueue(list_a, 0, callback, 0);
  const int a_sync = sceGeListSync(a, 0);
  sceKernelPrintf("list A: slot %u, sync %d\n", id_slot(a), a_sync);

  // B: stalled after its first VTYPE; the stall update runs the transfer.
  start(&b, list_b);
  ge_vtype(&b, 0x101);
  const unsigned stall = ge_list_here(&b);
  ge_vtype(&b, 0x202);
  ge_transfer(&b, (unsigned)source_pixels, 4, 1, 0, (unsigned)target_pixels, 4, 0, 1, 3, 1, 2);
  ge_finish(&b, 0x33);
  const int bid = sceGeListEnQueue(list_b, (const void*)stall, -1, 0);
  const int b_stalled = sceGeListSync(bid, 0);
  sceKernelPrintf("list B: slot %u, sync %d, vtype %x, target %x %x\n", id_slot(bid), b_stalled,
                  sceGeGetCmd(0x12), target_pixels[4], target_pixels[5]);
  const int update = sceGeListUpdateStallAddr(bid, 0);
  const int b_done = sceGeListSync(bid, 0);
  sceKernelPrintf("list B run on: update %d, sync %d, vtype %x, target %x %x %x %x\n", update,
                  b_done, sceGeGetCmd(0x12), target_pixels[4], target_pixels[5],
                  target_pixels[6], target_pixels[7]);

  // C: marker commands 0xF0..0xF4 show the path; 0xF5 lies on no path.
  start(&b, list_c);
  const unsigned call_site = ge_list_here(&b);
  ge_call(&b, 0);
  ge_cmd(&b, 0xF1, 0xA1);
  const unsigned jump_site = ge_list_here(&b);
  ge_signal_target(&b, GE_SIGNAL_RELATIVE_JUMP, 0);
  ge_cmd(&b, 0xF5, 0xBAD);
  const unsigned jump_target = ge_list_here(&b);
  ge_cmd(&b, 0xF3, 0x19);
  const unsigned relative_call = ge_list_here(&b);
  ge_signal_target(&b, GE_SIGNAL_RELATIVE_CALL, 0);
  ge_cmd(&b, 0xF4, 0x20);
  ge_finish(&b, 0);
  const unsigned subroutine = ge_list_here(&b);
  ge_cmd(&b, 0xF0, 0xC0);
  ge_ret(&b);
  const unsigned signal_subroutine = ge_list_here(&b);
  ge_cmd(&b, 0xF2, 0x18);
  ge_signal_target(&b, GE_SIGNAL_RET, 0);
  // Fill in the forward targets now that they are known.
  ge_patch(&b, call_site, subroutine);
  ge_list_seek(&b, jump_site);
  ge_signal_target(&b, GE_SIGNAL_RELATIVE_JUMP, ge_signal_relative(&b, jump_target));
  ge_list_seek(&b, relative_call);
  ge_signal_target(&b, GE_SIGNAL_RELATIVE_CALL, ge_signal_relative(&b, signal_subroutine));
  const int c = sceGeListEnQueue(list_c, 0, -1, 0);
  const int c_sync = sceGeListSync(c, 0);
  sceKernelPrintf("list C: sync %d, markers %x %x %x %x %x %x\n", c_sync, sceGeGetCmd(0xF0),
                  sceGeGetCmd(0xF1), sceGeGetCmd(0xF2), sceGeGetCmd(0xF3), sceGeGetCmd(0xF4),
                  sceGeGetCmd(0xF5));

  // D: registers saved, changed by a list, restored.
  const int saved = sceGeSaveContext(saved_registers);
  start(&b, list_d);
  ge_vtype(&b, 0x444);
  ge_finish(&b, 0);
  const int d = sceGeListEnQueue(list_d, 0, -1, 0);
  const int d_sync = sceGeListSync(d, 0);
  const unsigned changed = sceGeGetCmd(0x12);
  const int restored = sceGeRestoreContext(saved_registers);
  sceKernelPrintf("context: save %d, vtype %x after list D (sync %d), restore %d, vtype %x\n",
                  saved, changed, d_sync, restored, sceGeGetCmd(0x12));

  // E: stalled at its start, dequeued, then enqueued anew.
  start(&b, list_e);
  ge_finish(&b, 0);
  const int e = sceGeListEnQueue(list_e, list_e, -1, 0);
  const int e_stalled = sceGeListSync(e, 0);
  const int dequeued = sceGeListDeQueue(e);
  const int e_idle = sceGeListSync(e, 0);
  const int again = sceGeListEnQueue(list_e, 0, -1, 0);
  const int drawn = sceGeDrawSync(0);
  sceKernelPrintf("list E: slot %u stalled %d, dequeue %d, sync %d; again slot %u, sync %d\n",
                  id_slot(e), e_stalled, dequeued, e_idle, id_slot(again),
                  sceGeListSync(again, 0));
  sceKernelPrintf("draw sync %d, all lists %d\n", drawn, sceGeDrawSync(1));
  return 0;
}
