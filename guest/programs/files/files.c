// The file services as a game uses them, over a small disc tree (make_tree.py):
// a directory listing with sizes and virtual sectors, one file through three
// spellings of its path, a raw-sector window across two files, the hand-off
// of a virtual read to another thread, and the refusals (a write open, a path
// that leaves the disc root). Each step prints what the guest sees; byte
// contents are printed as FNV-1a checksums.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelChangeThreadPriority(int thread, int priority);
int sceKernelWaitThreadEnd(int thread, unsigned* timeout);
int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* buffer, unsigned size);
long long sceIoLseek(int fd, long long offset, int whence);
int sceIoLseek32(int fd, int offset, int whence);
int sceIoClose(int fd);
int sceIoDopen(const char* path);
int sceIoDread(int fd, void* entry);
int sceIoDclose(int fd);
int sceIoGetstat(const char* path, void* stat);

// The 352-byte directory entry: stat (mode at 0, size at 8, first private
// word, the virtual sector, at 64), then the name at 88.
struct DirEntry {
  unsigned mode;
  unsigned attributes;
  unsigned size_low;
  unsigned size_high;
  unsigned char times[48];
  unsigned private_words[6];
  char name[256];
  unsigned char reserved[8];
};

static unsigned char buffer[0x2000];
static volatile int flag;

static unsigned fnv(const unsigned char* bytes, unsigned count) {
  unsigned hash = 2166136261u;
  for (unsigned i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

static unsigned nonzero(const unsigned char* bytes, unsigned count) {
  unsigned n = 0;
  for (unsigned i = 0; i < count; ++i) n += bytes[i] != 0;
  return n;
}

// Sets the flag in its first instructions and ends.
static int flagger(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  flag = 1;
  return 0;
}

static void list_usrdir(void) {
  static struct DirEntry entry;
  const int dir = sceIoDopen("disc0:/PSP_GAME/USRDIR");
  int result;
  while ((result = sceIoDread(dir, &entry)) > 0) {
    if (entry.mode & 0x1000) {
      sceKernelPrintf("%s: directory\n", entry.name);
    } else {
      sceKernelPrintf("%s: %u bytes at sector %x\n", entry.name, entry.size_low,
                      entry.private_words[0]);
    }
  }
  sceKernelPrintf("listing ends with %d, close %d\n", result, sceIoDclose(dir));
}

static void read_whole(const char* path) {
  const int fd = sceIoOpen(path, 1, 0);
  const int got = sceIoRead(fd, buffer, sizeof buffer);
  sceKernelPrintf("%s: %d bytes, fnv %08x, close %d\n", path, got, fnv(buffer, got > 0 ? got : 0),
                  sceIoClose(fd));
}

int main(void) {
  list_usrdir();

  read_whole("disc0:/psp_game/usrdir/b.bin");
  read_whole("umd0:PSP_GAME\\USRDIR\\B.BIN");
  read_whole("disc0:/sce_lbn0x10001_size0x1388");

  // Sector 0x10000 holds A (0x600 bytes, then 0x200 zeros), 0x10001 starts B.
  const int range = sceIoOpen("disc0:/sce_lbn0x10000_size0x1000", 1, 0);
  const long long at = sceIoLseek(range, 0x500, 0);
  const int got = sceIoRead(range, buffer, 0x400);
  sceKernelPrintf("range seek %d, read %d: A tail %08x, gap %d nonzero, B head %08x\n", (int)at,
                  got, fnv(buffer, 0x100), nonzero(buffer + 0x100, 0x200),
                  fnv(buffer + 0x300, 0x100));

  // The reader (40) hands over to the flagger (50) during its virtual read.
  sceKernelChangeThreadPriority(0, 40);
  const int thread = sceKernelCreateThread("flagger", flagger, 50, 0x1000, 0, 0);
  sceKernelStartThread(thread, 0, 0);
  sceIoLseek32(range, 0, 0);
  const int handed = sceIoRead(range, buffer, 0x800);
  sceKernelPrintf("read %d with another thread ready: flag %d\n", handed, flag);
  sceKernelPrintf("flagger ended: %d\n", sceKernelWaitThreadEnd(thread, 0));
  const int alone = sceIoRead(range, buffer, 0x800);
  sceKernelPrintf("read %d alone: B %08x, close %d\n", alone, fnv(buffer, 0x800), sceIoClose(range));

  sceKernelPrintf("write open %08x, read-write open %08x\n",
                  sceIoOpen("disc0:/PSP_GAME/USRDIR/NEW.BIN", 0x0602, 0777),
                  sceIoOpen("disc0:/PSP_GAME/USRDIR/A.BIN", 3, 0));
  sceKernelPrintf("leaving the root %08x\n", sceIoOpen("disc0:/PSP_GAME/USRDIR/../SYSDIR/X", 1, 0));

  static unsigned stat[22];
  const int stat_result = sceIoGetstat("disc0:/PSP_GAME/USRDIR/sub/c.bin", stat);
  sceKernelPrintf("stat %d: mode %x attributes %x size %u\n", stat_result, stat[0], stat[1], stat[2]);
  return 0;
}
