// A model the way the game loads one, passed through the model hooks at the
// sites of model_sites.S, then drawn:
//
// - a model name ("scene_quad") and the 28-byte record the name capture
//   checks (word 16 is 0);
// - a model object of 64 bytes (two parts, eight 256-byte arrays) and its
//   24-byte header, for the model trace;
// - a mesh record with its key word before it: a segment table of two
//   segments, eight 24-byte vertices (float texture coordinates, 8888
//   colour, float position) and eight 16-bit indices; segment 0 is a quad
//   on the left, segment 1 one on the right, each a strip of two triangles.
//
// A second mesh, "scene_skin", of three segments (three quads along the
// bottom of the screen), goes through the same sites. Its parts are posed
// the way the game poses an articulated model: the camera at 0x08BB1E00,
// the mesh record's address at 0x08BB1E5C, the vertex offset word at
// 0x08C38270 (0), then for parts 0 to 2 the part function (the pose
// capture site) with the part's matrix at a3, and the part's commands
// written by the command writer (the emitter site), its PRIM word at
// v0 + 12.
//
// It prints every address and value it wrote ("model_scene: ..." lines),
// then, twice, builds a list that draws the first mesh's segments and the
// second mesh's parts as indexed triangle strips through world, view and
// projection, and runs it (each list clears the target first). The test of
// tests/e2e/model_scene_test.cpp checks the hooks' traces against these
// lines.

#include "guest/sdk/ge_list.h"

int sceKernelPrintf(const char* format, ...);
int sceKernelSetCompiledSdkVersion(unsigned version);
int sceGeListEnQueue(const void* list, const void* stall, int callback, const void* option);
int sceGeListSync(int id, int mode);

typedef struct {
  unsigned name, name_record, header, object, mesh_record, key;
} SiteArgs;
void model_sites(const SiteArgs* args);
void part_function(unsigned a0, unsigned a1, unsigned part, const float* matrix);
void write_part_commands(unsigned* where, unsigned vertex_address, unsigned index_address, unsigned prim_word);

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
  CMD_SCREEN_OFFSET_X = 0x4C,
  CMD_SCREEN_OFFSET_Y = 0x4D,
  CMD_SHADE_MODE = 0x50,
  CMD_CLEAR_MODE = 0xD3,
  CMD_SCISSOR_START = 0xD4,
  CMD_SCISSOR_END = 0xD5,
};

enum {
  VTYPE_THROUGH = 1u << 23,
  VTYPE_TEX_FLOAT = 3u,
  VTYPE_COLOR8888 = 7u << 2,
  VTYPE_POS16 = 2u << 7,
  VTYPE_POS_FLOAT = 3u << 7,
  VTYPE_INDEX16 = 2u << 11,
};

#define FRAME_BUFFER 0x04000000u
#define CLEAR_COLOR 0xFF403020u
#define KEY 0x4D534831u
#define SKIN_KEY 0x4D534832u
#define CAMERA ((volatile float*)0x08BB1E00u)
#define RECORD_POINTER ((volatile unsigned*)0x08BB1E5Cu)
#define VERTEX_OFFSET ((volatile unsigned*)0x08C38270u)

typedef struct {
  float u, v;
  unsigned color;
  float x, y, z;
} Vertex;  // 24 bytes

typedef struct {
  unsigned color;
  short x, y, z, pad;
} ColorVertex;

typedef struct {
  unsigned key;  // the word before the record
  unsigned table, vertices, indices, segments, vertex_count, index_count;
  unsigned char vertex_size, pad[3];
} MeshRecord;

