// A busy main thread under the scheduler's clock tick: a more urgent thread
// whose delay ends while main computes takes the processor at the next tick;
// a thread of main's own priority waits until main blocks; and the long
// computation, interrupted or not, gives the same result. The computation
// calls its step through a pointer, so that every step is a counted call
// the tick can interrupt. The module information comes from the end-to-end
// programs' module_info.c.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelDelayThread(unsigned microseconds);
int sceKernelWaitThreadEnd(int thread, unsigned* timeout);
unsigned sceKernelGetSystemTimeLow(void);

enum { kSteps = 100000, kUrgentDelay = 2000 };

static volatile unsigned progress;
static unsigned urgent_saw = 0xFFFFFFFF;
static unsigned urgent_woke_at;
static unsigned equal_saw = 0xFFFFFFFF;

static unsigned step(unsigned value, unsigned i) {
  value ^= value << 13;
  value ^= value >> 17;
  value ^= value << 5;
  return value + i * 0x9E3779B9u;
}
static unsigned (*volatile step_pointer)(unsigned, unsigned) = step;

static unsigned compute(void) {
  unsigned value = 0x12345678;
  for (unsigned i = 0; i < kSteps; ++i) {
    value = step_pointer(value, i);
    progress = i + 1;
  }
  return value;
}

static int urgent(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  sceKernelDelayThread(kUrgentDelay);
  urgent_woke_at = sceKernelGetSystemTimeLow();
  urgent_saw = progress;
  return 0;
}

static int equal(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  equal_saw = progress;
  return 0;
}

int main(void) {
  const int urgent_thread = sceKernelCreateThread("urgent", urgent, 16, 0x1000, 0, 0);
  const int equal_thread = sceKernelCreateThread("equal", equal, 32, 0x1000, 0, 0);
  sceKernelStartThread(urgent_thread, 0, 0);  // runs at once and delays
  sceKernelStartThread(equal_thread, 0, 0);   // ready behind main
  const unsigned interrupted = compute();
  sceKernelPrintf("urgent ran inside the computation: %s\n",
                  urgent_saw > 0 && urgent_saw < kSteps ? "yes" : "no");
  sceKernelPrintf("urgent woke within a tick of its deadline: %s\n",
                  urgent_woke_at >= kUrgentDelay && urgent_woke_at < kUrgentDelay + 256 ? "yes"
                                                                                         : "no");
  sceKernelPrintf("equal thread ran before main blocked: %s\n",
                  equal_saw == 0xFFFFFFFF ? "no" : "yes");
  sceKernelWaitThreadEnd(equal_thread, 0);
  sceKernelPrintf("equal thread saw the computation done: %s\n",
                  equal_saw == kSteps ? "yes" : "no");
  const unsigned quiet = compute();
  sceKernelPrintf("result %08x, again without interruptions %08x\n", interrupted, quiet);
  return 0;
}
