// A looping VAG tone (1000 Hz at pitch 4096, amplitude 16384; written at build
// time by the tests' VAG writer) played through SAS voices and output on
// sceAudio channel 0, one 1024-sample grain per blocking output. Four
// sections of 22 grains: voice 0 at pitch 4096; voice 0 at pitch 8192;
// voice 0 keyed off and voice 1 at pitch 6144 and half volume; voice 1
// keyed off. The module information comes from the end-to-end programs'
// module_info.c.

extern const unsigned char vag_tone[];
extern const int vag_tone_size;

int sceKernelPrintf(const char* format, ...);
int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioChRelease(int channel);
int sceAudioOutputBlocking(int channel, int volume, void* buffer);
int __sceSasInit(void* core, int grain, int voices, int output_mode, int rate);
int __sceSasSetVoice(void* core, int voice, const void* vag, int size, int loop);
int __sceSasSetPitch(void* core, int voice, int pitch);
int __sceSasSetVolume(void* core, int voice, int left, int right, int effect_left,
                      int effect_right);
int __sceSasSetKeyOn(void* core, int voice);
int __sceSasSetKeyOff(void* core, int voice);
int __sceSasGetEndFlag(void* core);
int __sceSasCore(void* core, void* buffer);

enum { kGrain = 1024, kGrainsPerSection = 22 };

static char core[64] __attribute__((aligned(64)));
static short pcm[2 * kGrain];

static void play_section(void) {
  for (int g = 0; g < kGrainsPerSection; ++g) {
    __sceSasCore(core, pcm);
    sceAudioOutputBlocking(0, 0x8000, pcm);
  }
}

int main(void) {
  sceKernelPrintf("init %d\n", __sceSasInit(core, kGrain, 32, 0, 44100));
  sceKernelPrintf("reserve %d\n", sceAudioChReserve(0, kGrain, 0));
  for (int voice = 0; voice < 2; ++voice) {
    __sceSasSetVoice(core, voice, vag_tone, vag_tone_size, 1);
  }
  __sceSasSetVolume(core, 0, 4096, 4096, 0, 0);
  __sceSasSetPitch(core, 0, 4096);
  sceKernelPrintf("key on 0: %d\n", __sceSasSetKeyOn(core, 0));
  play_section();
  __sceSasSetPitch(core, 0, 8192);
  play_section();
  __sceSasSetKeyOff(core, 0);
  __sceSasSetVolume(core, 1, 2048, 2048, 0, 0);
  __sceSasSetPitch(core, 1, 6144);
  sceKernelPrintf("key on 1: %d\n", __sceSasSetKeyOn(core, 1));
  play_section();
  sceKernelPrintf("key off 1: %d\n", __sceSasSetKeyOff(core, 1));
  play_section();
  sceKernelPrintf("end flags %x\n", (unsigned)__sceSasGetEndFlag(core));
  sceKernelPrintf("release %d\n", sceAudioChRelease(0));
  return 0;
}
