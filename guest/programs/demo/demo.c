// The bundled demo: a guest program of ours that the launcher treats as it
// would treat the game. It is built into a PSP module, translated ahead of
// time into the launcher, packed with its small disc tree into an ISO image,
// and on the first start extracted, verified and run.
//
// It shows the pieces that run today: translated guest code with calls,
// loops, division and a jump table; guest threads on the scheduler's virtual
// clock; a semaphore hand-off; the kernel's printf; a wait for the vertical
// blank between its reports, as a game's frame loop waits; and, at its start,
// a one-second chime: a SAS voice playing a looping VAG tone (written at build
// time by the tests' VAG writer), mixed by __sceSasCore and output by its own
// thread through sceAudioOutputBlocking.
//
// After the sieve it shows a picture, drawn by CPU code into two 480x272
// 8888 framebuffers in EDRAM and flipped with sceDisplaySetFrameBuf at every
// vblank: a vertical gradient, a 32x32 square that moves each vblank and is
// steered by the pad's direction buttons (sceCtrlReadBufferPositive), and a
// row of eight boxes lit while UP, RIGHT, DOWN, LEFT, CROSS, CIRCLE, SQUARE
// and TRIANGLE are held. START (Return on the keyboard) ends the picture,
// else it ends after 1800 frames. The last thread to finish ends the run
// with "All PSP threads completed" (or earlier, at the vblank
// TERVALO_STOP_VBLANK names).

#include "guest/sdk/module_info.h"

PSP_MODULE_INFO("KestrinDemo", 0, 1, 0);

typedef struct SceKernelThreadOptParam SceKernelThreadOptParam;
int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, int (*entry)(unsigned, void*), int priority,
                          int stack_size, unsigned attributes, SceKernelThreadOptParam* options);
int sceKernelStartThread(int thread, unsigned argument_size, void* argument);
int sceKernelWaitThreadEnd(int thread, unsigned* timeout);
int sceKernelGetThreadExitStatus(int thread);
int sceKernelCreateSema(const char* name, unsigned attributes, int initial, int maximum, void* options);
int sceKernelSignalSema(int sema, int count);
int sceKernelWaitSema(int sema, int count, unsigned* timeout);
int sceKernelDelayThread(unsigned microseconds);
unsigned sceKernelGetSystemTimeLow(void);
int sceDisplayWaitVblankStart(void);
int sceDisplaySetFrameBuf(void* address, int stride, int format, int sync);

typedef struct {
  unsigned time_stamp;
  unsigned buttons;
  unsigned char stick_x;
  unsigned char stick_y;
  unsigned char reserved[6];
} SceCtrlData;
int sceCtrlReadBufferPositive(SceCtrlData* data, int count);

int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioChRelease(int channel);
int sceAudioOutputBlocking(int channel, int volume, void* buffer);
int __sceSasInit(void* core, int grain, int voices, int output_mode, int rate);
int __sceSasSetVoice(void* core, int voice, const void* vag, int size, int loop);
int __sceSasSetVolume(void* core, int voice, int left, int right, int effect_left, int effect_right);
int __sceSasSetKeyOn(void* core, int voice);
int __sceSasSetKeyOff(void* core, int voice);
int __sceSasCore(void* core, void* buffer);

extern const unsigned char chime_tone[];
extern const int chime_tone_size;

enum { kLimit = 2000, kBatches = 4 };
enum { kChimeGrain = 1024, kChimeGrains = 43 };  // about one second at 44100 Hz

static char sas_core[64] __attribute__((aligned(64)));
static short chime_pcm[2 * kChimeGrain];

// The chime: one voice, held for a second, then released (the release takes
// a few samples), each grain handed to channel 0 as soon as the one before
// it has played.
static int chime(unsigned argument_size, void* argument) {
  (void)argument_size;
  (void)argument;
  if (__sceSasInit(sas_core, kChimeGrain, 1, 0, 44100) != 0) return 1;
  const int channel = sceAudioChReserve(0, kChimeGrain, 0);
  if (channel < 0) return 2;
  __sceSasSetVoice(sas_core, 0, chime_tone, chime_tone_size, 1);
  __sceSasSetVolume(sas_core, 0, 3072, 3072, 0, 0);
  __sceSasSetKeyOn(sas_core, 0);
  for (int grain = 0; grain <= kChimeGrains; ++grain) {
    if (grain == kChimeGrains) __sceSasSetKeyOff(sas_core, 0);
    __sceSasCore(sas_core, chime_pcm);
    sceAudioOutputBlocking(channel, 0x8000, chime_pcm);
  }
  sceAudioChRelease(channel);
  return 0;
}

static unsigned char composite[kLimit];
static int primes_found[kBatches];
static int ready_sema;

// Marks the composites below kLimit in four batches, signalling after each.
static int sieve_worker(unsigned argument_size, void* argument) {
  (void)argument_size;
  (void)argument;
  for (int batch = 0; batch < kBatches; ++batch) {
    const int low = batch * (kLimit / kBatches);
    const int high = low + kLimit / kBatches;
    int found = 0;
    for (int n = low < 2 ? 2 : low; n < high; ++n) {
      if (composite[n]) continue;
      ++found;
      for (int m = n * n; m < kLimit; m += n) composite[m] = 1;
    }
    primes_found[batch] = found;
    sceKernelSignalSema(ready_sema, 1);
    sceKernelDelayThread(500);  // lets the main thread report the batch
  }
  return primes_found[0] + primes_found[1] + primes_found[2] + primes_found[3];
}

