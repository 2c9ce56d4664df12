// Guest threads as a game uses them: creation with priorities, start with an
// argument block, exit status, sleep and wake-up counts, timed waits for a
// thread's end, the ready queue's rotation, suspension, termination, and
// short-lived threads that delete themselves. Each step prints what the guest
// sees. Deterministic: no clock tick is installed, so virtual time moves only
// when every thread waits. The module information comes from the end-to-end
// programs' module_info.c.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelExitThread(int status);
int sceKernelExitDeleteThread(int status);
int sceKernelDeleteThread(int thread);
int sceKernelTerminateDeleteThread(int thread);
int sceKernelGetThreadId(void);
int sceKernelGetThreadCurrentPriority(void);
int sceKernelChangeThreadPriority(int thread, int priority);
int sceKernelRotateThreadReadyQueue(int priority);
int sceKernelSuspendThread(int thread);
int sceKernelResumeThread(int thread);
int sceKernelSleepThread(void);
int sceKernelWakeupThread(int thread);
int sceKernelCancelWakeupThread(int thread);
int sceKernelWaitThreadEnd(int thread, unsigned* timeout);
int sceKernelGetThreadExitStatus(int thread);
int sceKernelDelayThread(unsigned microseconds);
unsigned sceKernelGetSystemTimeLow(void);

// Attributes and options stay zero. The kernel's return value is passed on unchanged, so a
// rejected request reaches the caller as an error code instead of a thread id.
static int create(const char* name, ThreadEntry entry, int priority, int stack_size) {
  return sceKernelCreateThread(name, entry, priority, stack_size, 0, 0);
}

// Prints its argument block and returns seven times its size.
static int echo(unsigned size, void* argument) {
  // The block is printed as a string, so the size given at start has to include the terminating
  // zero: 6 for "hello", 5 for "lazy".
  sceKernelPrintf("echo %d: %u bytes \"%s\" at priority %d\n", sceKernelGetThreadId(), size,
                  (const char*)argument, sceKernelGetThreadCurrentPriority());
  // The entry's return value becomes the thread's exit status: 6 bytes give 42, 5 bytes give 35.
  return (int)size * 7;
}

// Serves two tests: main wakes one sleeper, which runs to its end, and terminates the other during
// its sleep, so that one never prints its second line.
static int sleeper(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  sceKernelPrintf("sleeper sleeps\n");
  const int result = sceKernelSleepThread();
  sceKernelPrintf("sleeper woke with %d\n", result);
  // The thread ends here with status 0x55; the return below only satisfies the signature.
  sceKernelExitThread(0x55);
  return 0;
}

static int slow(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  // 5000 us outlasts main's first wait of 1000 us but ends well within its second of 10000 us.
  sceKernelDelayThread(5000);
  sceKernelPrintf("slow done at %u us\n", sceKernelGetSystemTimeLow());
  return 9;
}

// Gives up its turn after each line, so threads of equal priority interleave their rounds. The
// argument is the name to print.
static int round_robin(unsigned size, void* argument) {
  (void)size;
  for (int round = 0; round < 2; ++round) {
    sceKernelPrintf("%s round %d\n", (const char*)argument, round);
    // Priority 0 selects the queue of the caller's own priority.
    sceKernelRotateThreadReadyQueue(0);
  }
  return 0;
}

// Printing the time shows whether it ran during main's delay or only after being resumed.
static int napper(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  sceKernelPrintf("napper ran at %u us\n", sceKernelGetSystemTimeLow());
  return 0;
}

// Blocks without a timeout until the target ends. The result is printed in hexadecimal because a
// terminated target may yield an error code.
static int watcher(unsigned size, void* argument) {
  (void)size;
  const int target = *(const int*)argument;
  const int result = sceKernelWaitThreadEnd(target, 0);
  sceKernelPrintf("watcher saw %08x\n", result);
  return 0;
}

// Written by each probe thread and read by main; volatile makes every read fetch the latest value.
static volatile unsigned probe_address;

// Records where its stack lies. The address is kept as a plain number and only compared, never
// followed, because the stack is gone once the thread has deleted itself.
static int stack_probe(unsigned size, void* argument) {
  (void)size;
  (void)argument;
  volatile int local = 0;
  probe_address = (unsigned)&local;
  sceKernelExitDeleteThread(0);
  return local;
}

