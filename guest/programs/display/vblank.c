// A game's frame loop as far as the display sees it: a framebuffer in EDRAM,
// a vblank sub-interrupt handler, and a loop that waits for the vertical
// blank and reports the vblank count of virtual time, the time itself and
// how often the handler ran. It never ends on its own: the run is stopped by
// TERVALO_STOP_VBLANK. Deterministic: no clock tick is installed, so only the
// waits move virtual time. The module information comes from the end-to-end
// programs' module_info.c.

typedef unsigned int u32;

int sceKernelPrintf(const char* format, ...);
unsigned sceKernelGetSystemTimeLow(void);
int sceKernelRegisterSubIntrHandler(int interrupt, int sub, void* handler, void* argument);
int sceKernelEnableSubIntr(int interrupt, int sub);
int sceDisplaySetMode(int mode, int width, int height);
int sceDisplaySetFrameBuf(void* address, int stride, int format, int sync);
int sceDisplayGetFrameBuf(void** address, int* stride, int* format, int sync);
int sceDisplayWaitVblankStart(void);
int sceDisplayGetVcount(void);
int sceDisplayIsVblank(void);

static volatile int handler_runs;
static volatile int handler_argument;

static int vblank_handler(int sub, void* argument) {
  (void)sub;
  handler_argument = (int)(u32)argument;
  handler_runs = handler_runs + 1;
  return 0;
}

int main(void) {
  const int mode = sceDisplaySetMode(0, 480, 272);
  sceKernelPrintf("mode: %d, mode 1: %08X\n", mode, sceDisplaySetMode(1, 480, 272));
  const int set = sceDisplaySetFrameBuf((void*)0x04000000, 512, 3, 0);
  sceKernelPrintf("framebuffer: %d, narrow stride: %08X\n", set,
                  sceDisplaySetFrameBuf((void*)0x04000000, 256, 3, 0));
  void* address = 0;
  int stride = 0, format = 0;
  sceDisplayGetFrameBuf(&address, &stride, &format, 0);
  sceKernelPrintf("displayed: %08X stride %d format %d\n", (u32)address, stride, format);
  const int registered = sceKernelRegisterSubIntrHandler(30, 15, (void*)vblank_handler, (void*)77);
  sceKernelPrintf("handler: %d %d\n", registered, sceKernelEnableSubIntr(30, 15));
  for (int frame = 1;; ++frame) {
    const int result = sceDisplayWaitVblankStart();
    if (frame == 1 || frame % 30 == 0) {
      sceKernelPrintf("frame %d: wait %d vcount %d time %u in blank %d handler %d (%d)\n", frame,
                      result, sceDisplayGetVcount(), sceKernelGetSystemTimeLow(),
                      sceDisplayIsVblank(), handler_runs, handler_argument);
    }
  }
  return 0;
}