static const char* batch_word(int batch) {
  switch (batch) {
    case 0: return "first";
    case 1: return "second";
    case 2: return "third";
    default: return "last";
  }
}

// FNV-1a over the sieve, so the result shows every byte the worker wrote.
static unsigned sieve_digest(void) {
  unsigned hash = 2166136261u;
  for (int i = 0; i < kLimit; ++i) hash = (hash ^ composite[i]) * 16777619u;
  return hash;
}

// ---- the picture ----
// Frame f (from 0) reads the pad, moves the square, draws into buffer f % 2,
// shows it and waits for the vblank. The square starts at (224, 120) moving
// 1 to the right; while a direction is held its velocity becomes 2 per held
// direction (RIGHT +x, LEFT -x, DOWN +y, UP -y); it wraps at the edges:
// x = (x + dx + 449) % 449, y = (y + dy + 241) % 241.

enum { kWidth = 480, kHeight = 272, kStride = 512, kSquare = 32, kFrames = 1800 };
enum { kUp = 0x10, kRight = 0x20, kDown = 0x40, kLeft = 0x80, kStart = 0x8 };
enum { kCross = 0x4000, kCircle = 0x2000, kSquareButton = 0x8000, kTriangle = 0x1000 };

#define FRAMEBUFFER(n) ((unsigned*)(0x04000000u + (unsigned)(n) * kStride * kHeight * 4u))

static const unsigned box_buttons[8] = {kUp, kRight, kDown, kLeft, kCross, kCircle, kSquareButton, kTriangle};

// Row y of the gradient: blue deepening to teal, opaque (bytes R, G, B, A).
static unsigned gradient(int y) {
  const unsigned r = (unsigned)y / 4u;
  const unsigned g = (unsigned)y / 2u;
  const unsigned b = 96u + (unsigned)y / 2u;
  return 0xFF000000u | (b << 16) | (g << 8) | r;
}

static void fill_rect(unsigned* buffer, int x, int y, int w, int h, unsigned colour) {
  for (int row = y; row < y + h; ++row) {
    unsigned* line = buffer + row * kStride;
    for (int col = x; col < x + w; ++col) line[col] = colour;
  }
}

static void restore_gradient(unsigned* buffer, int x, int y, int w, int h) {
  for (int row = y; row < y + h; ++row) {
    const unsigned colour = gradient(row);
    unsigned* line = buffer + row * kStride;
    for (int col = x; col < x + w; ++col) line[col] = colour;
  }
}

static int picture(void) {
  for (int n = 0; n < 2; ++n) restore_gradient(FRAMEBUFFER(n), 0, 0, kWidth, kHeight);
  int x = 224, y = 120, dx = 1, dy = 0;
  int old_x[2] = {x, x}, old_y[2] = {y, y};
  SceCtrlData pad;
  int frame = 0;
  for (; frame < kFrames; ++frame) {
    sceCtrlReadBufferPositive(&pad, 1);
    const unsigned held = pad.buttons;
    if (held & kStart) {
      sceKernelPrintf("[demo] START at frame %d\n", frame);
      break;
    }
    if (held & (kUp | kRight | kDown | kLeft)) {
      dx = ((held & kRight) ? 2 : 0) - ((held & kLeft) ? 2 : 0);
      dy = ((held & kDown) ? 2 : 0) - ((held & kUp) ? 2 : 0);
    }
    x = (x + dx + 449) % 449;
    y = (y + dy + 241) % 241;
    unsigned* buffer = FRAMEBUFFER(frame & 1);
    restore_gradient(buffer, old_x[frame & 1], old_y[frame & 1], kSquare, kSquare);
    fill_rect(buffer, x, y, kSquare, kSquare, 0xFF20E0F0u);
    old_x[frame & 1] = x;
    old_y[frame & 1] = y;
    for (int i = 0; i < 8; ++i) {
      fill_rect(buffer, 16 + 32 * i, 244, 24, 16, (held & box_buttons[i]) ? 0xFF30FFFFu : 0xFF404040u);
    }
    sceDisplaySetFrameBuf(buffer, kStride, 3, 1);
    sceDisplayWaitVblankStart();
  }
  return frame;
}

int main(void) {
  sceKernelPrintf("[demo] Kestrin Vigil native runtime demo: translated guest code on the HLE kernel\n");
  const unsigned started = sceKernelGetSystemTimeLow();
  sceKernelStartThread(sceKernelCreateThread("chime", chime, 0x18, 0x4000, 0, 0), 0, 0);
  ready_sema = sceKernelCreateSema("sieve_ready", 0, 0, kBatches, 0);
  const int worker = sceKernelCreateThread("sieve_worker", sieve_worker, 0x20, 0x4000, 0, 0);
  sceKernelStartThread(worker, 0, 0);
  for (int batch = 0; batch < kBatches; ++batch) {
    sceKernelWaitSema(ready_sema, 1, 0);
    const int low = batch * (kLimit / kBatches);
    sceKernelPrintf("[demo] %s quarter %d..%d: %d primes\n", batch_word(batch), low,
                    low + kLimit / kBatches - 1, primes_found[batch]);
    sceDisplayWaitVblankStart();
  }
  sceKernelWaitThreadEnd(worker, 0);
  const int total = sceKernelGetThreadExitStatus(worker);
  sceKernelPrintf("[demo] primes below %d: %d (sieve digest %08x)\n", kLimit, total, sieve_digest());
  const int frames = picture();
  sceKernelPrintf("[demo] picture frames shown: %d\n", frames);
  sceKernelPrintf("[demo] virtual time used: %u us; main thread returns now\n",
                  sceKernelGetSystemTimeLow() - started);
  return 0;
}
