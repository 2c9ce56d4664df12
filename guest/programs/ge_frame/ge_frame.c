// One frame drawn by the GE from display lists assembled with ge_list.h, as
// a game's renderer would hand it over:
//
// - a clear of the 480 x 272 8888 target at 0x04000000 (stride 512) and its
//   depth buffer;
// - three through-mode sprites, each 4 x 4 pixels per texel: a 16-colour
//   8888 texture, the same image as a swizzled CLUT4 texture, and a DXT1
//   texture of four hand-built blocks;
// - two textured triangles through world, view and perspective projection,
//   the tilted one passing through the plane of the other, so each hides a
//   part of the other by the depth test;
// - a half-transparent sprite blended over them;
// - a bounding box in view, whose BJUMP falls through to a small cyan marker,
//   and one off screen, whose BJUMP skips a magenta strip.
//
// The test of tests/e2e/ge_frame_test.cpp reads the framebuffer afterwards.
// The 3D coordinates come from tests/e2e/ge_frame_expected.py.

#include "guest/sdk/ge_list.h"

int sceKernelPrintf(const char* format, ...);
int sceKernelSetCompiledSdkVersion(unsigned version);
int sceGeListEnQueue(const void* list, const void* stall, int callback, const void* option);
int sceGeListSync(int id, int mode);
int sceGeDrawSync(int mode);

// Commands ge_list.h leaves to ge_cmd.
enum {
  CMD_REGION_START = 0x15,
  CMD_REGION_END = 0x16,
  CMD_CLIP_ENABLE = 0x1C,
  CMD_VIEWPORT_X_SCALE = 0x42,
  CMD_VIEWPORT_Y_SCALE = 0x43,
  CMD_VIEWPORT_Z_SCALE = 0x44,
  CMD_VIEWPORT_X_CENTRE = 0x45,
  CMD_VIEWPORT_Y_CENTRE = 0x46,
  CMD_VIEWPORT_Z_CENTRE = 0x47,
  CMD_TEXTURE_SCALE_U = 0x48,
  CMD_TEXTURE_SCALE_V = 0x49,
  CMD_TEXTURE_OFFSET_U = 0x4A,
  CMD_TEXTURE_OFFSET_V = 0x4B,
  CMD_SCREEN_OFFSET_X = 0x4C,
  CMD_SCREEN_OFFSET_Y = 0x4D,
  CMD_SHADE_MODE = 0x50,
  CMD_CLUT_ADDRESS = 0xB0,
  CMD_CLUT_ADDRESS_HIGH = 0xB1,
  CMD_CLUT_LOAD = 0xC4,
  CMD_CLUT_MODE = 0xC5,
  CMD_TEXTURE_WRAP = 0xC7,
  CMD_CLEAR_MODE = 0xD3,
  CMD_SCISSOR_START = 0xD4,
  CMD_SCISSOR_END = 0xD5,
};

enum {
  VTYPE_THROUGH = 1u << 23,
  VTYPE_TEX16 = 2u,
  VTYPE_TEX_FLOAT = 3u,
  VTYPE_COLOR8888 = 7u << 2,
  VTYPE_POS16 = 2u << 7,
  VTYPE_POS_FLOAT = 3u << 7,
};

#define FRAME_BUFFER 0x04000000u
#define DEPTH_BUFFER 0x04088000u
#define CLEAR_COLOR 0xFF403020u  // R 0x20, G 0x30, B 0x40

typedef struct {
  unsigned color;
  short x, y, z, pad;
} ColorVertex;  // 12 bytes: colour 8888, 16-bit position

typedef struct {
  unsigned short u, v;
  short x, y, z;
} TexVertex;  // 10 bytes: 16-bit texel coordinates and position

typedef struct {
  float u, v, x, y, z;
} Vertex3D;  // 20 bytes: float texture coordinates and position

typedef struct {
  float x, y, z;
} Corner;

