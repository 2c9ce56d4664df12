// Reads the pad once per vblank in analog mode and prints the vblank (the
// number of waits done so far), the button word and both sticks whenever one
// of them changes; 60 vblanks, then it returns.

int sceKernelPrintf(const char* format, ...);
int sceDisplayWaitVblankStart(void);

typedef struct {
  unsigned time_stamp;
  unsigned buttons;
  unsigned char stick_x;
  unsigned char stick_y;
  unsigned char reserved[6];
} SceCtrlData;
int sceCtrlSetSamplingMode(int mode);
int sceCtrlReadBufferPositive(SceCtrlData* data, int count);

int main(void) {
  sceCtrlSetSamplingMode(1);
  SceCtrlData pad;
  unsigned last_buttons = 0xFFFFFFFFu;
  int last_x = -1, last_y = -1;
  for (int vblank = 0; vblank < 60; ++vblank) {
    if (sceCtrlReadBufferPositive(&pad, 1) != 1) {
      sceKernelPrintf("[pad] read failed at vblank %d\n", vblank);
      return 1;
    }
    if (pad.buttons != last_buttons || pad.stick_x != last_x || pad.stick_y != last_y) {
      sceKernelPrintf("[pad] vblank %d buttons %08x stick %d %d\n", vblank, pad.buttons,
                      pad.stick_x, pad.stick_y);
      last_buttons = pad.buttons;
      last_x = pad.stick_x;
      last_y = pad.stick_y;
    }
    sceDisplayWaitVblankStart();
  }
  sceKernelPrintf("[pad] done\n");
  return 0;
}
