// A movie as the game plays it: list the movie folder, read the PSMF header of OP.PMF through sceIo,
// build an MPEG instance and a ring of 8 packets whose callback reads the
// movie's packets from the file, register a video and an audio stream, fill
// the ring, take access units and decode frames into a frame buffer of stride
// 512 in EDRAM. It prints the callback rounds, the time stamps, the time each
// decode took in virtual time, sampled pixels, and whether the 128 bytes after
// each row stayed untouched. The movie has no ATRAC sound, so its audio
// decode gives silence. At the end the callback calls sceMpegRingbufferPut
// from inside itself, which stops the run.

int sceKernelPrintf(const char* format, ...);
unsigned sceKernelGetSystemTimeLow(void);
int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* buffer, unsigned size);
int sceIoDopen(const char* path);
int sceIoDread(int fd, void* entry);
int sceIoDclose(int fd);
int sceMpegInit(void);
int sceMpegQueryMemSize(int mode);
int sceMpegRingbufferQueryMemSize(int packets);
int sceMpegRingbufferConstruct(void* ring, int packets, void* data, int size, void* callback,
                               void* argument);
int sceMpegCreate(void* handle, void* data, int size, void* ring);
int sceMpegQueryStreamOffset(void* handle, void* header, int* offset);
int sceMpegRegistStream(void* handle, int type, int number);
int sceMpegMallocAvcEsBuf(void* handle);
int sceMpegInitAu(void* handle, int buffer, void* au);
int sceMpegRingbufferPut(void* ring, int wanted, int available);
int sceMpegGetAvcAu(void* handle, int stream, void* au, int* attribute);
int sceMpegAvcDecode(void* handle, void* au, int width, void* buffer_word, int* got);
int sceMpegAtracDecode(void* handle, void* au, void* output, int init);

struct Au {
  unsigned pts_high, pts_low, dts_high, dts_low, stream, size;
};

enum { kPackets = 8, kStride = 512, kWidth = 480, kHeight = 272 };

static unsigned char header[2048];
static unsigned ring[12];
static unsigned char ring_data[kPackets * 2048];
static unsigned char mpeg_data[65536];
static unsigned handle;
static unsigned char pcm[8192];
static volatile int nest;
static unsigned char* const frame = (unsigned char*)0x04000000;

static int ring_callback(void* data, int packets, void* argument) {
  const int fd = (int)argument;
  sceKernelPrintf("callback slot %d count %d\n", ((unsigned char*)data - ring_data) / 2048, packets);
  if (nest) sceMpegRingbufferPut(ring, 1, 1);
  return sceIoRead(fd, data, packets * 2048) / 2048;
}

static void clear_frame(void) {
  for (int i = 0; i < kStride * kHeight * 4; ++i) frame[i] = 0xEE;
}

// Rows whose 128 bytes after the picture are still 0xEE.
static int intact_tails(void) {
  int rows = 0;
  for (int y = 0; y < kHeight; ++y) {
    const unsigned char* tail = frame + (y * kStride + kWidth) * 4;
    int ok = 1;
    for (int i = 0; i < (kStride - kWidth) * 4; ++i) ok &= tail[i] == 0xEE;
    rows += ok;
  }
  return rows;
}

static void print_pixels(int n) {
  static const int points[3][2] = {{0, 0}, {240, 136}, {479, 271}};
  for (int i = 0; i < 3; ++i) {
    const unsigned char* p = frame + (points[i][1] * kStride + points[i][0]) * 4;
    sceKernelPrintf("pixel frame %d: %d %d %d %d\n", n, p[0], p[1], p[2], p[3]);
  }
}

static int decode(struct Au* au, int n) {
  unsigned word = (unsigned)frame;
  int got = -1;
  const unsigned before = sceKernelGetSystemTimeLow();
  const int result = sceMpegAvcDecode(&handle, au, kStride, &word, &got);
  const unsigned took = sceKernelGetSystemTimeLow() - before;
  sceKernelPrintf("frame %d: %x got %d after %u us, held %d\n", n, (unsigned)result, got, took, ring[3]);
  return result;
}

// Listing the folder puts the movie on the virtual disc, where the decoder
// finds it by its header.
static void list_movies(void) {
  static unsigned char entry[352];
  const int dir = sceIoDopen("disc0:/PSP_GAME/USRDIR/MOVIE");
  int files = 0;
  while (sceIoDread(dir, entry) > 0) ++files;
  sceKernelPrintf("movie folder: %d entries, close %d\n", files, sceIoDclose(dir));
}

int main(void) {
  list_movies();
  const int fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/MOVIE/OP.PMF", 1, 0);
  sceIoRead(fd, header, sizeof header);
  sceMpegInit();
  const int size = sceMpegQueryMemSize(0);
  const int ring_size = sceMpegRingbufferQueryMemSize(kPackets);
  sceKernelPrintf("sizes %d %d\n", size, ring_size);
  sceKernelPrintf("construct %d\n", sceMpegRingbufferConstruct(ring, kPackets, ring_data, ring_size,
                                                               ring_callback, (void*)fd));
  sceKernelPrintf("create %d\n", sceMpegCreate(&handle, mpeg_data, size, ring));
  int offset = 0;
  sceKernelPrintf("offset %d: %d\n", sceMpegQueryStreamOffset(&handle, header, &offset), offset);
  const int video = sceMpegRegistStream(&handle, 0, 0);
  const int audio = sceMpegRegistStream(&handle, 1, 0);
  const int es = sceMpegMallocAvcEsBuf(&handle);
  static struct Au video_au, audio_au;
  sceMpegInitAu(&handle, es, &video_au);
  sceMpegInitAu(&handle, 0, &audio_au);
  sceKernelPrintf("streams %d %d, es %d\n", video, audio, es);

  clear_frame();
  sceKernelPrintf("put %d\n", sceMpegRingbufferPut(ring, 6, 6));
  int n = 0;
  for (; n < 3; ++n) {
    int attribute = -1;
    const int got = sceMpegGetAvcAu(&handle, video, &video_au, &attribute);
    sceKernelPrintf("au %x: pts %u dts %u attribute %d\n", (unsigned)got, video_au.pts_low,
                    video_au.dts_low, attribute);
    decode(&video_au, n + 1);
  }
  print_pixels(n);
  sceKernelPrintf("tails intact %d\n", intact_tails());
  sceKernelPrintf("put %d\n", sceMpegRingbufferPut(ring, 5, 5));
  while (decode(&video_au, n + 1) == 0) {
    ++n;
    if (n == 45 || n == 75) print_pixels(n);
  }
  sceKernelPrintf("decoded %d frames, tails intact %d\n", n, intact_tails());

  for (int i = 0; i < 8192; ++i) pcm[i] = 0x5A;
  const unsigned before = sceKernelGetSystemTimeLow();
  const int result = sceMpegAtracDecode(&handle, &audio_au, pcm, 1);
  int zeros = 0;
  for (int i = 0; i < 8192; ++i) zeros += pcm[i] == 0;
  sceKernelPrintf("audio %d: %d zero bytes after %u us, pts %u\n", result, zeros,
                  sceKernelGetSystemTimeLow() - before, audio_au.pts_low);

  nest = 1;
  sceMpegRingbufferPut(ring, 1, 1);
  sceKernelPrintf("not reached\n");
  return 0;
}
