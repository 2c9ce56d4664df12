// A 1 kHz sine through sceAudioOutputBlocking on channel 0, in 1024-frame
// stereo blocks: 22 blocks at volume 0x8000, then 22 at 0x4000. Each block
// prints the virtual time at which its blocking call returned; with no clock
// tick installed, block k returns at t0 + floor(k * 1024 * 1000000 / 44100).
// The module information comes from the end-to-end programs' module_info.c.

int sceKernelPrintf(const char* format, ...);
unsigned sceKernelGetSystemTimeLow(void);
int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioChRelease(int channel);
int sceAudioOutputBlocking(int channel, int volume, void* buffer);

enum { kFrames = 1024, kBlocksPerSection = 22 };

static short pcm[2 * kFrames];

// The sine by rotation: (c, s) turns by 2 * pi * 1000 / 44100 each sample;
// one Newton step a block keeps its length at 1.
static float c = 1.0f, s = 0.0f;
static const float kCos = 0.98986747277994f;
static const float kSin = 0.14199431795763f;

static void fill(void) {
  for (int i = 0; i < kFrames; ++i) {
    const short value = (short)(s * 16384.0f);
    pcm[2 * i] = value;
    pcm[2 * i + 1] = value;
    const float next_c = c * kCos - s * kSin;
    s = s * kCos + c * kSin;
    c = next_c;
  }
  const float scale = 1.5f - 0.5f * (c * c + s * s);
  c *= scale;
  s *= scale;
}

int main(void) {
  const int channel = sceAudioChReserve(0, kFrames, 0);
  sceKernelPrintf("reserved %d\n", channel);
  for (int k = 0; k < 2 * kBlocksPerSection; ++k) {
    fill();
    const int volume = k < kBlocksPerSection ? 0x8000 : 0x4000;
    const int result = sceAudioOutputBlocking(channel, volume, pcm);
    sceKernelPrintf("block %d: %d at %u us\n", k, result, sceKernelGetSystemTimeLow());
  }
  sceKernelPrintf("release %d\n", sceAudioChRelease(channel));
  return 0;
}
