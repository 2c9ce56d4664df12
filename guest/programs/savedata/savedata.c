// The save-data utility as a game drives it: each operation is one run of
// InitStart, Update and GetStatus until finished, ShutdownStart and GetStatus
// until free. The program saves, loads, lists, measures, erases and deletes
// the profile GAME01SLOT0 (and GAME01SLOT10), prints each result, and after
// each step calls the test's checkpoint import, which records the save tree.
// The module information comes from the end-to-end programs' module_info.c.

typedef unsigned int u32;

int sceKernelPrintf(const char* format, ...);
int sceUtilitySavedataInitStart(void* parameter);
int sceUtilitySavedataUpdate(int frames);
int sceUtilitySavedataGetStatus(void);
int sceUtilitySavedataShutdownStart(void);
void kestrin_test_checkpoint(const char* label);

void* memcpy(void* destination, const void* source, unsigned size);
void* memset(void* destination, int value, unsigned size);

// Byte offsets into the parameter block, not word indexes: kResult at 28 is block[7].
enum {
  kMode = 48, kGameName = 60, kSaveName = 76, kFileName = 100, kDataAddress = 116,
  kDataCapacity = 120, kDataSize = 124, kIcon0 = 1412, kFreeSpace = 1488,
  kProfileSize = 1492, kSize = 1496, kList = 1524, kResult = 28,
};

static u32 block[1536 / 4];
static char data[64];
static const char icon[] = "\x89PNG icon of slot 0";
static u32 list_header[3];
// Room for four 72-byte entries; the capacity main puts in list_header[0] must match.
static unsigned char list_entries[4 * 72];
static u32 free_space[5];
static unsigned char profile_size[64];
static u32 size_record[7];

// The offset must be a multiple of 4, since the division drops any remainder.
static void set_word(u32 offset, u32 value) { block[offset / 4] = value; }
static u32 word(u32 offset) { return block[offset / 4]; }

// Clears the whole field first, so going from SLOT10 back to SLOT0 leaves no stray digit. A text
// that fills the field gets no terminator.
static void set_text(u32 offset, u32 field, const char* text) {
  unsigned char* bytes = (unsigned char*)block + offset;
  memset(bytes, 0, field);
  for (u32 i = 0; i < field && text[i] != 0; ++i) bytes[i] = (unsigned char)text[i];
}

static void set_names(const char* game, const char* save, const char* file) {
  set_text(kGameName, 13, game);
  set_text(kSaveName, 20, save);
  set_text(kFileName, 13, file);
}

// The text must fit the 64-byte buffer, as the copy has no bound. The stored size leaves out the
// terminator, and capacity is only reported to the utility, so a caller can claim less room than
// there is.
static void set_data(const char* text, u32 capacity) {
  u32 size = 0;
  while (text[size] != 0) ++size;
  memset(data, 0, sizeof data);
  memcpy(data, text, size);
  set_word(kDataAddress, (u32)data);
  set_word(kDataCapacity, capacity);
  set_word(kDataSize, size);
}

// One whole run of `mode`; prints a status that is not the expected one.
static u32 run(u32 mode) {
  set_word(kMode, mode);
  int v0 = sceUtilitySavedataInitStart(block);
  if (v0 != 0) sceKernelPrintf("init start: %08X\n", v0);
  int status = 0;
  // Status 3 means finished. The limit of 10 polls keeps a stuck operation from hanging the
  // program.
  for (int frame = 0; frame < 10 && status != 3; ++frame) {
    sceUtilitySavedataUpdate(1);
    status = sceUtilitySavedataGetStatus();
  }
  if (status != 3) sceKernelPrintf("never finished: status %d\n", status);
  sceUtilitySavedataShutdownStart();
  // Waits for status 0 so that the next run starts with the utility free; it gives up silently
  // after 10 polls.
  for (int frame = 0; frame < 10 && status != 0; ++frame) status = sceUtilitySavedataGetStatus();
  return word(kResult);
}

// The checkpoint comes after run has shut the utility down, so it follows the whole operation.
static void step(const char* label, u32 mode) {
  const u32 result = run(mode);
  sceKernelPrintf("%s: %08X\n", label, result);
  kestrin_test_checkpoint(label);
}

// The count in list_header[1] is never set here; it comes from the list operation. Each name
// starts 52 bytes into its entry, so the second is at 72 + 52 = 124.
static void print_list(void) {
  sceKernelPrintf("  %u entries\n", list_header[1]);
  for (u32 i = 0; i < list_header[1]; ++i) {
    sceKernelPrintf("  \"%s\"\n", (const char*)list_entries + 72 * i + 52);
  }
}

// Loads start from set_data(""), which zeroes both buffer and size, so what is printed here came
// from the load.
static void print_load(void) {
  sceKernelPrintf("  %u bytes \"%s\"\n", word(kDataSize), data);
}

int main(void) {
  memset(block, 0, sizeof block);
  set_word(0, sizeof block);
  set_names("GAME01", "SLOT0", "");
  list_header[0] = 4;
  list_header[2] = (u32)list_entries;
  set_word(kList, (u32)list_header);

  step("list", 11);
  print_list();

  set_data("first save of slot 0", sizeof data);
  set_word(kIcon0, (u32)icon);
  set_word(kIcon0 + 4, sizeof icon);
  // The buffer size above counts the string's terminator, 20 bytes; the icon's own size does not,
  // 19.
  set_word(kIcon0 + 8, sizeof icon - 1);
  step("save", 1);

  set_data("", sizeof data);
  step("load", 0);
  print_load();

  set_data("", 19);  // the file holds 20 bytes
  step("load one byte short", 0);

  set_data("file-mode data", sizeof data);
  step("file save", 13);

  set_data("", sizeof data);
  step("file load", 15);
  print_load();

  set_names("GAME01", "SLOT10", "");
  set_data("slot ten", sizeof data);
  // Only the icon's size becomes 0; its address and buffer size stay in the block.
  set_word(kIcon0 + 8, 0);
  step("save slot 10", 1);

  set_names("GAME01", "SLOT0", "");
  step("list", 11);
  print_list();

  set_word(kFreeSpace, (u32)free_space);
  set_word(kProfileSize, (u32)profile_size);
  set_word(kSize, (u32)size_record);
  step("size", 8);
  // Prints only whether the free space is nonzero, so the output does not depend on the amount.
  sceKernelPrintf("  cluster %u, free space known: %s\n", free_space[0],
                  free_space[2] != 0 ? "yes" : "no");
  // The figures follow a 16-byte and a 20-byte name, hence 36, and are laid out like size_record.
  const u32* used = (const u32*)(profile_size + 36);
  sceKernelPrintf("  profile %s%s: %u clusters %u KB \"%s\" %u KB \"%s\"\n", profile_size,
                  profile_size + 16, used[0], used[1], (const char*)&used[2], used[4],
                  (const char*)&used[5]);
  sceKernelPrintf("  size: %u clusters %u KB \"%s\" %u KB \"%s\"\n", size_record[0],
                  size_record[1], (const char*)&size_record[2], size_record[4],
                  (const char*)&size_record[5]);

  step("erase", 19);
  // Empties the buffer so that earlier data cannot pass for a successful load.
  set_data("", sizeof data);
  step("load after erase", 0);
  step("delete", 9);
  step("delete again", 9);

  set_names("GAME:01", "SLOT0", "");
  set_data("never saved", sizeof data);
  step("save GAME:01", 1);
  return 0;
}
