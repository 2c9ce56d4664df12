// Two threads of equal priority call a function in a page of its own (which
// gets a function body), and the ready queue rotates inside it: the other
// thread runs before the callee returns. Each keeps a running sum in a
// callee-saved register across the calls. The imports are those of the
// kernel threads program; the module information comes from module_info.c.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelRotateThreadReadyQueue(int priority);
int sceKernelWaitThreadEnd(int thread, unsigned* timeout);
int sceKernelGetThreadExitStatus(int thread);

// Prints, lets the other thread run, and returns 10 * round + 1.
__attribute__((noinline, aligned(8192))) int step(const char* name, int round) {
  sceKernelPrintf("%s step %d\n", name, round);
  sceKernelRotateThreadReadyQueue(0);
  return 10 * round + 1;
}

__attribute__((aligned(8192))) static int worker(unsigned size, void* argument) {
  (void)size;
  int sum = 0;
  for (int round = 0; round < 3; ++round) sum += step((const char*)argument, round);
  sceKernelPrintf("%s sum %d\n", (const char*)argument, sum);
  return sum;
}

int main(void) {
  const int a = sceKernelCreateThread("a", worker, 32, 0x1000, 0, 0);
  const int b = sceKernelCreateThread("b", worker, 32, 0x1000, 0, 0);
  sceKernelStartThread(a, 2, "a");
  sceKernelStartThread(b, 2, "b");
  sceKernelWaitThreadEnd(a, 0);
  sceKernelWaitThreadEnd(b, 0);
  sceKernelPrintf("exit statuses %d %d\n", sceKernelGetThreadExitStatus(a),
                  sceKernelGetThreadExitStatus(b));
  return 0;
}
