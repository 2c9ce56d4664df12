// What a game built for the console sees of the kernel where the console's
// results are known: timed waits on semaphores and event flags, waits ended
// by a deletion, the semaphore count codes, the rotation range, the FPU state
// of a new thread, partition blocks freed and allocated again and again, and
// the real-time clock's conversions and time zone. Deterministic apart from
// the host's wall clock, of which only differences are printed: no clock
// tick is installed, so virtual time moves only when every thread waits. The
// module information comes from the end-to-end programs' module_info.c.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelDelayThread(unsigned microseconds);
int sceKernelRotateThreadReadyQueue(int priority);
unsigned sceKernelGetSystemTimeLow(void);
int sceKernelCreateSema(const char* name, unsigned attributes, int initial, int maximum,
                        void* options);
int sceKernelDeleteSema(int sema);
int sceKernelSignalSema(int sema, int count);
// The timeout is passed by address, and the tests print the word again after a wait to show what
// the kernel left in it. A null pointer means waiting without a limit.
int sceKernelWaitSema(int sema, int count, unsigned* timeout);
int sceKernelWaitSemaCB(int sema, int count, unsigned* timeout);
int sceKernelPollSema(int sema, int count);
int sceKernelCreateEventFlag(const char* name, unsigned attributes, unsigned pattern,
                             void* options);
int sceKernelDeleteEventFlag(int flag);
int sceKernelWaitEventFlag(int flag, unsigned bits, unsigned mode, unsigned* result,
                           unsigned* timeout);
int sceKernelWaitEventFlagCB(int flag, unsigned bits, unsigned mode, unsigned* result,
                             unsigned* timeout);
int sceKernelAllocPartitionMemory(int partition, const char* name, int type, unsigned size,
                                  void* address);
int sceKernelFreePartitionMemory(int block);
void* sceKernelGetBlockHeadAddr(int block);
int sceRtcConvertUtcToLocalTime(const unsigned long long* utc, unsigned long long* local);
int sceRtcConvertLocalTimeToUTC(const unsigned long long* local, unsigned long long* utc);
int sceRtcGetCurrentClock(void* date, int time_zone_minutes);
int sceRtcGetCurrentClockLocalTime(void* date);
int sceRtcGetTick(const void* date, unsigned long long* tick);

// Handles shared with the helper threads, which read them when they run. They must therefore be
// stored before such a thread starts; timed_waits and deletions each put their own objects here.
static int sema;
static int flag;

// ---- timed waits --------------------------------------------------------------

static int late_signaller(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  // Main is blocked in its own wait by the time this less urgent thread runs, so with both
  // waiting, virtual time can move to 300 us and the signal arrives well inside main's 1000 us
  // limit.
  sceKernelDelayThread(300);
  sceKernelSignalSema(sema, 1);
  return 0;
}

// The semaphore starts at 0 and nothing signals it during the first wait, so only the timeout can
// end that one. The second wait is identical except for a helper that signals in time, which sets
// the expired and the granted result side by side.
static void timed_waits(void) {
  sema = sceKernelCreateSema("timed", 0, 0, 1, 0);
  unsigned timeout = 1000;
  // Read before the wait and subtracted after it. The difference is unsigned, so it stays right
  // even if the low word of the clock wraps in between.
  unsigned start = sceKernelGetSystemTimeLow();
  int result = sceKernelWaitSema(sema, 1, &timeout);
  sceKernelPrintf("sema wait of 1000 us: %08x, word %u, after %u us\n", result, timeout,
                  sceKernelGetSystemTimeLow() - start);

  // A less urgent thread signals 300 us later.
  sceKernelStartThread(sceKernelCreateThread("signaller", late_signaller, 40, 0x1000, 0, 0), 0, 0);
  // The word was handed to the kernel by address, so it is set again before each wait instead of
  // relying on what the last one left there.
  timeout = 1000;
  start = sceKernelGetSystemTimeLow();
  result = sceKernelWaitSemaCB(sema, 1, &timeout);
  sceKernelPrintf("sema wait granted: %08x, word %u, after %u us\n", result, timeout,
                  sceKernelGetSystemTimeLow() - start);
  sceKernelDeleteSema(sema);

  flag = sceKernelCreateEventFlag("timed", 0, 0x8, 0);
  // A marker that differs from the flag's pattern 0x8: printing 8 shows that the kernel stored the
  // pattern although the wait failed, ffffffff that it left the word alone. Bit 0x1 is never set,
  // so neither flag wait can be granted.
  unsigned seen = 0xFFFFFFFF;
  timeout = 1000;
  result = sceKernelWaitEventFlag(flag, 0x1, 0, &seen, &timeout);
  sceKernelPrintf("flag wait of 1000 us: %08x, word %u, saw %x\n", result, timeout, seen);
  seen = 0xFFFFFFFF;
  timeout = 0;
  result = sceKernelWaitEventFlagCB(flag, 0x1, 0, &seen, &timeout);
  sceKernelPrintf("flag wait of 0 us: %08x, word %u, saw %x\n", result, timeout, seen);
  sceKernelDeleteEventFlag(flag);
}

