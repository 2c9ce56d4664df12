// The smallest complete guest: module information, imports from three
// modules, and code that needs every relocation kind the loader applies
// (calls, address pairs, pointer tables in data and read-only data, a jump
// table). It prints through the kernel's printf and returns 0.

#include "guest/sdk/module_info.h"

PSP_MODULE_INFO("hello", 0, 1, 0);

int sceKernelPrintf(const char* format, ...);
int sceKernelGetThreadId(void);
int sceKernelDelayThread(unsigned microseconds);
int sceKernelDcacheWritebackAll(void);

typedef int (*Step)(int);

static int square(int x) { return x * x; }
static int cube(int x) { return x * x * x; }

Step steps[] = {square, cube};  // writable: stays a table in .data
static const char* const step_names[] = {"square", "cube"};
int results[2];
float scale = 1.5f;

static const char* parity_word(int value) {
  switch (value % 6) {
    case 0: return "zero";
    case 1: return "one";
    case 2: return "two";
    case 3: return "three";
    case 4: return "four";
    default: return "five";
  }
}

int main(void) {
  sceKernelPrintf("hello from thread %d\n", sceKernelGetThreadId());
  for (int i = 0; i < 2; ++i) {
    results[i] = steps[i](3 + i);
    sceKernelPrintf("%s(%d) = %d (mod 6: %s)\n", step_names[i], 3 + i,
                    results[i], parity_word(results[i]));
  }
  sceKernelPrintf("scaled = %d\n", (int)(scale * (float)results[1]));
  sceKernelDelayThread(1000);
  sceKernelDcacheWritebackAll();
  return 0;
}
