// A raw-sector read while other threads want the processor. The read of a
// virtual-disc range hands the processor to a ready thread, and the reader
// must run again whatever that thread does: first a lower-priority thread
// that spins without an import (each turn of its loop calls a function on
// another page and comes back, so its dispatch never ends; the clock tick
// counts the calls), then the same beside a
// higher-priority thread that delays in a loop. Each step prints what the
// guest sees. The module information comes from the end-to-end programs'
// module_info.c.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelChangeThreadPriority(int thread, int priority);
int sceKernelDelayThread(unsigned microseconds);
int sceKernelWaitThreadEnd(int thread, unsigned* timeout);
int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* buffer, unsigned size);
int sceIoClose(int fd);

static unsigned char buffer[0x800];
static volatile int spinning;
static volatile int spinner_started;
static volatile unsigned spins;
static volatile int delaying;
static volatile unsigned naps;

// The step and the spinner each begin a page of their own, so that each
// step is a chained call that returns into the loop: the spinner's dispatch
// never ends.
static __attribute__((noinline, aligned(0x2000))) void spin_step(void) { spins = spins + 1; }

static __attribute__((aligned(0x2000))) int spinner(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  spinner_started = 1;
  while (spinning) spin_step();
  return 0;
}

static int napper(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  while (delaying) {
    sceKernelDelayThread(100);
    naps = naps + 1;
  }
  return 0;
}

static int start(const char* name, ThreadEntry entry, int priority) {
  const int thread = sceKernelCreateThread(name, entry, priority, 0x1000, 0, 0);
  sceKernelStartThread(thread, 0, 0);
  return thread;
}

// Sector 0 lies on the virtual disc but in no file: 0x800 zero bytes.
static void read_range(const char* while_what) {
  const int range = sceIoOpen("disc0:/sce_lbn0x0_size0x800", 1, 0);
  for (unsigned i = 0; i < sizeof buffer; ++i) buffer[i] = 0xA5;
  const int got = sceIoRead(range, buffer, sizeof buffer);
  const int spun = spinner_started;
  spinning = 0;
  delaying = 0;
  unsigned nonzero = 0;
  for (unsigned i = 0; i < sizeof buffer; ++i) nonzero += buffer[i] != 0;
  sceKernelPrintf("read %d while %s: %u nonzero, spinner ran %s, close %d\n", got, while_what,
                  nonzero, spun ? "yes" : "no", sceIoClose(range));
}

int main(void) {
  sceKernelChangeThreadPriority(0, 40);

  spinning = 1;
  spinner_started = 0;
  const int lone = start("spinner", spinner, 50);
  read_range("a lower thread spins");
  sceKernelPrintf("spinner ended: %d\n", sceKernelWaitThreadEnd(lone, 0));

  spinning = 1;
  spinner_started = 0;
  delaying = 1;
  const int second = start("spinner", spinner, 50);
  const int nap = start("napper", napper, 30);  // runs at once, until its first delay
  read_range("a higher thread delays in a loop");
  sceKernelPrintf("napper ended: %d, napped %s; spinner ended: %d\n", sceKernelWaitThreadEnd(nap, 0),
                  naps != 0 ? "yes" : "no", sceKernelWaitThreadEnd(second, 0));
  return 0;
}