static unsigned list[256] __attribute__((aligned(16)));
static const char name[] = "scene_quad";
static const unsigned name_record[7] = {1, 2, 3, 4, 0, 6, 7};
static const unsigned header[6] = {0x48454452u, 24, 2, 0, 0x10, 0x20};
static unsigned arrays[8][64];
static unsigned parts[2][64];
static unsigned part_table[64];  // two parts; all 256 bytes are traced
static unsigned object[16];
static const unsigned segments[2][4] = {{0xA0, 2, 0, 0}, {0xA1, 2, 4, 4}};
static const Vertex vertices[8] = {
    {0, 0, 0xFF2040E0u, -1.0f, -0.5f, 0}, {1, 0, 0xFF2040E0u, -0.2f, -0.5f, 0},
    {0, 1, 0xFF2040E0u, -1.0f, 0.5f, 0},  {1, 1, 0xFF2040E0u, -0.2f, 0.5f, 0},
    {0, 0, 0xFF20E040u, 0.2f, -0.5f, 0},  {1, 0, 0xFF20E040u, 1.0f, -0.5f, 0},
    {0, 1, 0xFF20E040u, 0.2f, 0.5f, 0},   {1, 1, 0xFF20E040u, 1.0f, 0.5f, 0},
};
static const unsigned short indices[8] = {0, 1, 2, 3, 4, 5, 6, 7};
static MeshRecord mesh = {KEY, (unsigned)segments, (unsigned)vertices, (unsigned)indices, 2, 8, 8, 1, {0, 0, 0}};
static const char skin_name[] = "scene_skin";
static const unsigned skin_segments[3][4] = {{0xB0, 2, 0, 0}, {0xB1, 2, 4, 4}, {0xB2, 2, 8, 8}};
#define SKIN_VERTEX(x, y) {0, 0, 0xFF40C0C0u, x, y, 0}
static const Vertex skin_vertices[12] = {
    SKIN_VERTEX(-0.9f, -0.9f), SKIN_VERTEX(-0.5f, -0.9f), SKIN_VERTEX(-0.9f, -0.6f), SKIN_VERTEX(-0.5f, -0.6f),
    SKIN_VERTEX(-0.2f, -0.9f), SKIN_VERTEX(0.2f, -0.9f),  SKIN_VERTEX(-0.2f, -0.6f), SKIN_VERTEX(0.2f, -0.6f),
    SKIN_VERTEX(0.5f, -0.9f),  SKIN_VERTEX(0.9f, -0.9f),  SKIN_VERTEX(0.5f, -0.6f),  SKIN_VERTEX(0.9f, -0.6f),
};
// Each segment indexes its own vertices from its first one.
static const unsigned short skin_indices[12] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
static MeshRecord skin_mesh = {SKIN_KEY, (unsigned)skin_segments, (unsigned)skin_vertices, (unsigned)skin_indices,
                               3, 12, 12, 1, {0, 0, 0}};
// The parts' matrices (row-major, translation in row 3): parts 0 and 1
// halve and move the two bones, part 2 is the identity.
static const float part_matrices[3][16] = {
    {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0.75f, -1.0f, 1},
    {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.4f, 0.75f, -1.0f, 1},
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
};
static const ColorVertex clear_sprite[2] = {{CLEAR_COLOR, 0, 0, 0, 0}, {CLEAR_COLOR, 480, 272, 0, 0}};

static const float world[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1.0f};
static const float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1.0f};
static const float projection[16] = {
    272.0f / 480.0f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101.0f / 99.0f, -1, 0, 0, -200.0f / 99.0f, 0,
};

static void float_register(GeListBuilder* b, unsigned command, float value) {
  ge_cmd(b, command, ge_float24(value));
}

static void fill_model_object(void) {
  unsigned i, j;
  for (i = 0; i < 8; ++i) {
    for (j = 0; j < 64; ++j) arrays[i][j] = i * 1000 + j;
  }
  for (i = 0; i < 2; ++i) {
    for (j = 0; j < 64; ++j) parts[i][j] = 0x7000 + i * 100 + j;
    part_table[i] = (unsigned)parts[i];
  }
  for (i = 0; i < 16; ++i) object[i] = 0x5000 + i;
  object[1] = 2;
  object[5] = (unsigned)part_table;
  for (i = 1; i < 8; ++i) object[5 + i] = (unsigned)arrays[i];
}