// ---- waits ended by a deletion -------------------------------------------------

static int sema_waiter(unsigned size, void* argument) {
  (void)size;
  // No timeout and no signal: only the deletion in deletions() can end this wait, and its result
  // is what the test is after.
  const int result = sceKernelWaitSema(sema, 1, 0);
  sceKernelPrintf("sema waiter %d: %08x\n", *(const int*)argument, result);
  return 0;
}

static int flag_waiter(unsigned size, void* argument) {
  (void)size;
  unsigned seen = 0xFFFFFFFF;
  const int result = sceKernelWaitEventFlag(flag, 0x1, 0, &seen, 0);
  sceKernelPrintf("flag waiter %d: %08x, saw %x\n", *(const int*)argument, result, seen);
  return 0;
}

// Three waiters more urgent than main: each runs at once and blocks.
static void start_waiters(ThreadEntry entry) {
  // The number tells the three waiters apart in the printout, which thus also shows the order in
  // which a deletion wakes them.
  for (int i = 1; i <= 3; ++i) {
    sceKernelStartThread(sceKernelCreateThread("waiter", entry, 16, 0x1000, 0, 0), sizeof i, &i);
  }
}

static void deletions(void) {
  sema = sceKernelCreateSema("deleted", 0, 0, 3, 0);
  start_waiters(sema_waiter);
  // The deletion runs while printf's arguments are evaluated, so the waiters it wakes, being more
  // urgent than main, can print their lines before this one.
  sceKernelPrintf("delete sema: %d\n", sceKernelDeleteSema(sema));
  flag = sceKernelCreateEventFlag("deleted", 0, 0, 0);
  start_waiters(flag_waiter);
  sceKernelPrintf("delete flag: %d\n", sceKernelDeleteEventFlag(flag));
}

// ---- codes ----------------------------------------------------------------------

static void codes(void) {
  // Count 1 of maximum 2 separates the cases: 2 is a valid request that is not available now,
  // while 3 could never be met.
  const int s = sceKernelCreateSema("codes", 0, 1, 2, 0);
  sceKernelPrintf("poll 2 of 1: %08x, poll 0: %08x, poll -1: %08x\n", sceKernelPollSema(s, 2),
                  sceKernelPollSema(s, 0), sceKernelPollSema(s, -1));
  sceKernelPrintf("poll unknown for 0: %08x, for 1: %08x\n", sceKernelPollSema(s + 100, 0),
                  sceKernelPollSema(s + 100, 1));
  // Neither wait has a timeout and no thread signals s, so the program gets past this line only if
  // the kernel answers both at once.
  sceKernelPrintf("wait 0: %08x, wait 3 of maximum 2: %08x\n", sceKernelWaitSema(s, 0, 0),
                  sceKernelWaitSema(s, 3, 0));
  sceKernelDeleteSema(s);
  // The priorities sit on both sides of each limit: 7 and 8 at the lower end, 0x77 and 0x78 at the
  // upper. 0 lies outside that range but is printed in decimal with the accepted ones, unlike 1.
  sceKernelPrintf("rotate 7: %08x, 0x78: %08x, 1: %08x, 0: %d, 8: %d, 0x77: %d\n",
                  sceKernelRotateThreadReadyQueue(7), sceKernelRotateThreadReadyQueue(0x78),
                  sceKernelRotateThreadReadyQueue(1), sceKernelRotateThreadReadyQueue(0),
                  sceKernelRotateThreadReadyQueue(8), sceKernelRotateThreadReadyQueue(0x77));
}

