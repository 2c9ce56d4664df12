// ATRAC playback as the game does it: list the sound folder (which puts its
// files on the virtual disc), read BGM.AT3 whole into a buffer, take an ATRAC
// id for it, ask for one loop, and decode 1024-sample blocks until the end
// code, each block played through sceAudioOutputBlocking on channel 0. The
// clip is 22 blocks long, so two passes give 44 blocks of sound.

int sceKernelPrintf(const char* format, ...);
int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* buffer, unsigned size);
int sceIoClose(int fd);
int sceIoDopen(const char* path);
int sceIoDread(int fd, void* entry);
int sceIoDclose(int fd);
int sceAudioChReserve(int channel, int sample_count, int format);
int sceAudioChRelease(int channel);
int sceAudioOutputBlocking(int channel, int volume, void* buffer);
int sceAtracSetDataAndGetID(void* buffer, unsigned size);
int sceAtracSetLoopNum(int id, int loops);
int sceAtracGetSoundSample(int id, int* end_sample, int* loop_start, int* loop_end);
int sceAtracDecodeData(int id, short* pcm, int* samples, int* finish, int* remaining);
int sceAtracReleaseAtracID(int id);

struct DirEntry {
  unsigned mode;
  unsigned attributes;
  unsigned size_low;
  unsigned size_high;
  unsigned char times[48];
  unsigned private_words[6];
  char name[256];
  unsigned char reserved[8];
};

enum { kBlock = 1024 };

static unsigned char file[128 * 1024];
static short pcm[2 * kBlock];

static void list_sound(void) {
  static struct DirEntry entry;
  const int dir = sceIoDopen("disc0:/PSP_GAME/USRDIR/SOUND");
  while (sceIoDread(dir, &entry) > 0) {
    if (!(entry.mode & 0x1000)) sceKernelPrintf("%s: %u bytes\n", entry.name, entry.size_low);
  }
  sceIoDclose(dir);
}

int main(void) {
  list_sound();
  const int fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/SOUND/BGM.AT3", 1, 0);
  const int size = sceIoRead(fd, file, sizeof file);
  sceIoClose(fd);
  const int id = sceAtracSetDataAndGetID(file, (unsigned)size);
  int end_sample = 0, loop_start = 0, loop_end = 0;
  sceAtracGetSoundSample(id, &end_sample, &loop_start, &loop_end);
  sceKernelPrintf("read %d bytes, id %d, end %d, loop %d..%d\n", size, id, end_sample, loop_start,
                  loop_end);
  sceKernelPrintf("loop num %d\n", sceAtracSetLoopNum(id, 1));
  const int channel = sceAudioChReserve(0, kBlock, 0);
  int blocks = 0, total = 0, result = 0, finish = 0;
  for (;;) {
    int samples = 0, remaining = 0;
    result = sceAtracDecodeData(id, pcm, &samples, &finish, &remaining);
    if (result != 0) break;
    for (int i = samples; i < kBlock; ++i) pcm[2 * i] = pcm[2 * i + 1] = 0;
    sceAudioOutputBlocking(channel, 0x8000, pcm);
    ++blocks;
    total += samples;
    if (finish) sceKernelPrintf("finish after block %d\n", blocks);
  }
  sceKernelPrintf("%d blocks, %d samples, end %08x finish %d\n", blocks, total, (unsigned)result, finish);
  sceKernelPrintf("release %d %d\n", sceAtracReleaseAtracID(id), sceAudioChRelease(channel));
  return 0;
}
