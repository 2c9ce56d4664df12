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
// Before that it reads its own data file from the disc, PSP_GAME/USRDIR/
// DEMO.DAT (a title line it prints and the colours of the button boxes),
// through sceIoOpen, sceIoRead and sceIoClose, and loads the square's place
// and a run counter from the save KVDEMO0000 through the save-data utility.
//
// After the sieve it shows a picture, drawn by the GE from a display list
// into two 480x272 8888 framebuffers in EDRAM and flipped with
// sceDisplaySetFrameBuf at every vblank: a vertical gradient, a 32x32 square
// that moves each vblank and is steered by the pad's direction buttons
// (sceCtrlReadBufferPositive), and a row of eight boxes lit while UP, RIGHT,
// DOWN, LEFT, CROSS, CIRCLE, SQUARE and TRIANGLE are held. SELECT and START
// held together (Tab and Return on the keyboard) end the picture, else it
// ends after 1800 frames; START alone does not, because the left mouse button
// gives START and a click that focuses the window must not end it. Then the
// square's place is saved for the next run. The last thread to finish ends
// the run with "All PSP threads completed" (or earlier, at the vblank
// TERVALO_STOP_VBLANK names).

#include "guest/sdk/ge_list.h"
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

int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* buffer, unsigned size);
int sceIoClose(int fd);
int sceGeListEnQueue(const void* list, const void* stall, int callback, const void* option);
int sceGeListSync(int id, int mode);
int sceUtilitySavedataInitStart(void* parameter);
int sceUtilitySavedataUpdate(int frames);
int sceUtilitySavedataGetStatus(void);
int sceUtilitySavedataShutdownStart(void);

int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioChRelease(int channel);
int sceAudioOutputBlocking(int channel, int volume, void* buffer);
int __sceSasInit(void* core, int grain, int voices, int output_mode, int rate);
int __sceSasSetVoice(void* core, int voice, const void* vag, int size, int loop);
int __sceSasSetVolume(void* core, int voice, int left, int right, int effect_left, int effect_right);
int __sceSasSetADSR(void* core, int voice, int mask, int attack, int decay, int sustain, int release);
int __sceSasSetKeyOn(void* core, int voice);
int __sceSasSetKeyOff(void* core, int voice);
int __sceSasCore(void* core, void* buffer);

extern const unsigned char chime_tone[];
extern const int chime_tone_size;

enum { kLimit = 2000, kBatches = 4 };
enum { kChimeGrain = 1024, kChimeGrains = 43 };  // about one second at 44100 Hz

static char sas_core[64] __attribute__((aligned(64)));
static short chime_pcm[2 * kChimeGrain];