// ---- a new thread's FPU ------------------------------------------------------------

static unsigned fpu_words[32];
static unsigned fpu_control;

// Stores the FPU registers before anything else can touch them.
static int fpu_probe(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  // swc1 stores raw bits without conversion, register n at byte 4n, so $f31 lands at 124. The
  // control register has to pass through $t0, hence that clobber; "memory" tells the compiler that
  // the two variables change, since only their addresses are operands.
  __asm__ volatile(
      "swc1 $f0, 0(%0)\n swc1 $f1, 4(%0)\n swc1 $f2, 8(%0)\n swc1 $f3, 12(%0)\n"
      "swc1 $f4, 16(%0)\n swc1 $f5, 20(%0)\n swc1 $f6, 24(%0)\n swc1 $f7, 28(%0)\n"
      "swc1 $f8, 32(%0)\n swc1 $f9, 36(%0)\n swc1 $f10, 40(%0)\n swc1 $f11, 44(%0)\n"
      "swc1 $f12, 48(%0)\n swc1 $f13, 52(%0)\n swc1 $f14, 56(%0)\n swc1 $f15, 60(%0)\n"
      "swc1 $f16, 64(%0)\n swc1 $f17, 68(%0)\n swc1 $f18, 72(%0)\n swc1 $f19, 76(%0)\n"
      "swc1 $f20, 80(%0)\n swc1 $f21, 84(%0)\n swc1 $f22, 88(%0)\n swc1 $f23, 92(%0)\n"
      "swc1 $f24, 96(%0)\n swc1 $f25, 100(%0)\n swc1 $f26, 104(%0)\n swc1 $f27, 108(%0)\n"
      "swc1 $f28, 112(%0)\n swc1 $f29, 116(%0)\n swc1 $f30, 120(%0)\n swc1 $f31, 124(%0)\n"
      "cfc1 $t0, $31\n sw $t0, 0(%1)\n"
      :
      : "r"(fpu_words), "r"(&fpu_control)
      : "t0", "memory");
  return 0;
}

static void fpu_state(void) {
  // Priority 16 is more urgent than main, so the probe has finished when the start returns and no
  // wait is needed. With a less urgent probe the loop below would read the arrays' initial zeros,
  // which are also all alike.
  sceKernelStartThread(sceKernelCreateThread("fpu", fpu_probe, 16, 0x1000, 0, 0), 0, 0);
  int same = 1;
  // Compared as integer words: if the registers hold a NaN, a float comparison would call equal
  // bit patterns different.
  for (int i = 1; i < 32; ++i) same &= fpu_words[i] == fpu_words[0];
  sceKernelPrintf("new thread: f0 %08x, all 32 alike: %s, fcr31 %08x\n", fpu_words[0],
                  same ? "yes" : "no", fpu_control);
}

// ---- partition memory ------------------------------------------------------------

