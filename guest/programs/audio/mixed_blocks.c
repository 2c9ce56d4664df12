// Tones on sceAudio channels of different block sizes, each from its own
// thread through sceAudioOutputPannedBlocking, as a game plays music in long
// blocks beside sound effects in short grains. Two scenes, one after the
// other:
//   scene 1: channel 0, 2048-frame blocks, 440 Hz on the left only;
//            channel 1, 256-frame blocks, 1000 Hz on the right only.
//   scene 2: the same two, and channel 2, 512-frame blocks, 2500 Hz on both
//            sides.
// Every tone is a half-scale sine at volume 0x4000 (a quarter of full scale)
// and lasts 131072 frames (about 2.97 s). Each scene prints the virtual time
// at which it starts; the main thread waits for the scene's threads to end,
// then a tenth of a second, before it starts the next scene.
// The module information comes from the end-to-end programs' module_info.c.

int sceKernelPrintf(const char* format, ...);
int sceKernelCreateThread(const char* name, int (*entry)(unsigned, void*), int priority,
                          int stack_size, unsigned attributes, void* options);
int sceKernelStartThread(int thread, unsigned argument_size, void* argument);
int sceKernelWaitThreadEnd(int thread, unsigned* timeout);
int sceKernelDelayThread(unsigned microseconds);
unsigned sceKernelGetSystemTimeLow(void);
int sceKernelGetThreadExitStatus(int thread);
int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioChRelease(int channel);
int sceAudioOutputPannedBlocking(int channel, int left, int right, void* buffer);

enum { kToneFrames = 131072, kMaxBlock = 2048, kVolume = 0x4000 };

struct Tone {
  int channel;
  int block;               // frames per output
  float step_cos, step_sin;  // the rotation of one sample: 2 * pi * f / 44100
  int left, right;         // channel volumes
  float c, s;              // the sine's phase
  short pcm[2 * kMaxBlock];
};

static struct Tone tones[3] = {
    {0, 2048, 0.99803566443169f, 0.06264832417874f, kVolume, 0, 1.0f, 0.0f, {0}},
    {1, 256, 0.98986747277994f, 0.14199431795763f, 0, kVolume, 1.0f, 0.0f, {0}},
    {2, 512, 0.93723231687767f, 0.34870558383846f, kVolume, kVolume, 1.0f, 0.0f, {0}},
};

// The next block of the sine by rotation; one Newton step a block keeps the
// phase vector's length at 1.
static void fill(struct Tone* t) {
  for (int i = 0; i < t->block; ++i) {
    const short value = (short)(t->s * 16384.0f);
    t->pcm[2 * i] = value;
    t->pcm[2 * i + 1] = value;
    const float next_c = t->c * t->step_cos - t->s * t->step_sin;
    t->s = t->s * t->step_cos + t->c * t->step_sin;
    t->c = next_c;
  }
  const float scale = 1.5f - 0.5f * (t->c * t->c + t->s * t->s);
  t->c *= scale;
  t->s *= scale;
}

static int play(unsigned argument_size, void* argument) {
  (void)argument_size;
  struct Tone* t = &tones[*(int*)argument];
  t->c = 1.0f;
  t->s = 0.0f;
  if (sceAudioChReserve(t->channel, t->block, 0) != t->channel) return 1;
  int failures = 0;
  for (int played = 0; played < kToneFrames; played += t->block) {
    fill(t);
    if (sceAudioOutputPannedBlocking(t->channel, t->left, t->right, t->pcm) < 0) ++failures;
  }
  sceAudioChRelease(t->channel);
  return failures;
}

static void scene(int number, int count) {
  sceKernelPrintf("scene %d at %u us\n", number, sceKernelGetSystemTimeLow());
  int threads[3];
  for (int i = 0; i < count; ++i) {
    threads[i] = sceKernelCreateThread("tone", play, 0x20, 0x2000, 0, 0);
    sceKernelStartThread(threads[i], sizeof i, &i);
  }
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    sceKernelWaitThreadEnd(threads[i], 0);
    failures += sceKernelGetThreadExitStatus(threads[i]) != 0;
  }
  sceKernelPrintf("scene %d: %d channels, %d failed\n", number, count, failures);
}

int main(void) {
  scene(1, 2);
  sceKernelDelayThread(100000);
  scene(2, 3);
  return 0;
}