// The chime: one voice, held for a second, then released, each grain handed
// to channel 0 as soon as the one before it has played. Its envelope rises in
// 8 samples, holds, and falls linearly over about 22 ms after the key-off (a
// cut from full level to zero would click).
static int chime(unsigned argument_size, void* argument) {
  (void)argument_size;
  (void)argument;
  if (__sceSasInit(sas_core, kChimeGrain, 1, 0, 44100) != 0) return 1;
  const int channel = sceAudioChReserve(0, kChimeGrain, 0);
  if (channel < 0) return 2;
  __sceSasSetVoice(sas_core, 0, chime_tone, chime_tone_size, 1);
  __sceSasSetVolume(sas_core, 0, 3072, 3072, 0, 0);
  // Rates per sample of the 0x40000000 envelope: attack, decay (none, so the
  // level holds), sustain, release (0x40000000 / 0x110000 = 964 samples).
  __sceSasSetADSR(sas_core, 0, 0xF, 0x8000000, 0, 0, 0x110000);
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

// ---- the disc file ----
// PSP_GAME/USRDIR/DEMO.DAT: a title line, then one line per box, UP, RIGHT,
// DOWN, LEFT, CROSS, CIRCLE, SQUARE, TRIANGLE, each starting with the lit
// colour as six hex digits RRGGBB (the rest of the line names the button).
// A file that is missing or holds fewer than eight colours leaves the
// built-in colour on every box.

enum { kBoxes = 8, kTitleMax = 80 };

static char disc_file[512];
static char title[kTitleMax + 1];
static unsigned box_colours[kBoxes] = {0xFF30FFFFu, 0xFF30FFFFu, 0xFF30FFFFu, 0xFF30FFFFu,
                                       0xFF30FFFFu, 0xFF30FFFFu, 0xFF30FFFFu, 0xFF30FFFFu};

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The index after the line break that ends the line starting at `at`, or
// -1 when the text ends first.
static int next_line(int at, int size) {
  while (at < size && disc_file[at] != '\n') ++at;
  return at < size ? at + 1 : -1;
}

// Reads the file; returns 1 when the title and all eight colours were there.
static int read_disc_file(void) {
  const int fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/DEMO.DAT", 1, 0);
  if (fd < 0) return 0;
  const int size = sceIoRead(fd, disc_file, sizeof disc_file);
  sceIoClose(fd);
  if (size <= 0) return 0;
  int at = next_line(0, size);
  if (at < 0) return 0;
  int length = 0;
  while (length < kTitleMax && length < at - 1 && disc_file[length] != '\r') {
    title[length] = disc_file[length];
    ++length;
  }
  title[length] = 0;
  unsigned colours[kBoxes];
  for (int i = 0; i < kBoxes; ++i) {
    if (at < 0 || at + 6 > size) return 0;
    unsigned rgb = 0;
    for (int d = 0; d < 6; ++d) {
      const int digit = hex_digit(disc_file[at + d]);
      if (digit < 0) return 0;
      rgb = (rgb << 4) | (unsigned)digit;
    }
    // RRGGBB to the framebuffer's bytes R, G, B, A.
    colours[i] = 0xFF000000u | ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | (rgb >> 16);
    at = next_line(at, size);
  }
  for (int i = 0; i < kBoxes; ++i) box_colours[i] = colours[i];
  return 1;
}

// ---- the save ----
// One save, game "KVDEMO", save "0000", its DATA.BIN 16 bytes: "KVDM", the
// square's x and y, and the number of runs that saved. Each operation is
// one run of the save-data utility: InitStart, Update and GetStatus until
// it has finished, ShutdownStart and GetStatus until it is free again.

enum { kSaveMode = 48, kSaveGameName = 60, kSaveName = 76, kSaveFileName = 100, kSaveData = 116,
       kSaveDataCapacity = 120, kSaveDataSize = 124, kSaveResult = 28 };
enum { kAutoLoad = 0, kAutoSave = 1 };

typedef struct {
  char magic[4];
  int x, y;
  unsigned runs;
} SaveRecord;

static unsigned save_block[1536 / 4];
static SaveRecord save_record;

static void save_text(unsigned offset, const char* text) {
  char* field = (char*)save_block + offset;
  while (*text) *field++ = *text++;
}

static unsigned savedata_run(unsigned mode) {
  for (unsigned i = 0; i < sizeof save_block / 4; ++i) save_block[i] = 0;
  save_block[0] = sizeof save_block;
  save_block[kSaveMode / 4] = mode;
  save_text(kSaveGameName, "KVDEMO");
  save_text(kSaveName, "0000");
  save_text(kSaveFileName, "DATA.BIN");
  save_block[kSaveData / 4] = (unsigned)&save_record;
  save_block[kSaveDataCapacity / 4] = sizeof save_record;
  save_block[kSaveDataSize / 4] = mode == kAutoSave ? sizeof save_record : 0;
  const int started = sceUtilitySavedataInitStart(save_block);
  if (started != 0) return (unsigned)started;
  int status = 0;
  for (int step = 0; step < 100 && status != 3; ++step) {
    sceUtilitySavedataUpdate(1);
    status = sceUtilitySavedataGetStatus();
  }
  sceUtilitySavedataShutdownStart();
  for (int step = 0; step < 100 && status != 0; ++step) status = sceUtilitySavedataGetStatus();
  return save_block[kSaveResult / 4];
}

// ---- the picture ----
// Frame f (from 0) reads the pad, moves the square, has the GE draw the
// whole picture into buffer f % 2, shows it and waits for the vblank. The
// square starts where the save left it, else at (224, 120), moving 1 to the
// right; while a direction is held its velocity becomes 2 per held direction
// (RIGHT +x, LEFT -x, DOWN +y, UP -y); it wraps at the edges:
// x = (x + dx + 449) % 449, y = (y + dy + 241) % 241.
//
// The display list draws through-mode sprites in flat colour: the gradient
// as one sprite per row, then the square, then the eight boxes; last, the
// badge: a 32x32 8888 texture of grey and white 8x8 checks, drawn texel for
// pixel at (440, 8). A mod can replace it (scripts/demo lays one out in
// mods/textures). The alpha byte of an 8888 framebuffer is the stencil: a
// stencil test that always passes and replaces it with 0xFF leaves every
// pixel opaque.

enum { kWidth = 480, kHeight = 272, kStride = 512, kSquare = 32, kFrames = 1800 };
enum { kSelect = 0x1, kStart = 0x8, kUp = 0x10, kRight = 0x20, kDown = 0x40, kLeft = 0x80 };
enum { kCross = 0x4000, kCircle = 0x2000, kSquareButton = 0x8000, kTriangle = 0x1000 };
enum { kStartX = 224, kStartY = 120 };

enum {
  CMD_REGION_START = 0x15,
  CMD_REGION_END = 0x16,
  CMD_STENCIL_TEST_ENABLE = 0x24,
  CMD_SHADE_MODE = 0x50,
  CMD_SCISSOR_START = 0xD4,
  CMD_SCISSOR_END = 0xD5,
  CMD_STENCIL_TEST = 0xDC,
  CMD_STENCIL_OP = 0xDD,
};
enum { kSpriteVertex = (1u << 23) | (7u << 2) | (2u << 7) };  // through, 8888 colour, 16-bit position

#define FRAMEBUFFER(n) ((unsigned*)(0x04000000u + (unsigned)(n) * kStride * kHeight * 4u))

typedef struct {
  unsigned colour;
  short x, y, z, pad;
} Vertex;

static const unsigned box_buttons[8] = {kUp, kRight, kDown, kLeft, kCross, kCircle, kSquareButton, kTriangle};

static unsigned list[96] __attribute__((aligned(16)));
static Vertex gradient_sprites[2 * kHeight] __attribute__((aligned(16)));
static Vertex frame_sprites[2 * (1 + kBoxes)] __attribute__((aligned(16)));

enum { kBadge = 32, kBadgeX = 440, kBadgeY = 8 };
enum { kBadgeVertex = GE_VTYPE_TEX16 | GE_VTYPE_POS16 | GE_VTYPE_THROUGH };

typedef struct {
  unsigned short u, v;
  short x, y, z;
} TexVertex;

static unsigned badge[kBadge * kBadge] __attribute__((aligned(16)));
static const TexVertex badge_sprite[2] __attribute__((aligned(16))) = {
    {0, 0, kBadgeX, kBadgeY, 0}, {kBadge, kBadge, kBadgeX + kBadge, kBadgeY + kBadge, 0}};
static int badge_made;

static void make_badge(void) {
  for (unsigned y = 0; y < kBadge; ++y) {
    for (unsigned x = 0; x < kBadge; ++x) badge[y * kBadge + x] = ((x ^ y) & 8u) ? 0xFFF0F0F0u : 0xFF303030u;
  }
  badge_made = 1;
}

// Row y of the gradient: blue deepening to teal, opaque (bytes R, G, B, A).
static unsigned gradient(int y) {
  const unsigned r = (unsigned)y / 4u;
  const unsigned g = (unsigned)y / 2u;
  const unsigned b = 96u + (unsigned)y / 2u;
  return 0xFF000000u | (b << 16) | (g << 8) | r;
}

static void set_sprite(Vertex* v, int x, int y, int w, int h, unsigned colour) {
  v[0].colour = colour;
  v[0].x = (short)x;
  v[0].y = (short)y;
  v[0].z = 0;
  v[1].colour = colour;
  v[1].x = (short)(x + w);
  v[1].y = (short)(y + h);
  v[1].z = 0;
}

// Draws the frame into `buffer` and waits until the GE has finished it.
static void draw_frame(unsigned* buffer) {
  GeListBuilder builder;
  GeListBuilder* b = &builder;
  ge_list_init(b, list, (unsigned)list);
  ge_base(b, (unsigned)list);
  ge_frame_buffer(b, (unsigned)buffer, kStride, 3);
  ge_cmd(b, CMD_SCISSOR_START, 0);
  ge_cmd(b, CMD_SCISSOR_END, ((kHeight - 1u) << 10) | (kWidth - 1u));
  ge_cmd(b, CMD_REGION_START, 0);
  ge_cmd(b, CMD_REGION_END, ((kHeight - 1u) << 10) | (kWidth - 1u));
  ge_cmd(b, CMD_SHADE_MODE, 0);
  ge_cmd(b, GE_CMD_TEXTURE_ENABLE, 0);
  ge_blend(b, 0, 2, 3, 0);
  ge_depth_test(b, 0, 7);
  ge_cmd(b, CMD_STENCIL_TEST_ENABLE, 1);
  ge_cmd(b, CMD_STENCIL_TEST, (0xFFu << 16) | (0xFFu << 8) | 1u);  // always, reference 0xFF
  ge_cmd(b, CMD_STENCIL_OP, 2u << 16);                            // replace when drawn
  ge_vtype(b, kSpriteVertex);
  ge_vaddr(b, (unsigned)gradient_sprites);
  ge_prim(b, GE_PRIM_SPRITES, 2 * kHeight);
  ge_vaddr(b, (unsigned)frame_sprites);
  ge_prim(b, GE_PRIM_SPRITES, 2 * (1 + kBoxes));
  // The badge: nearest texels, the texel replaces the colour.
  if (!badge_made) make_badge();
  ge_texture_filter(b, 0, 0);
  ge_cmd(b, GE_CMD_TEXTURE_WRAP, 0);
  ge_texture_function(b, 3, 1);
  ge_texture(b, (unsigned)badge, kBadge, 5, 5, 3);
  ge_vtype(b, kBadgeVertex);
  ge_vaddr(b, (unsigned)badge_sprite);
  ge_prim(b, GE_PRIM_SPRITES, 2);
  ge_finish(b, 0);
  sceGeListSync(sceGeListEnQueue(list, 0, -1, 0), 0);
}

static int picture(int* square_x, int* square_y) {
  for (int row = 0; row < kHeight; ++row) set_sprite(&gradient_sprites[2 * row], 0, row, kWidth, 1, gradient(row));
  int x = *square_x, y = *square_y, dx = 1, dy = 0;
  SceCtrlData pad;
  int frame = 0;
  for (; frame < kFrames; ++frame) {
    sceCtrlReadBufferPositive(&pad, 1);
    const unsigned held = pad.buttons;
    if ((held & (kSelect | kStart)) == (kSelect | kStart)) {
      sceKernelPrintf("[demo] SELECT+START at frame %d\n", frame);
      break;
    }
    if (held & (kUp | kRight | kDown | kLeft)) {
      dx = ((held & kRight) ? 2 : 0) - ((held & kLeft) ? 2 : 0);
      dy = ((held & kDown) ? 2 : 0) - ((held & kUp) ? 2 : 0);
    }
    x = (x + dx + 449) % 449;
    y = (y + dy + 241) % 241;
    set_sprite(&frame_sprites[0], x, y, kSquare, kSquare, 0xFF20E0F0u);
    for (int i = 0; i < kBoxes; ++i) {
      set_sprite(&frame_sprites[2 + 2 * i], 16 + 32 * i, 244, 24, 16,
                 (held & box_buttons[i]) ? box_colours[i] : 0xFF404040u);
    }
    unsigned* buffer = FRAMEBUFFER(frame & 1);
    draw_frame(buffer);
    sceDisplaySetFrameBuf(buffer, kStride, 3, 1);
    sceDisplayWaitVblankStart();
  }
  *square_x = x;
  *square_y = y;
  return frame;
}

int main(void) {
  sceKernelPrintf("[demo] Kestrin Vigil native runtime demo: translated guest code on the HLE kernel\n");
  if (read_disc_file()) {
    sceKernelPrintf("[demo] disc file DEMO.DAT: %s\n", title);
  } else {
    sceKernelPrintf("[demo] DEMO.DAT missing or short: built-in box colours\n");
  }
  int x = kStartX, y = kStartY;
  unsigned runs = 0;
  const unsigned loaded = savedata_run(kAutoLoad);
  if (loaded != 0) {
    sceKernelPrintf("[demo] no save KVDEMO0000 found (%08X): the square starts at (%d, %d)\n", loaded, x, y);
  } else if (save_block[kSaveDataSize / 4] != sizeof save_record || save_record.magic[0] != 'K' ||
             save_record.magic[1] != 'V' || save_record.magic[2] != 'D' || save_record.magic[3] != 'M' ||
             save_record.x < 0 || save_record.x >= 449 || save_record.y < 0 || save_record.y >= 241) {
    sceKernelPrintf("[demo] save KVDEMO0000 not understood: the square starts at (%d, %d)\n", x, y);
  } else {
    x = save_record.x;
    y = save_record.y;
    runs = save_record.runs;
    sceKernelPrintf("[demo] loaded save KVDEMO0000: square at (%d, %d), %u runs saved\n", x, y, runs);
  }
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
  const int frames = picture(&x, &y);
  sceKernelPrintf("[demo] picture frames shown: %d\n", frames);
  save_record.magic[0] = 'K';
  save_record.magic[1] = 'V';
  save_record.magic[2] = 'D';
  save_record.magic[3] = 'M';
  save_record.x = x;
  save_record.y = y;
  save_record.runs = runs + 1;
  const unsigned saved = savedata_run(kAutoSave);
  if (saved == 0) {
    sceKernelPrintf("[demo] saved KVDEMO0000: square at (%d, %d), %u runs saved\n", x, y, runs + 1);
  } else {
    sceKernelPrintf("[demo] save KVDEMO0000 failed: %08X\n", saved);
  }
  sceKernelPrintf("[demo] virtual time used: %u us; main thread returns now\n",
                  sceKernelGetSystemTimeLow() - started);
  return 0;
}