static unsigned list[512] __attribute__((aligned(16)));
static unsigned palette[16] __attribute__((aligned(16)));
static unsigned image_8888[16 * 16] __attribute__((aligned(16)));
static unsigned char image_clut4[256] __attribute__((aligned(16)));  // swizzled, 8 bytes a row
static const unsigned char image_dxt1[32] __attribute__((aligned(16))) = {
    // (0, 0): red and blue, four colours; indices 0, 1, 2, 3 across each row.
    0xE4, 0xE4, 0xE4, 0xE4, 0x00, 0xF8, 0x1F, 0x00,
    // (1, 0): green <= yellow, three colours and transparent black.
    0xE4, 0xE4, 0xE4, 0xE4, 0xE0, 0x07, 0xE0, 0xFF,
    // (0, 1): white and black, four colours; indices 3, 2, 1, 0 across.
    0x1B, 0x1B, 0x1B, 0x1B, 0xFF, 0xFF, 0x00, 0x00,
    // (1, 1): equal grey endpoints: rows of index 3, 0, 1, 2.
    0xFF, 0x00, 0x55, 0xAA, 0x10, 0x84, 0x10, 0x84,
};
static const unsigned texture_a[4] __attribute__((aligned(16))) = {0xFF2020E0u, 0xFF4040B0u, 0xFF4040B0u,
                                                                   0xFF2020E0u};
static const unsigned texture_b[4] __attribute__((aligned(16))) = {0xFF20D020u, 0xFF40A040u, 0xFF40A040u,
                                                                   0xFF20D020u};

static const ColorVertex clear_sprite[2] = {{CLEAR_COLOR, 0, 0, 0, 0}, {CLEAR_COLOR, 480, 272, 0, 0}};
static const TexVertex sprite_8888[2] = {{0, 0, 16, 16, 0}, {16, 16, 80, 80, 0}};
static const TexVertex sprite_clut4[2] = {{0, 0, 96, 16, 0}, {16, 16, 160, 80, 0}};
static const TexVertex sprite_dxt1[2] = {{0, 0, 176, 16, 0}, {8, 8, 208, 48, 0}};
// Model coordinates: world and view move them by (0, 0, -1.5) in all.
static const Vertex3D triangles[6] = {
    {0.0f, 0.0f, -1.2f, -0.8f, -1.5f}, {1.0f, 0.0f, 1.0f, -0.8f, -1.5f}, {0.5f, 1.0f, -0.1f, 1.2f, -1.5f},
    {0.0f, 0.0f, -0.9f, 0.7f, -2.5f},  {1.0f, 0.0f, 1.1f, 0.6f, -0.5f},  {0.5f, 1.0f, 0.2f, -1.2f, -1.4f},
};
static const ColorVertex blended_sprite[2] = {{0x80C0FF40u, 260, 130, 0, 0}, {0x80C0FF40u, 380, 200, 0, 0}};
static const ColorVertex marker_sprite[2] = {{0xFFFFFF00u, 440, 240, 0, 0}, {0xFFFFFF00u, 456, 256, 0, 0}};
static const ColorVertex magenta_strip[2] = {{0xFFFF00FFu, 0, 210, 0, 0}, {0xFFFF00FFu, 480, 272, 0, 0}};
static const Corner box_in_view[8] = {
    {-0.2f, -0.2f, -1.3f}, {0.2f, -0.2f, -1.3f}, {-0.2f, 0.2f, -1.3f}, {0.2f, 0.2f, -1.3f},
    {-0.2f, -0.2f, -1.7f}, {0.2f, -0.2f, -1.7f}, {-0.2f, 0.2f, -1.7f}, {0.2f, 0.2f, -1.7f},
};
static const Corner box_off_screen[8] = {
    {10.0f, -0.2f, -1.3f}, {11.0f, -0.2f, -1.3f}, {10.0f, 0.2f, -1.3f}, {11.0f, 0.2f, -1.3f},
    {10.0f, -0.2f, -1.7f}, {11.0f, -0.2f, -1.7f}, {10.0f, 0.2f, -1.7f}, {11.0f, 0.2f, -1.7f},
};

