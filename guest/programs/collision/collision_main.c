// The collision probes' guest: main calls collision_root by a call (the
// probes see it chained), then runs collision_root and census_outer as the
// entries of two threads (the dispatch loop enters them), before any
// vblank. The threads' uids are left in thread_uids.

typedef int (*ThreadEntry)(unsigned argument_size, void* argument);

int sceKernelCreateThread(const char* name, ThreadEntry entry, int priority, int stack_size,
                          unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, const void* argument);
int sceKernelWaitThreadEnd(int thread, unsigned* timeout);

extern unsigned object_record[];
extern unsigned other_words[];
void call_root(unsigned* object, unsigned* other);
int collision_root(unsigned argument_size, void* argument);
int census_outer(unsigned argument_size, void* argument);

int thread_uids[2];

int main(void) {
  call_root(object_record, other_words);
  const int root = sceKernelCreateThread("root", collision_root, 0x30, 0x1000, 0, 0);
  const int census = sceKernelCreateThread("census", census_outer, 0x30, 0x1000, 0, 0);
  thread_uids[0] = root;
  thread_uids[1] = census;
  sceKernelStartThread(root, 0, 0);
  sceKernelStartThread(census, 0, 0);
  sceKernelWaitThreadEnd(root, 0);
  sceKernelWaitThreadEnd(census, 0);
  return 0;
}
