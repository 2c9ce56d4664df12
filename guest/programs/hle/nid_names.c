// Calls that reach the function-name table: one print through a function
// with a handler, then one import that no installer registers, chosen by the
// word the test leaves at 0x09000000 before the run (RAM starts zeroed):
//   0  ModuleMgrForUser 0x8F2DF740, a function no source names;
//   1  sceNetInetInit, a named function without a handler.
// Either call stops the run; returning from main means neither did.

int sceKernelPrintf(const char* format, ...);
int ModuleMgrForUser_8F2DF740(void);
int sceNetInetInit(int pool_size, int thread_priority, int stack_size, int thread_priority2);

int main(void) {
  const volatile unsigned int* choice = (const volatile unsigned int*)0x09000000;
  sceKernelPrintf("calling import %u\n", *choice);
  if (*choice == 0) {
    ModuleMgrForUser_8F2DF740();
  } else {
    sceNetInetInit(0x20000, 0x20, 0x1000, 0x20);
  }
  sceKernelPrintf("still running\n");
  return 0;
}