static const float world[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1.0f};
static const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -0.5f};
// A 90 degree perspective for 480 x 272, near 1, far 100.
static const float projection[16] = {
    272.0f / 480.0f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101.0f / 99.0f, -1, 0, 0, -200.0f / 99.0f, 0,
};

static void make_textures(void) {
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned r = (i & 3) * 85, g = ((i >> 2) & 3) * 85, b = 0xFF - i * 8;
    palette[i] = 0xFF000000u | (b << 16) | (g << 8) | r;
  }
  for (unsigned y = 0; y < 16; ++y) {
    for (unsigned x = 0; x < 16; ++x) {
      const unsigned index = (x / 4 + 4 * (y / 4) + ((x + y) & 1)) & 15;
      image_8888[y * 16 + x] = palette[index];
      // Swizzled: blocks of 16 bytes by 8 rows; a row of 8 bytes fills the
      // first half of its block row.
      unsigned char* byte = &image_clut4[(y / 8) * 128 + (y % 8) * 16 + x / 2];
      *byte = (x & 1) ? (unsigned char)((*byte & 0x0F) | (index << 4)) : (unsigned char)((*byte & 0xF0) | index);
    }
  }
}

static void float_register(GeListBuilder* b, unsigned command, float value) {
  ge_cmd(b, command, ge_float24(value));
}

static void sprite(GeListBuilder* b, unsigned vtype, const void* vertices) {
  ge_vtype(b, vtype);
  ge_vaddr(b, (unsigned)vertices);
  ge_prim(b, GE_PRIM_SPRITES, 2);
}

// A BBOX over eight corners and a BJUMP over a colour sprite.
static void guarded_sprite(GeListBuilder* b, const Corner* box, const ColorVertex* object) {
  ge_vtype(b, VTYPE_POS_FLOAT);
  ge_vaddr(b, (unsigned)box);
  ge_bbox(b, 8);
  const unsigned bjump = ge_list_here(b);
  ge_bjump(b, 0);
  sprite(b, VTYPE_COLOR8888 | VTYPE_POS16 | VTYPE_THROUGH, object);
  ge_patch(b, bjump, ge_list_here(b));
}

