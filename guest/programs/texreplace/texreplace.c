// Four through-mode sprites whose textures a mod replaces, drawn as two
// identical frames (each list clears the target first):
//
// (a) a 64 x 64 8888 texture at (8, 8), opaque;
// (b) and (c) one 32 x 32 CLUT8 image under two palettes at two CLUT
//     addresses, at (100, 8) and (150, 8), alpha-blended;
// (d) a 32 x 32 CLUT4 texture at (200, 8), alpha-blended.
//
// The test of tests/e2e/texreplace_test.cpp writes the mod and reads the
// framebuffer afterwards; it computes the same images (the formulas below).

#include "guest/sdk/ge_list.h"

int sceKernelPrintf(const char* format, ...);
int sceKernelSetCompiledSdkVersion(unsigned version);
int sceGeListEnQueue(const void* list, const void* stall, int callback, const void* option);
int sceGeListSync(int id, int mode);

#define FRAME_BUFFER 0x04000000u
#define CLEAR_COLOR 0xFF603010u  // R 0x10, G 0x30, B 0x60

typedef struct {
  unsigned color;
  short x, y, z, pad;
} ColorVertex;

typedef struct {
  unsigned short u, v;
  short x, y, z;
} TexVertex;

static unsigned list[256] __attribute__((aligned(16)));
static unsigned image_a[64 * 64] __attribute__((aligned(16)));
static unsigned char image_b[32 * 32] __attribute__((aligned(16)));
static unsigned char image_d[16 * 32] __attribute__((aligned(16)));
static unsigned palette_b[256] __attribute__((aligned(16)));
static unsigned palette_c[256] __attribute__((aligned(16)));
static unsigned palette_d[16] __attribute__((aligned(16)));

static const ColorVertex clear_sprite[2] = {{CLEAR_COLOR, 0, 0, 0, 0}, {CLEAR_COLOR, 480, 272, 0, 0}};
static const TexVertex sprite_a[2] = {{0, 0, 8, 8, 0}, {64, 64, 72, 72, 0}};
static const TexVertex sprite_b[2] = {{0, 0, 100, 8, 0}, {32, 32, 132, 40, 0}};
static const TexVertex sprite_c[2] = {{0, 0, 150, 8, 0}, {32, 32, 182, 40, 0}};
static const TexVertex sprite_d[2] = {{0, 0, 200, 8, 0}, {32, 32, 232, 40, 0}};

static void make_textures(void) {
  unsigned x, y, i;
  for (y = 0; y < 64; ++y) {
    for (x = 0; x < 64; ++x) {
      image_a[y * 64 + x] = 0xFF000000u | (((x ^ y) * 4u) << 16) | ((y * 4u) << 8) | (x * 4u);
    }
  }
  for (y = 0; y < 32; ++y) {
    for (x = 0; x < 32; ++x) {
      image_b[y * 32 + x] = (unsigned char)(x * 7u + y * 13u);
      const unsigned index = (x + y) & 15u;
      unsigned char* byte = &image_d[y * 16 + x / 2];
      *byte = (x & 1) ? (unsigned char)((*byte & 0x0F) | (index << 4)) : (unsigned char)((*byte & 0xF0) | index);
    }
  }
  for (i = 0; i < 256; ++i) {
    palette_b[i] = (i << 24) | 0x00204080u;
    palette_c[i] = ((255u - i) << 24) | 0x00C06020u;
  }
  for (i = 0; i < 16; ++i) palette_d[i] = ((i * 16u + 15u) << 24) | ((i * 8u) << 16) | (0xF0u - i * 8u);
}

static void sprite(GeListBuilder* b, unsigned vtype, const void* vertices) {
  ge_vtype(b, vtype);
  ge_vaddr(b, (unsigned)vertices);
  ge_prim(b, GE_PRIM_SPRITES, 2);
}

int main(void) {
  GeListBuilder builder;
  GeListBuilder* b = &builder;
  int frame;
  sceKernelSetCompiledSdkVersion(0x02000011);
  make_textures();

  ge_list_init(b, list, (unsigned)list);
  ge_base(b, (unsigned)list);
  ge_frame_buffer(b, FRAME_BUFFER, 512, 3);
  ge_scissor(b, 0, 0, 479, 271);
  // Each frame starts from the same registers: untextured for the clear, and
  // (a) drawn under the CLUT registers of (b), since the draw path keys its
  // cache of replacement answers by them too.
  ge_cmd(b, GE_CMD_TEXTURE_ENABLE, 0);
  ge_clut(b, (unsigned)palette_b, (0xFFu << 8) | 3u, 32);
  ge_cmd(b, GE_CMD_CLEAR_MODE, 0x701);
  sprite(b, GE_VTYPE_COLOR8888 | GE_VTYPE_POS16 | GE_VTYPE_THROUGH, clear_sprite);
  ge_cmd(b, GE_CMD_CLEAR_MODE, 0);

  // Nearest texels, repeat, the texel replaces the colour (alpha included).
  ge_texture_filter(b, 0, 0);
  ge_cmd(b, GE_CMD_TEXTURE_WRAP, 0);
  ge_texture_function(b, 3, 1);
  ge_texture(b, (unsigned)image_a, 64, 6, 6, 3);
  sprite(b, GE_VTYPE_TEX16 | GE_VTYPE_POS16 | GE_VTYPE_THROUGH, sprite_a);

  ge_blend(b, 1, 2, 3, 0);  // source alpha over the destination
  ge_clut(b, (unsigned)palette_b, (0xFFu << 8) | 3u, 32);  // 8888 entries, mask 0xFF
  ge_texture(b, (unsigned)image_b, 32, 5, 5, 5);
  sprite(b, GE_VTYPE_TEX16 | GE_VTYPE_POS16 | GE_VTYPE_THROUGH, sprite_b);
  ge_clut(b, (unsigned)palette_c, (0xFFu << 8) | 3u, 32);
  sprite(b, GE_VTYPE_TEX16 | GE_VTYPE_POS16 | GE_VTYPE_THROUGH, sprite_c);
  ge_clut(b, (unsigned)palette_d, (0xFFu << 8) | 3u, 2);
  ge_texture(b, (unsigned)image_d, 32, 5, 5, 4);
  sprite(b, GE_VTYPE_TEX16 | GE_VTYPE_POS16 | GE_VTYPE_THROUGH, sprite_d);
  ge_blend(b, 0, 2, 3, 0);
  ge_finish(b, 0);

  for (frame = 0; frame < 2; ++frame) {
    const int id = sceGeListEnQueue(list, 0, -1, 0);
    sceKernelPrintf("texreplace: frame %d sync %d\n", frame, sceGeListSync(id, 0));
  }
  return 0;
}