// The sections rely on main's priority of 32: threads at 16 run before the start call returns,
// while those at 40 and 48 wait until main blocks. Smaller numbers are more urgent.
int main(void) {
  sceKernelPrintf("main: id %d priority %d\n", sceKernelGetThreadId(),
                  sceKernelGetThreadCurrentPriority());

  // Each request misses a limit by one: a stack below 512 bytes, then priorities just outside the
  // user range of 8 to 119.
  const int small_stack = create("bad", echo, 40, 511);
  const int too_urgent = create("bad", echo, 7, 0x1000);
  const int too_lazy = create("bad", echo, 120, 0x1000);
  sceKernelPrintf("create errors %08x %08x %08x\n", small_stack, too_urgent, too_lazy);

  // A more urgent thread runs at once; a less urgent one waits its turn.
  const int urgent = create("urgent", echo, 16, 0x1000);
  const int started = sceKernelStartThread(urgent, 6, "hello");
  sceKernelPrintf("started %d: %d, exit status %d\n", urgent, started,
                  sceKernelGetThreadExitStatus(urgent));
  const int lazy = create("lazy", echo, 48, 0x1000);
  sceKernelStartThread(lazy, 5, "lazy");
  // The status is asked for before the thread has run, so an error code is expected, hence the
  // hexadecimal.
  sceKernelPrintf("lazy %d not run yet: %08x\n", lazy, sceKernelGetThreadExitStatus(lazy));
  const int ended = sceKernelWaitThreadEnd(lazy, 0);
  sceKernelPrintf("lazy ended: %d, exit status %d\n", ended, sceKernelGetThreadExitStatus(lazy));
  // An ended thread keeps its id and exit status until it is deleted, so the status is read first.
  // The second call shows that the id is gone.
  const int deleted = sceKernelDeleteThread(lazy);
  const int deleted_again = sceKernelDeleteThread(lazy);
  sceKernelPrintf("delete %d, again %08x\n", deleted, deleted_again);

  // Sleep and wake-up.
  const int sleepy = create("sleeper", sleeper, 40, 0x1000);
  sceKernelStartThread(sleepy, 0, 0);
  // Blocks main so that the less urgent sleeper reaches its sleep. Without this the wake-up would
  // come before the sleep it is meant to end.
  sceKernelDelayThread(100);
  sceKernelPrintf("wake sleeper: %d\n", sceKernelWakeupThread(sleepy));
  const int slept = sceKernelWaitThreadEnd(sleepy, 0);
  sceKernelPrintf("sleeper ended: %d, exit status %x\n", slept,
                  sceKernelGetThreadExitStatus(sleepy));
  // Id 0 means the calling thread. Wake-ups sent to a thread that is awake are counted, and each
  // sleep below uses one up and returns at once; without them main would sleep with nobody to wake
  // it.
  sceKernelWakeupThread(0);
  sceKernelWakeupThread(0);
  const int first_sleep = sceKernelSleepThread();
  const int second_sleep = sceKernelSleepThread();
  sceKernelWakeupThread(0);
  const int cancelled = sceKernelCancelWakeupThread(0);
  sceKernelPrintf("two wake-ups let two sleeps return: %d %d; one more cancelled: %d\n",
                  first_sleep, second_sleep, cancelled);

  // Waiting for a thread's end with a timeout.
  const int waited = create("slow", slow, 40, 0x1000);
  // At priority 40 the thread is only made ready; its delay begins when main blocks in the wait
  // below.
  sceKernelStartThread(waited, 0, 0);
  const unsigned before = sceKernelGetSystemTimeLow();
  unsigned timeout = 1000;
  int result = sceKernelWaitThreadEnd(waited, &timeout);
  sceKernelPrintf("wait 1000 us: %08x, left %u, after %u us\n", result, timeout,
                  sceKernelGetSystemTimeLow() - before);
  // The kernel writes the remaining time back, so the variable must be set again. About 4000 us of
  // the delay are left, which leaves about 6000 of these 10000.
  timeout = 10000;
  result = sceKernelWaitThreadEnd(waited, &timeout);
  sceKernelPrintf("wait 10000 us: %d, left %u, exit status %d\n", result, timeout,
                  sceKernelGetThreadExitStatus(waited));

  // Equal priorities take turns through the ready queue.
  sceKernelChangeThreadPriority(0, 24);
  const int ping = create("ping", round_robin, 24, 0x1000);
  const int pong = create("pong", round_robin, 24, 0x1000);
  sceKernelStartThread(ping, 5, "ping");
  sceKernelStartThread(pong, 5, "pong");
  // Puts main behind ping and pong. Each prints round 0 and rotates behind main, so main's line
  // falls between their two rounds.
  sceKernelRotateThreadReadyQueue(0);
  sceKernelPrintf("main after its turn\n");
  // Waiting for ping is enough: when it ends, main queues behind pong, which then returns before
  // main reads both statuses.
  sceKernelWaitThreadEnd(ping, 0);
  sceKernelPrintf("ping and pong ended: %d %d\n", sceKernelGetThreadExitStatus(ping),
                  sceKernelGetThreadExitStatus(pong));
  const int bad_priority = sceKernelChangeThreadPriority(0, 7);
  const int bad_thread = sceKernelChangeThreadPriority(99, 40);
  const int bad_rotation = sceKernelRotateThreadReadyQueue(200);
  sceKernelChangeThreadPriority(0, 32);
  sceKernelPrintf("priority errors %08x %08x %08x, back to %d\n", bad_priority, bad_thread,
                  bad_rotation, sceKernelGetThreadCurrentPriority());

  // A suspended thread does not run until resumed.
  const int nap = create("napper", napper, 48, 0x1000);
  // At priority 48 the thread is ready but has not run, so the suspension catches it before its
  // first instruction.
  sceKernelStartThread(nap, 0, 0);
  const int suspended = sceKernelSuspendThread(nap);
  const int suspended_again = sceKernelSuspendThread(nap);
  sceKernelPrintf("suspend %d, again %08x\n", suspended, suspended_again);
  // While main waits here napper would get the processor if it were not suspended.
  sceKernelDelayThread(100);
  sceKernelPrintf("main delayed 100 us at %u us\n", sceKernelGetSystemTimeLow());
  // Resuming only makes napper ready; its line appears once main blocks in the wait below.
  const int resumed = sceKernelResumeThread(nap);
  const int resumed_again = sceKernelResumeThread(nap);
  sceKernelPrintf("resume %d, again %08x\n", resumed, resumed_again);
  sceKernelWaitThreadEnd(nap, 0);

  // Terminating a sleeping thread ends its waiters' waits.
  const int victim = create("victim", sleeper, 16, 0x1000);
  sceKernelStartThread(victim, 0, 0);
  const int watching = create("watcher", watcher, 16, 0x1000);
  // Like the victim, the watcher is more urgent than main and is already blocked when this
  // returns, so the termination below finds a waiter to release.
  sceKernelStartThread(watching, sizeof victim, &victim);
  const int terminated = sceKernelTerminateDeleteThread(victim);
  sceKernelPrintf("terminate %d, victim now %08x, self %08x\n", terminated,
                  sceKernelGetThreadExitStatus(victim), sceKernelTerminateDeleteThread(0));
  sceKernelWaitThreadEnd(watching, 0);

  // Threads that delete themselves give their stacks back.
  const int first_probe = create("probe", stack_probe, 16, 0x10000);
  sceKernelStartThread(first_probe, 0, 0);
  // Saved now because the second probe overwrites the variable. The first has already finished,
  // being more urgent than main.
  const unsigned first_address = probe_address;
  const int second_probe = create("probe", stack_probe, 16, 0x10000);
  sceKernelStartThread(second_probe, 0, 0);
  // Equal addresses mean the second thread received the stack the first gave back. The first id is
  // queried to show that it no longer names a thread.
  sceKernelPrintf("probes %d and %d on one stack: %s; first probe now %08x\n", first_probe,
                  second_probe, first_address == probe_address ? "yes" : "no",
                  sceKernelGetThreadExitStatus(first_probe));
  return 0;
}