int main(void) {
  GeListBuilder builder;
  GeListBuilder* b = &builder;
  sceKernelSetCompiledSdkVersion(0x02000011);
  make_textures();

  ge_list_init(b, list, (unsigned)list);
  ge_base(b, (unsigned)list);
  ge_frame_buffer(b, FRAME_BUFFER, 512, 3);
  ge_depth_buffer(b, DEPTH_BUFFER, 512);
  ge_cmd(b, CMD_SCISSOR_START, 0);
  ge_cmd(b, CMD_SCISSOR_END, (271u << 10) | 479u);
  ge_cmd(b, CMD_REGION_START, 0);
  ge_cmd(b, CMD_REGION_END, (271u << 10) | 479u);
  ge_cmd(b, CMD_CLIP_ENABLE, 1);
  ge_cmd(b, CMD_SHADE_MODE, 1);
  float_register(b, CMD_VIEWPORT_X_SCALE, 240.0f);
  float_register(b, CMD_VIEWPORT_Y_SCALE, -136.0f);
  float_register(b, CMD_VIEWPORT_Z_SCALE, -32767.5f);
  float_register(b, CMD_VIEWPORT_X_CENTRE, 2048.0f);
  float_register(b, CMD_VIEWPORT_Y_CENTRE, 2048.0f);
  float_register(b, CMD_VIEWPORT_Z_CENTRE, 32767.5f);
  ge_cmd(b, CMD_SCREEN_OFFSET_X, (2048u - 240u) << 4);
  ge_cmd(b, CMD_SCREEN_OFFSET_Y, (2048u - 136u) << 4);
  float_register(b, CMD_TEXTURE_SCALE_U, 1.0f);
  float_register(b, CMD_TEXTURE_SCALE_V, 1.0f);
  float_register(b, CMD_TEXTURE_OFFSET_U, 0.0f);
  float_register(b, CMD_TEXTURE_OFFSET_V, 0.0f);
  ge_world_matrix(b, world);
  ge_view_matrix(b, view);
  ge_projection_matrix(b, projection);

  // Clear colour, stencil and depth (to 0).
  ge_cmd(b, CMD_CLEAR_MODE, 0x701);
  sprite(b, VTYPE_COLOR8888 | VTYPE_POS16 | VTYPE_THROUGH, clear_sprite);
  ge_cmd(b, CMD_CLEAR_MODE, 0);

  // The three textured sprites: nearest texels, repeat, the texel replaces
  // the colour (alpha included).
  ge_texture_filter(b, 0, 0);
  ge_cmd(b, CMD_TEXTURE_WRAP, 0);
  ge_texture_function(b, 3, 1);
  ge_texture(b, (unsigned)image_8888, 16, 4, 4, 3);
  sprite(b, VTYPE_TEX16 | VTYPE_POS16 | VTYPE_THROUGH, sprite_8888);
  ge_cmd(b, CMD_CLUT_ADDRESS, (unsigned)palette & 0xFFFFF0u);
  ge_cmd(b, CMD_CLUT_ADDRESS_HIGH, ((unsigned)palette >> 8) & 0xF0000u);
  ge_cmd(b, CMD_CLUT_MODE, (0xFFu << 8) | 3u);  // 8888 entries, shift 0, mask 0xFF
  ge_cmd(b, CMD_CLUT_LOAD, 2);                  // 16 entries
  ge_texture(b, (unsigned)image_clut4, 16, 4, 4, 4);
  ge_cmd(b, GE_CMD_TEXTURE_MODE, 1);  // swizzled
  sprite(b, VTYPE_TEX16 | VTYPE_POS16 | VTYPE_THROUGH, sprite_clut4);
  ge_cmd(b, GE_CMD_TEXTURE_MODE, 0);
  ge_texture(b, (unsigned)image_dxt1, 8, 3, 3, 8);
  sprite(b, VTYPE_TEX16 | VTYPE_POS16 | VTYPE_THROUGH, sprite_dxt1);

  // The triangles, depth tested (greater or equal) and written; the second
  // PRIM reads on from where the first left the vertex address.
  ge_depth_test(b, 1, 7);
  ge_depth_mask(b, 0);
  ge_vtype(b, VTYPE_TEX_FLOAT | VTYPE_POS_FLOAT);
  ge_vaddr(b, (unsigned)triangles);
  ge_texture(b, (unsigned)texture_a, 2, 1, 1, 3);
  ge_prim(b, GE_PRIM_TRIANGLES, 3);
  ge_texture(b, (unsigned)texture_b, 2, 1, 1, 3);
  ge_prim(b, GE_PRIM_TRIANGLES, 3);
  ge_depth_test(b, 0, 7);
  ge_cmd(b, GE_CMD_TEXTURE_ENABLE, 0);

  // Source alpha over the destination.
  ge_blend(b, 1, 2, 3, 0);
  sprite(b, VTYPE_COLOR8888 | VTYPE_POS16 | VTYPE_THROUGH, blended_sprite);
  ge_blend(b, 0, 2, 3, 0);

  guarded_sprite(b, box_in_view, marker_sprite);
  guarded_sprite(b, box_off_screen, magenta_strip);
  ge_finish(b, 0);

  const int id = sceGeListEnQueue(list, 0, -1, 0);
  const int synced = sceGeListSync(id, 0);
  sceKernelPrintf("frame: %d words, sync %d, draw sync %d\n", ge_list_words(b), synced, sceGeDrawSync(0));
  return 0;
}
