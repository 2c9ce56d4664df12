// Semaphores and event flags as a game uses them: the count limits, waiters
// granted in arrival order (a later, smaller request may pass an earlier,
// larger one), the event-flag wait modes and their clear bits, and waiters
// released when their object is deleted. Waiting threads are more urgent than
// the main thread, so each grant shows at once in the transcript.
// Deterministic: no clock tick is installed. The module information comes from
// the end-to-end programs' module_info.c.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelGetThreadId(void);
int sceKernelCreateSema(const char* name, unsigned attributes, int initial, int maximum,
                        void* options);
int sceKernelDeleteSema(int sema);
int sceKernelSignalSema(int sema, int count);
int sceKernelWaitSema(int sema, int count, unsigned* timeout);
int sceKernelWaitSemaCB(int sema, int count, unsigned* timeout);
int sceKernelPollSema(int sema, int count);
int sceKernelCreateEventFlag(const char* name, unsigned attributes, unsigned pattern,
                             void* options);
int sceKernelDeleteEventFlag(int flag);
int sceKernelSetEventFlag(int flag, unsigned bits);
int sceKernelClearEventFlag(int flag, unsigned bits);
int sceKernelWaitEventFlag(int flag, unsigned bits, unsigned mode, unsigned* result,
                           unsigned* timeout);
int sceKernelPollEventFlag(int flag, unsigned bits, unsigned mode, unsigned* result);

enum { kOr = 0x01, kClearAll = 0x10, kClearBits = 0x20 };

static int sema;
static int flag;

// Starts a waiter of priority 16 with its request; it runs at once.
static void start_waiter(ThreadEntry entry, const unsigned* request, unsigned size) {
  const int thread = sceKernelCreateThread("waiter", entry, 16, 0x1000, 0, 0);
  sceKernelStartThread(thread, size, request);
}

static int sema_waiter(unsigned size, void* argument) {
  (void)size;
  const int wanted = *(const int*)argument;
  const int result = sceKernelWaitSemaCB(sema, wanted, 0);
  sceKernelPrintf("sema waiter %d wanting %d: %08x\n", sceKernelGetThreadId(), wanted, result);
  return 0;
}

static int flag_waiter(unsigned size, void* argument) {
  (void)size;
  const unsigned* request = (const unsigned*)argument;
  unsigned seen = 0xFFFFFFFF;
  const int result = sceKernelWaitEventFlag(flag, request[0], request[1], &seen, 0);
  sceKernelPrintf("flag waiter %d bits %x mode %02x: %08x saw %x\n", sceKernelGetThreadId(),
                  request[0], request[1], result, seen);
  return 0;
}

static unsigned pattern_of(int event_flag) {
  unsigned pattern = 0;
  sceKernelPollEventFlag(event_flag, 0xFFFFFFFF, kOr, &pattern);
  return pattern;
}

static void poll_case(unsigned bits, unsigned mode) {
  const int fresh = sceKernelCreateEventFlag("poll", 0, 0x5, 0);
  unsigned seen = 0;
  const int result = sceKernelPollEventFlag(fresh, bits, mode, &seen);
  sceKernelPrintf("poll 5 for %x mode %02x: %08x saw %x left %x\n", bits, mode, result, seen,
                  pattern_of(fresh));
  sceKernelDeleteEventFlag(fresh);
}

int main(void) {
  sema = sceKernelCreateSema("sema", 0, 0, 5, 0);
  const int bad_counts = sceKernelCreateSema("bad", 0, 6, 5, 0);
  sceKernelPrintf("sema %d, initial above maximum %08x\n", sema, bad_counts);
  const int past_maximum = sceKernelSignalSema(sema, 6);
  const int beyond_maximum = sceKernelWaitSema(sema, 6, 0);
  const int empty = sceKernelPollSema(sema, 1);
  sceKernelPrintf("signal 6: %08x, wait 6: %08x, poll 1: %08x\n", past_maximum, beyond_maximum,
                  empty);

  // Waiters for 3 and then 1: signalling 2 grants the second only.
  static const unsigned three = 3, one = 1, five = 5;
  start_waiter(sema_waiter, &three, sizeof three);
  start_waiter(sema_waiter, &one, sizeof one);
  sceKernelPrintf("signal 2: %d\n", sceKernelSignalSema(sema, 2));
  sceKernelPrintf("signal 2 more: %d\n", sceKernelSignalSema(sema, 2));
  sceKernelPrintf("poll 1 after both: %08x\n", sceKernelPollSema(sema, 1));

  // Deleting the semaphore releases every waiter, in arrival order.
  start_waiter(sema_waiter, &five, sizeof five);
  start_waiter(sema_waiter, &five, sizeof five);
  sceKernelPrintf("delete sema: %d\n", sceKernelDeleteSema(sema));

  // Event-flag modes on a pattern of 5.
  poll_case(0x5, 0);
  poll_case(0x3, 0);
  poll_case(0x3, kOr);
  poll_case(0x3, kOr | kClearBits);
  poll_case(0x1, kClearAll);

  flag = sceKernelCreateEventFlag("flag", 0, 0, 0);
  const int no_bits = sceKernelWaitEventFlag(flag, 0, 0, 0, 0);
  const int bad_mode = sceKernelWaitEventFlag(flag, 1, 0x02, 0, 0);
  const int unknown = sceKernelSetEventFlag(flag + 100, 1);
  sceKernelPrintf("flag %d: no bits %08x, bad mode %08x, unknown %08x\n", flag, no_bits, bad_mode,
                  unknown);

  // A waiter that clears everything leaves a later waiter waiting.
  static const unsigned clear_all[2] = {0x1, kOr | kClearAll};
  static const unsigned all_of_one[2] = {0x1, 0};
  static const unsigned clear_two[2] = {0x2, kClearBits};
  start_waiter(flag_waiter, clear_all, sizeof clear_all);
  start_waiter(flag_waiter, all_of_one, sizeof all_of_one);
  start_waiter(flag_waiter, clear_two, sizeof clear_two);
  sceKernelPrintf("set 1: %d\n", sceKernelSetEventFlag(flag, 0x1));
  sceKernelPrintf("pattern %x\n", pattern_of(flag));
  sceKernelPrintf("set 3: %d\n", sceKernelSetEventFlag(flag, 0x3));
  sceKernelPrintf("pattern %x\n", pattern_of(flag));
  sceKernelClearEventFlag(flag, 0);
  sceKernelPrintf("cleared: %x\n", pattern_of(flag));

  // Deleting the flag releases every waiter, in arrival order.
  static const unsigned bit_four[2] = {0x4, 0};
  start_waiter(flag_waiter, bit_four, sizeof bit_four);
  start_waiter(flag_waiter, bit_four, sizeof bit_four);
  sceKernelPrintf("delete flag: %d\n", sceKernelDeleteEventFlag(flag));
  sceKernelPrintf("set after delete: %08x\n", sceKernelSetEventFlag(flag, 1));
  return 0;
}
