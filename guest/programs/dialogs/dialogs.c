// The message dialog and the on-screen keyboard as a game drives them: a
// yes/no question answered with the pad, an error report the game aborts, a
// save-data start refused while a dialog is up, and the keyboard twice. Every
// call's answer is printed; the question waits for a vblank after each update,
// as a game's frame does, and so does the keyboard until it is finished. The
// test scripts the pad and sets the keyboard's host text (KESTRIN_OSK_TEXT)
// through the checkpoint import, or types it through the controller-step
// harness. The module
// information comes from the end-to-end programs' module_info.c.

typedef unsigned int u32;
typedef unsigned short u16;

int sceKernelPrintf(const char* format, ...);
int sceDisplayWaitVblankStart(void);
int sceUtilityMsgDialogInitStart(void* parameter);
int sceUtilityMsgDialogGetStatus(void);
int sceUtilityMsgDialogUpdate(int frames);
int sceUtilityMsgDialogShutdownStart(void);
int sceUtilityMsgDialogAbort(void);
int sceUtilityOskInitStart(void* parameter);
int sceUtilityOskGetStatus(void);
int sceUtilityOskUpdate(int frames);
int sceUtilityOskShutdownStart(void);
int sceUtilitySavedataInitStart(void* parameter);
void kestrin_test_checkpoint(const char* label);

void* memset(void* destination, int value, unsigned size);

static u32 message[708 / 4];
static u32 savedata[1536 / 4];
static u32 keyboard[64 / 4];
static u32 field[52 / 4];
static u16 description[] = {'N', 'A', 'M', 'E', 0};
static u16 output[16];

static void show(const char* call, int v0) { sceKernelPrintf("  %s: %X\n", call, v0); }

static void message_block(u32 size, u32 mode, u32 options, const char* text) {
  memset(message, 0, sizeof message);
  message[0] = size;
  message[8 / 4] = 1;  // CROSS confirms
  message[52 / 4] = mode;
  char* bytes = (char*)message + 60;
  for (int i = 0; text[i] != 0; ++i) bytes[i] = text[i];
  if (size >= 580) message[572 / 4] = options;
}

// A utility's status and update, once a frame (a vblank apart) until it
// has finished (status 3), at most `frames` times, as a game's frame does.
static void update_each_frame(int (*get_status)(void), int (*update)(int), int frames) {
  for (int frame = 0; frame < frames; ++frame) {
    const int status = get_status();
    show("status", status);
    if (status == 3) break;
    show("update", update(1));
    sceDisplayWaitVblankStart();
  }
}

static void release_dialog(void) {
  show("shutdown", sceUtilityMsgDialogShutdownStart());
  show("status", sceUtilityMsgDialogGetStatus());
  show("status", sceUtilityMsgDialogGetStatus());
}

static void print_units(void) {
  char text[16];
  int count = 0;
  while (count < 15 && output[count] != 0) {
    text[count] = (char)output[count];
    ++count;
  }
  text[count] = 0;
  sceKernelPrintf("  result %u, %d units \"%s\" then %X\n", field[44 / 4], count, text, output[count]);
}

static void run_keyboard(void) {
  memset(keyboard, 0, sizeof keyboard);
  memset(field, 0, sizeof field);
  memset(output, 0xFF, sizeof output);
  keyboard[0] = sizeof keyboard;
  keyboard[48 / 4] = 1;
  keyboard[52 / 4] = (u32)field;
  field[28 / 4] = (u32)description;
  field[36 / 4] = 16;
  field[40 / 4] = (u32)output;
  show("init", sceUtilityOskInitStart(keyboard));
  update_each_frame(sceUtilityOskGetStatus, sceUtilityOskUpdate, 600);
  show("shutdown", sceUtilityOskShutdownStart());
  show("status", sceUtilityOskGetStatus());
  show("status", sceUtilityOskGetStatus());
  print_units();
}

int main(void) {
  sceKernelPrintf("yes/no question\n");
  message_block(580, 1, 0x10, "Overwrite the save?");
  show("init", sceUtilityMsgDialogInitStart(message));
  update_each_frame(sceUtilityMsgDialogGetStatus, sceUtilityMsgDialogUpdate, 10);
  release_dialog();
  sceKernelPrintf("  button %u\n", message[576 / 4]);

  sceKernelPrintf("error report, aborted\n");
  message_block(572, 0, 0, "");
  message[56 / 4] = 0x80110306;
  show("init", sceUtilityMsgDialogInitStart(message));
  show("status", sceUtilityMsgDialogGetStatus());
  show("update", sceUtilityMsgDialogUpdate(1));
  show("abort", sceUtilityMsgDialogAbort());
  show("status", sceUtilityMsgDialogGetStatus());
  release_dialog();

  sceKernelPrintf("save data while a dialog is up\n");
  message_block(580, 1, 0x20, "Saving...");
  savedata[0] = sizeof savedata;
  show("init", sceUtilityMsgDialogInitStart(message));
  show("save-data init", sceUtilitySavedataInitStart(savedata));
  show("abort", sceUtilityMsgDialogAbort());
  release_dialog();

  sceKernelPrintf("keyboard\n");
  run_keyboard();
  kestrin_test_checkpoint("next keyboard text");
  sceKernelPrintf("keyboard again\n");
  run_keyboard();
  return 0;
}