static void partitions(void) {
  // Stays allocated through all rounds as a fixed reference, so the level's position can be
  // printed as a distance instead of an absolute address.
  const int resident = sceKernelAllocPartitionMemory(2, "resident", 0, 0x1000, 0);
  void* const first = sceKernelGetBlockHeadAddr(resident);
  int failures = 0;
  void* level_address = 0;
  for (int round = 0; round < 10000; ++round) {
    // Levels of different sizes, as a game loads them: 10000 of them make
    // about 2.5 GB, far more than the heap holds at once.
    const int level =
        sceKernelAllocPartitionMemory(2, "level", 0, 0x40000 + (round % 5) * 0x2000, 0);
    const int small = sceKernelAllocPartitionMemory(5, "small", 0, 0x300, 0);
    if (level < 0 || small < 0) {
      ++failures;
      continue;
    }
    if (round == 0) level_address = sceKernelGetBlockHeadAddr(level);
    // Round 9999 asks for 0x40000 + 4 * 0x2000 = 0x48000 bytes, round 0 for 0x40000. The same
    // address for both shows that freed space is reused from the same place; a moved block counts
    // as a failure, like a refused allocation.
    if (round == 9999 && sceKernelGetBlockHeadAddr(level) != level_address) ++failures;
    sceKernelFreePartitionMemory(small);
    sceKernelFreePartitionMemory(level);
  }
  sceKernelPrintf("10000 rounds of 256 KiB: %d failures, level at resident + %x\n", failures,
                  (unsigned)((char*)level_address - (char*)first));
  // The first three calls vary the partition number; the last returns to partition 2, which the
  // loop has already used, so that the null name is what sets it apart.
  sceKernelPrintf("partition 1: %08x, 3: %08x, 7: %08x, no name: %08x\n",
                  sceKernelAllocPartitionMemory(1, "kernel", 0, 0x100, 0),
                  sceKernelAllocPartitionMemory(3, "kernel", 0, 0x100, 0),
                  sceKernelAllocPartitionMemory(7, "none", 0, 0x100, 0),
                  sceKernelAllocPartitionMemory(2, 0, 0, 0x100, 0));
  sceKernelFreePartitionMemory(resident);
}

// ---- real-time clock ------------------------------------------------------------

struct Date {
  // The clock calls fill this by address, so order and widths are fixed: six 16-bit fields take 12
  // bytes, and the microseconds follow at offset 12 without padding.
  unsigned short year, month, day, hour, minute, second;
  unsigned microsecond;
};

static unsigned long long ticks[4];

static void clock_zones(void) {
  // 2000-02-29 12:34:56.000789; the conversions write 8 bytes at a1.
  ticks[0] = 63087424496000789ull;
  ticks[1] = 0;
  // A guard right behind the destination: if it prints unchanged, the conversion wrote no further
  // than its 8 bytes.
  ticks[2] = 0x1122334455667788ull;
  const int to_local = sceRtcConvertUtcToLocalTime(&ticks[0], &ticks[1]);
  sceKernelPrintf("utc to local: %d, %llu, next %llx\n", to_local, ticks[1], ticks[2]);
  // Cleared so that the first conversion's result cannot pass for the second's.
  ticks[1] = 0;
  const int to_utc = sceRtcConvertLocalTimeToUTC(&ticks[0], &ticks[1]);
  sceKernelPrintf("local to utc: %d, %llu, next %llx\n", to_utc, ticks[1], ticks[2]);

  // Minutes east of UTC: nine hours ahead, five hours behind, and zero, where both clocks should
  // agree.
  static const int zones[] = {540, -300, 0};
  for (unsigned z = 0; z < sizeof zones / sizeof zones[0]; ++z) {
    struct Date utc, zoned;
    unsigned long long utc_tick, zoned_tick;
    // The baseline is read first and the zoned clock second, so the time passing between the two
    // calls makes the drift slightly positive, not negative.
    sceRtcGetCurrentClockLocalTime(&utc);
    sceRtcGetCurrentClock(&zoned, zones[z]);
    sceRtcGetTick(&utc, &utc_tick);
    sceRtcGetTick(&zoned, &zoned_tick);
    // The zone's offset in microseconds, summed minute by minute.
    long long offset = 0;
    for (int m = 0; m < (zones[z] < 0 ? -zones[z] : zones[z]); ++m) offset += 60000000;
    if (zones[z] < 0) offset = -offset;
    // For zone 540 the offset is 540 * 60000000 = 32400000000 us, too large for 32 bits. The
    // unsigned tick difference is cast to signed because zone -300 makes it negative; what remains
    // is the time between the two readings, accepted below one second.
    const long long drift = (long long)(zoned_tick - utc_tick) - offset;
    sceKernelPrintf("clock at zone %d: %s\n", zones[z],
                    drift >= 0 && drift < 1000000 ? "moved by the zone" : "not moved by the zone");
  }
}

// No section waits for its helper threads to end: each relies on main's priority lying between 16
// and 40, and on its own waits, to let them run.
int main(void) {
  timed_waits();
  deletions();
  codes();
  fpu_state();
  partitions();
  clock_zones();
  return 0;
}
