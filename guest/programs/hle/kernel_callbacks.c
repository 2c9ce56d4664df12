// Kernel callbacks as a game uses them: notifications gathered until the
// owning thread checks, delivery by lowest id, one callback at a time, the
// virtual time a check takes, and a wait for another thread's end that runs
// the callbacks notified meanwhile. Deterministic: no clock tick is
// installed, so only the checks and the waits move virtual time. The module
// information comes from the end-to-end programs' module_info.c.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);
typedef int (*CallbackFunction)(int count, int argument, void* common);

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelGetThreadId(void);
int sceKernelGetThreadExitStatus(int thread);
int sceKernelWaitThreadEndCB(int thread, unsigned* timeout);
int sceKernelCreateCallback(const char* name, CallbackFunction function, void* common);
int sceKernelDeleteCallback(int callback);
int sceKernelNotifyCallback(int callback, int argument);
int sceKernelCheckCallback(void);
unsigned sceKernelGetSystemTimeLow(void);

static int log_callback(int count, int argument, void* common) {
  sceKernelPrintf("callback %s: count %d argument %d on thread %d\n", (const char*)common, count,
                  argument, sceKernelGetThreadId());
  if (argument == 99) sceKernelPrintf("check inside a callback: %d\n", sceKernelCheckCallback());
  return 0;
}

static int second;

static int notifier(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  sceKernelPrintf("notifier %d notifies\n", sceKernelGetThreadId());
  sceKernelNotifyCallback(second, 42);
  sceKernelPrintf("notifier %d ends\n", sceKernelGetThreadId());
  return 5;
}

int main(void) {
  const int first = sceKernelCreateCallback("first", log_callback, "A");
  second = sceKernelCreateCallback("second", log_callback, "B");
  sceKernelPrintf("callbacks %d %d\n", first, second);

  // Three notifications before a check make one call with the last argument;
  // the lower id runs first.
  sceKernelNotifyCallback(second, 1);
  sceKernelNotifyCallback(second, 2);
  sceKernelNotifyCallback(second, 3);
  sceKernelNotifyCallback(first, 7);
  const unsigned before = sceKernelGetSystemTimeLow();
  const int ran_first = sceKernelCheckCallback();
  const int ran_second = sceKernelCheckCallback();
  const int ran_none = sceKernelCheckCallback();
  sceKernelPrintf("checks %d %d %d took %u us\n", ran_first, ran_second, ran_none,
                  sceKernelGetSystemTimeLow() - before);

  sceKernelNotifyCallback(second, 99);
  sceKernelPrintf("check: %d\n", sceKernelCheckCallback());

  const int unknown_notify = sceKernelNotifyCallback(511, 0);
  const int unknown_delete = sceKernelDeleteCallback(511);
  const int without_function = sceKernelCreateCallback("none", 0, 0);
  sceKernelNotifyCallback(without_function, 1);
  sceKernelNotifyCallback(first, 5);
  const int deleted = sceKernelDeleteCallback(first);
  sceKernelPrintf("unknown %08x %08x, delete %d, check %d\n", unknown_notify, unknown_delete,
                  deleted, sceKernelCheckCallback());

  // Waiting for a less urgent thread's end runs what it notifies meanwhile.
  const int thread = sceKernelCreateThread("notifier", notifier, 48, 0x1000, 0, 0);
  sceKernelStartThread(thread, 0, 0);
  const int waited = sceKernelWaitThreadEndCB(thread, 0);
  sceKernelPrintf("wait with callbacks: %d, exit status %d\n", waited,
                  sceKernelGetThreadExitStatus(thread));
  return 0;
}
