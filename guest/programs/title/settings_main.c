// A guest at the game's addresses for the in-game PC settings: it keeps the
// game's two frame-rate words at 20.0 and 30.0, turns the console-ready word
// on after its second vblank wait, prints the registrations its registrars
// recorded (control_map_functions.S) once the third wait returns, then
// changes four settings the way the game's console would, runs the
// "PC_ResolutionNext" command through its entry, and at frame 40 runs
// "PC_QuitGame". It never ends on its own: the quit ends the run. Frames 32
// and 33 are printed, around the settings file's save.

#include <stdint.h>

#include "guest/programs/title/title_guest.h"

int sceKernelPrintf(const char* format, ...);
void register_command(void);
void register_bool(void);
void register_int(void);
void register_float(void);

// Only the host calls the registrars: this table makes them entry points.
void (*const volatile registrars[])(void) = {register_command, register_bool, register_int,
                                             register_float};
int sceDisplayWaitVblankStart(void);

enum { kSlotFrameRateCap = 2, kSlotShadows = 4, kSlotLookX = 7, kSlotControlScheme = 12 };
enum { kQuitGame = 17, kResolutionNext = 18 };

typedef struct {
  uint32_t kind, name, value, a2, a3, f12, f13, initial;
} Registration;

static volatile Registration* record(int index) {
  return (volatile Registration*)(TITLE_RECORDS + 32u * (uint32_t)index);
}

static void print_registrations(void) {
  const int count = *(volatile int*)TITLE_REGISTRATIONS;
  const uint32_t block = record(0)->value;
  for (int i = 0; i < count; ++i) {
    volatile Registration* r = record(i);
    char name[40];
    const volatile uint16_t* wide = (const volatile uint16_t*)r->name;
    int n = 0;
    while (n < 39 && wide[n] != 0) {
      name[n] = (char)wide[n];
      ++n;
    }
    name[n] = 0;
    sceKernelPrintf("%c %s +%X %X %X %08X %08X = %08X\n", (int)r->kind, name,
                    r->value - block, r->a2, r->a3, r->f12, r->f13,
                    r->kind == TAG_COMMAND ? 0u : r->initial);
  }
}

static void put_float(int slot, uint32_t bits) { *(volatile uint32_t*)record(slot)->value = bits; }

static void run_command(int index) {
  void (*command)(void) = (void (*)(void))record(index)->value;
  command();
}

int main(void) {
  *(volatile uint32_t*)TITLE_RATE_WORD_A = 0x41A00000u;  // 20.0
  *(volatile uint32_t*)TITLE_RATE_WORD_B = 0x41F00000u;  // 30.0
  *(volatile uint32_t*)TITLE_REGISTRATIONS = 0;
  for (int frame = 1;; ++frame) {
    sceDisplayWaitVblankStart();
    if (frame == 2) *(volatile uint32_t*)TITLE_CONSOLE_READY = 1;
    if (frame == 3) {
      sceKernelPrintf("registrations: %d\n", *(volatile int*)TITLE_REGISTRATIONS);
      print_registrations();
      put_float(kSlotFrameRateCap, 0x42B40000u);  // 90.0
      put_float(kSlotShadows, 0);
      put_float(kSlotLookX, 0x3FC00000u);  // 1.5
      put_float(kSlotControlScheme, 0);
      run_command(kResolutionNext);
    }
    if (frame == 32 || frame == 33) sceKernelPrintf("frame %d\n", frame);
    if (frame == 40) run_command(kQuitGame);
  }
}
