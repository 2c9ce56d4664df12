// A guest for the diagnostics: it draws a known pattern into the displayed
// framebuffer, a new one every third vblank, cycling through the four pixel
// formats (565, 5551, 4444, 8888); writes a marker word into RAM just before
// a known vblank; and sets a known EDRAM byte at the start. It never ends on
// its own: TERVALO_STOP_VBLANK ends the run. Deterministic: no clock tick is
// installed, so only the vblank waits move virtual time.
//
// Pixel (x, y) of pattern p is (p x 1000 + y x 480 + x) x 0x9E3779B1,
// truncated to 16 bits in the 16-bit formats; pattern p is shown in format
// p mod 4 during vblanks 3p + 1 to 3p + 3.

typedef unsigned int u32;
typedef unsigned short u16;

int sceDisplaySetMode(int mode, int width, int height);
int sceDisplaySetFrameBuf(void* address, int stride, int format, int sync);
int sceDisplayWaitVblankStart(void);

#define FRAMEBUFFER 0x04000000u
#define STRIDE 512
#define WIDTH 480
#define HEIGHT 272
#define MARKER_ADDRESS 0x08A00000u
#define MARKER_VALUE 0xC0FFEE42u
#define MARKER_VBLANK 10
#define EDRAM_BYTE_ADDRESS 0x04100000u
#define EDRAM_BYTE 0x5A

static void draw(u32 pattern, int format) {
  for (u32 y = 0; y < HEIGHT; ++y) {
    for (u32 x = 0; x < WIDTH; ++x) {
      const u32 value = (pattern * 1000u + y * WIDTH + x) * 0x9E3779B1u;
      if (format == 3) {
        ((volatile u32*)FRAMEBUFFER)[y * STRIDE + x] = value;
      } else {
        ((volatile u16*)FRAMEBUFFER)[y * STRIDE + x] = (u16)value;
      }
    }
  }
}

int main(void) {
  sceDisplaySetMode(0, WIDTH, HEIGHT);
  *(volatile unsigned char*)EDRAM_BYTE_ADDRESS = EDRAM_BYTE;
  u32 pattern = 0;
  int shown = 3;  // vblanks the current pattern has been shown
  for (int vblank = 1;; ++vblank) {
    if (shown == 3) {
      const int format = (int)(pattern & 3u);
      draw(pattern, format);
      sceDisplaySetFrameBuf((void*)FRAMEBUFFER, STRIDE, format, 0);
      ++pattern;
      shown = 0;
    }
    ++shown;
    if (vblank == MARKER_VBLANK) *(volatile u32*)MARKER_ADDRESS = MARKER_VALUE;
    sceDisplayWaitVblankStart();
  }
  return 0;
}