// The list of one frame: the clear, the first mesh's two segments, and the
// second mesh's three parts, each captured and written as the game does.
static void build_list(GeListBuilder* b) {
  unsigned i;
  ge_list_init(b, list, (unsigned)list);
  ge_base(b, (unsigned)list);
  ge_frame_buffer(b, FRAME_BUFFER, 512, 3);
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
  ge_world_matrix(b, world);
  ge_view_matrix(b, view);
  ge_projection_matrix(b, projection);

  ge_cmd(b, CMD_CLEAR_MODE, 0x701);
  ge_vtype(b, VTYPE_COLOR8888 | VTYPE_POS16 | VTYPE_THROUGH);
  ge_vaddr(b, (unsigned)clear_sprite);
  ge_prim(b, GE_PRIM_SPRITES, 2);
  ge_cmd(b, CMD_CLEAR_MODE, 0);

  ge_cmd(b, GE_CMD_TEXTURE_ENABLE, 0);
  ge_vtype(b, VTYPE_TEX_FLOAT | VTYPE_COLOR8888 | VTYPE_POS_FLOAT | VTYPE_INDEX16);
  for (i = 0; i < 2; ++i) {
    ge_vaddr(b, mesh.vertices + segments[i][2] * 24);
    ge_iaddr(b, mesh.indices + segments[i][3] * 2);
    ge_prim(b, GE_PRIM_TRIANGLE_STRIP, segments[i][1] + 2);
  }

  *RECORD_POINTER = (unsigned)&skin_mesh.table;
  *VERTEX_OFFSET = 0;
  for (i = 0; i < 16; ++i) CAMERA[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  for (i = 0; i < 3; ++i) {
    part_function(0x11, 0x22, i, part_matrices[i]);
    write_part_commands(b->cursor, skin_mesh.vertices + skin_segments[i][2] * 24,
                        skin_mesh.indices + skin_segments[i][3] * 2,
                        (GE_CMD_PRIM << 24) | (GE_PRIM_TRIANGLE_STRIP << 16) | (skin_segments[i][1] + 2));
    b->cursor += 4;
  }
  ge_finish(b, 0);
}

int main(void) {
  GeListBuilder builder;
  SiteArgs args;
  unsigned i, frame;
  sceKernelSetCompiledSdkVersion(0x02000011);
  fill_model_object();

  args.name = (unsigned)name;
  args.name_record = (unsigned)name_record;
  args.header = (unsigned)header;
  args.object = (unsigned)object;
  args.mesh_record = (unsigned)&mesh.table;
  args.key = KEY;
  sceKernelPrintf("model_scene: name=%s record=%u key=%u vertex_base=%u index_base=%u vertex_count=%u "
                  "index_count=%u stride=24 table=%u\n",
                  name, args.mesh_record, KEY, mesh.vertices, mesh.indices, mesh.vertex_count,
                  mesh.index_count, mesh.table);
  sceKernelPrintf("model_scene: object=%u header=%u part_table=%u part0=%u part1=%u\n", args.object, args.header,
                  (unsigned)part_table, part_table[0], part_table[1]);
  for (i = 0; i < 8; ++i) sceKernelPrintf("model_scene: array field=%u address=%u\n", 20 + 4 * i, object[5 + i]);
  model_sites(&args);
  args.name = (unsigned)skin_name;
  args.mesh_record = (unsigned)&skin_mesh.table;
  args.key = SKIN_KEY;
  sceKernelPrintf("model_scene: skin_record=%u skin_vertex_base=%u skin_index_base=%u list=%u\n",
                  args.mesh_record, skin_mesh.vertices, skin_mesh.indices, (unsigned)list);
  model_sites(&args);

  for (frame = 0; frame < 2; ++frame) {
    build_list(&builder);
    const int id = sceGeListEnQueue(list, 0, -1, 0);
    sceKernelPrintf("model_scene: frame %u sync %d\n", frame, sceGeListSync(id, 0));
  }
  return 0;
}
