// A guest at the game's addresses with one menu page, for the menu mouse
// support: a list of 20 rows (5 shown), a slider for the setting
// "MusicVolume" (0..1 in steps of 0.25) and a button prompt (BU_CIRCLE
// with its label), in page slot 0. It turns the console-ready word on
// after its second vblank wait, so the PC settings page is installed at
// the third. Every frame it reads the pad and prints, when they change,
// the pad word (the menu presses), the list's selected and first row and
// the setting's value; the game's focus notification (menu_focus.S) prints
// its arguments. At frame 40 it runs "PC_QuitGame", which ends the run.

#include <stdint.h>

#include "guest/programs/title/title_guest.h"

int sceKernelPrintf(const char* format, ...);
int sceDisplayWaitVblankStart(void);
typedef struct {
  unsigned time_stamp;
  unsigned buttons;
  unsigned char stick_x;
  unsigned char stick_y;
  unsigned char reserved[6];
} SceCtrlData;
int sceCtrlPeekBufferPositive(SceCtrlData* data, int count);

void register_command(void);
void register_bool(void);
void register_int(void);
void register_float(void);
void focus_notification(void);
void setting_lookup(void);

// Only the host calls these: the table makes them entry points.
void (*const volatile host_called[])(void) = {register_command, register_bool, register_int,
                                              register_float, focus_notification, setting_lookup};

enum { kQuitGame = 17, kLastFrame = 40 };
enum { kPage = 0x700, kList = 0x11, kSlider = 0x31 };

#define WORD(address) (*(volatile uint32_t*)(address))
#define REAL(address) (*(volatile float*)(address))

static uint32_t next_free = TITLE_MENU_ARENA;

static uint32_t allocate(uint32_t size) {
  const uint32_t at = next_free;
  for (uint32_t i = 0; i < size; i += 4) WORD(at + i) = 0;
  next_free += (size + 15u) & ~15u;
  return at;
}

static uint32_t widget(uint32_t type, uint32_t id) {
  const uint32_t w = allocate(288);
  WORD(w + 4) = type;
  WORD(w + 144) = id;
  WORD(w + 48) = allocate(4 * 8);
  return w;
}

static void add(uint32_t parent, uint32_t child) {
  const uint32_t count = WORD(parent + 52);
  WORD(WORD(parent + 48) + 4 * count) = child;
  WORD(parent + 52) = count + 1;
}

static uint32_t container(uint32_t parent, uint32_t type, uint32_t id, int selectable) {
  const uint32_t c = widget(type, id);
  *(volatile uint8_t*)(c + 152) = (uint8_t)selectable;
  *(volatile uint8_t*)(c + 153) = (uint8_t)selectable;
  add(parent, c);
  return c;
}

static uint32_t leaf(uint32_t parent, uint32_t type, float x, float y, float w, float h) {
  const uint32_t l = widget(type, 0);
  REAL(l + 20) = x;
  REAL(l + 24) = y;
  REAL(l + 152) = w;
  REAL(l + 156) = h;
  add(parent, l);
  return l;
}

// The game's name hash.
static uint32_t name_hash(const char* name) {
  uint32_t hash = 0;
  for (; *name != 0; ++name) {
    uint32_t c = (uint8_t)*name;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == '\\') c = '/';
    hash = hash * 31u + c;
  }
  return hash;
}

// The setting table: one float setting.
static volatile union {
  float value;
  uint32_t bits;
} music_volume = {0.25f};
static uint32_t music_record;
static const char music_name[] = "MusicVolume";

uint32_t find_setting(const volatile uint16_t* name) {
  int i = 0;
  while (music_name[i] != 0 && name[i] == (uint16_t)music_name[i]) ++i;
  return music_name[i] == 0 && name[i] == 0 ? music_record : 0;
}

void note_focus(uint32_t id, uint32_t page, uint32_t event, uint32_t zero) {
  sceKernelPrintf("focus %X page %X event %u %u\n", id, page, event, zero);
}

static uint32_t list;

static void build_menu(void) {
  music_record = allocate(64);
  WORD(music_record + 16) = 2;
  WORD(music_record + 24) = (uint32_t)&music_volume;
  REAL(music_record + 28) = 0.0f;
  REAL(music_record + 32) = 1.0f;

  const uint32_t page = widget(0, kPage);
  WORD(page + 236) = 0x2000;

  // The list: x 40..240, y 40..90; rows 10 units tall end at x 220.
  list = container(page, 2005, kList, 1);
  REAL(list + 20) = 40.0f;
  REAL(list + 24) = 40.0f;
  REAL(list + 244) = 200.0f;
  REAL(list + 248) = 50.0f;
  const uint32_t rows = allocate(16 * 20);
  for (int i = 0; i < 20; ++i) {
    REAL(rows + 16 * i) = 40.0f;
    REAL(rows + 16 * i + 4) = 40.0f + 10.0f * (float)i;
    REAL(rows + 16 * i + 8) = 220.0f;
    REAL(rows + 16 * i + 12) = 50.0f + 10.0f * (float)i;
  }
  WORD(list + 200) = rows;
  WORD(list + 240) = 20;
  WORD(list + 276) = 5;

  // The slider: its track x 40..140, y 120..128.
  const uint32_t slider = container(page, 2003, kSlider, 1);
  leaf(slider, 1003, 40.0f, 120.0f, 100.0f, 8.0f);
  REAL(slider + 200) = 0.25f;
  REAL(slider + 216) = 0.0f;
  REAL(slider + 220) = 1.0f;
  WORD(slider + 224) = (uint32_t)music_name;

  // The prompt: a circle picture and its label.
  const uint32_t prompt = container(page, 2001, 0, 0);
  const uint32_t icon = leaf(prompt, 1002, 300.0f, 240.0f, 12.0f, 12.0f);
  WORD(icon + 184) = name_hash("BU_CIRCLE");
  leaf(prompt, 1001, 314.0f, 240.0f, 40.0f, 12.0f);

  WORD(TITLE_FOCUSED_PAGE_INDEX) = 0;
  WORD(TITLE_PAGE_SLOT_COUNT) = 1;
  *(volatile uint8_t*)TITLE_PAGE_FLAGS = 1;
  WORD(TITLE_PAGE_ADDRESSES) = page;
}

static void quit_game(void) {
  void (*command)(void) = (void (*)(void))WORD(TITLE_RECORDS + 32u * kQuitGame + 8);
  command();
}

int main(void) {
  build_menu();
  WORD(TITLE_REGISTRATIONS) = 0;
  uint32_t last_pad = 0;
  uint32_t last_row = 0;
  uint32_t last_first = 0;
  uint32_t last_volume = music_volume.bits;
  for (int frame = 1;; ++frame) {
    sceDisplayWaitVblankStart();
    if (frame == 2) WORD(TITLE_CONSOLE_READY) = 1;
    SceCtrlData pad;
    sceCtrlPeekBufferPositive(&pad, 1);
    if (pad.buttons != last_pad) {
      sceKernelPrintf("frame %d pad %04X\n", frame, pad.buttons);
      last_pad = pad.buttons;
    }
    if (WORD(list + 252) != last_row || WORD(list + 260) != last_first) {
      last_row = WORD(list + 252);
      last_first = WORD(list + 260);
      sceKernelPrintf("frame %d row %u first %08X\n", frame, last_row, last_first);
    }
    if (music_volume.bits != last_volume) {
      last_volume = music_volume.bits;
      sceKernelPrintf("frame %d MusicVolume %08X\n", frame, last_volume);
    }
    if (frame == kLastFrame) quit_game();
  }
}
