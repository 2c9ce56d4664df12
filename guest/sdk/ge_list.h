#ifndef GUEST_SDK_GE_LIST_H
#define GUEST_SDK_GE_LIST_H

/* A display-list assembler in plain C, shared by guest programs and host
 * tests. A GeListBuilder writes 32-bit command words through `cursor` and
 * knows the guest address of its first word, so every function that takes an
 * address takes a guest address: in a guest `host` and `guest` are the same
 * buffer, in a host test `host` points at the runtime's copy of guest memory.
 *
 *   GeListBuilder b;
 *   ge_list_init(&b, buffer, (unsigned)buffer);
 *   ge_vaddr(&b, vertices);
 *   ge_prim(&b, GE_PRIM_TRIANGLES, 3);
 *   ge_finish(&b, 0);
 *
 * Addresses go into the 24-bit arguments as the GE reads them: JUMP, CALL,
 * VADDR and IADDR keep the low 24 bits (the high byte comes from BASE), BASE
 * carries bits 24..31 in its bits 16..23. Matrix elements are floats turned
 * into the GE's 24-bit float (the IEEE bits shifted right by 8). */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GeListBuilder {
  unsigned int* start;  /* host view of the first word */
  unsigned int* cursor; /* the next word to write */
  unsigned int guest;   /* guest address of the first word */
} GeListBuilder;

enum {
  GE_CMD_NOP = 0x00,
  GE_CMD_VADDR = 0x01,
  GE_CMD_IADDR = 0x02,
  GE_CMD_PRIM = 0x04,
  GE_CMD_BBOX = 0x07,
  GE_CMD_JUMP = 0x08,
  GE_CMD_BJUMP = 0x09,
  GE_CMD_CALL = 0x0A,
  GE_CMD_RET = 0x0B,
  GE_CMD_END = 0x0C,
  GE_CMD_SIGNAL = 0x0E,
  GE_CMD_FINISH = 0x0F,
  GE_CMD_BASE = 0x10,
  GE_CMD_VTYPE = 0x12,
  GE_CMD_OFFSET = 0x13,
  GE_CMD_ORIGIN = 0x14,
  GE_CMD_TEXTURE_ENABLE = 0x1E,
  GE_CMD_BLEND_ENABLE = 0x21,
  GE_CMD_DEPTH_TEST_ENABLE = 0x23,
  GE_CMD_BONE_SELECT = 0x2A,
  GE_CMD_BONE_DATA = 0x2B,
  GE_CMD_WORLD_SELECT = 0x3A,
  GE_CMD_WORLD_DATA = 0x3B,
  GE_CMD_VIEW_SELECT = 0x3C,
  GE_CMD_VIEW_DATA = 0x3D,
  GE_CMD_PROJECTION_SELECT = 0x3E,
  GE_CMD_PROJECTION_DATA = 0x3F,
  GE_CMD_TEXGEN_SELECT = 0x40,
  GE_CMD_TEXGEN_DATA = 0x41,
  GE_CMD_FRAME_BUFFER = 0x9C,
  GE_CMD_FRAME_WIDTH = 0x9D,
  GE_CMD_DEPTH_BUFFER = 0x9E,
  GE_CMD_DEPTH_WIDTH = 0x9F,
  GE_CMD_TEXTURE_ADDRESS0 = 0xA0,
  GE_CMD_TEXTURE_WIDTH0 = 0xA8,
  GE_CMD_TRANSFER_SOURCE = 0xB2,
  GE_CMD_TRANSFER_SOURCE_WIDTH = 0xB3,
  GE_CMD_TRANSFER_DESTINATION = 0xB4,
  GE_CMD_TRANSFER_DESTINATION_WIDTH = 0xB5,
  GE_CMD_TEXTURE_SIZE0 = 0xB8,
  GE_CMD_TEXTURE_MODE = 0xC2,
  GE_CMD_TEXTURE_FORMAT = 0xC3,
  GE_CMD_TEXTURE_FILTER = 0xC6,
  GE_CMD_TEXTURE_FUNCTION = 0xC9,
  GE_CMD_FRAME_FORMAT = 0xD2,
  GE_CMD_DEPTH_FUNCTION = 0xDE,
  GE_CMD_BLEND_MODE = 0xDF,
  GE_CMD_BLEND_FIX_A = 0xE0,
  GE_CMD_BLEND_FIX_B = 0xE1,
  GE_CMD_DEPTH_MASK = 0xE7,
  GE_CMD_TRANSFER_START = 0xEA,
  GE_CMD_TRANSFER_SOURCE_POS = 0xEB,
  GE_CMD_TRANSFER_DESTINATION_POS = 0xEC,
  GE_CMD_TRANSFER_SIZE = 0xEE,
  GE_CMD_CLUT_ADDRESS = 0xB0,
  GE_CMD_CLUT_ADDRESS_HIGH = 0xB1,
  GE_CMD_CLUT_LOAD = 0xC4,
  GE_CMD_CLUT_MODE = 0xC5,
  GE_CMD_TEXTURE_WRAP = 0xC7,
  GE_CMD_CLEAR_MODE = 0xD3,
  GE_CMD_SCISSOR_START = 0xD4,
  GE_CMD_SCISSOR_END = 0xD5
};

/* Vertex type bits. */
enum {
  GE_VTYPE_TEX16 = 2u,
  GE_VTYPE_COLOR8888 = 7u << 2,
  GE_VTYPE_POS16 = 2u << 7,
  GE_VTYPE_THROUGH = 1u << 23
};

enum {
  GE_PRIM_POINTS = 0,
  GE_PRIM_LINES = 1,
  GE_PRIM_LINE_STRIP = 2,
  GE_PRIM_TRIANGLES = 3,
  GE_PRIM_TRIANGLE_STRIP = 4,
  GE_PRIM_TRIANGLE_FAN = 5,
  GE_PRIM_SPRITES = 6
};

/* SIGNAL behaviours. */
enum {
  GE_SIGNAL_HANDLER_SUSPEND = 1,
  GE_SIGNAL_HANDLER_CONTINUE = 2,
  GE_SIGNAL_HANDLER_PAUSE = 3,
  GE_SIGNAL_SYNC = 8,
  GE_SIGNAL_JUMP = 16,
  GE_SIGNAL_CALL = 17,
  GE_SIGNAL_RET = 18,
  GE_SIGNAL_RELATIVE_JUMP = 19,
  GE_SIGNAL_RELATIVE_CALL = 20,
  GE_SIGNAL_BASE_JUMP = 21,
  GE_SIGNAL_BASE_CALL = 22
};

static inline void ge_list_init(GeListBuilder* b, void* host, unsigned int guest) {
  b->start = (unsigned int*)host;
  b->cursor = (unsigned int*)host;
  b->guest = guest;
}

/* The guest address of the next word. */
static inline unsigned int ge_list_here(const GeListBuilder* b) {
  return b->guest + (unsigned int)(b->cursor - b->start) * 4u;
}

/* Words written so far. */
static inline unsigned int ge_list_words(const GeListBuilder* b) {
  return (unsigned int)(b->cursor - b->start);
}

/* Moves the cursor to guest address `at`, a word written earlier, to fill in
 * a forward target; move it back to the end afterwards. */
static inline void ge_list_seek(GeListBuilder* b, unsigned int at) {
  b->cursor = b->start + (at - b->guest) / 4u;
}

static inline void ge_cmd(GeListBuilder* b, unsigned int command, unsigned int argument) {
  *b->cursor++ = (command << 24) | (argument & 0xFFFFFFu);
}

/* Rewrites the argument of the word at guest address `at` (a word written
 * earlier, for forward jumps) with the low 24 bits of `argument`. */
static inline void ge_patch(GeListBuilder* b, unsigned int at, unsigned int argument) {
  unsigned int* word = b->start + (at - b->guest) / 4u;
  *word = (*word & 0xFF000000u) | (argument & 0xFFFFFFu);
}

static inline unsigned int ge_float24(float value) {
  union {
    float f;
    unsigned int u;
  } bits;
  bits.f = value;
  return bits.u >> 8;
}

static inline void ge_nop(GeListBuilder* b) { ge_cmd(b, GE_CMD_NOP, 0); }
static inline void ge_vaddr(GeListBuilder* b, unsigned int address) { ge_cmd(b, GE_CMD_VADDR, address); }
static inline void ge_iaddr(GeListBuilder* b, unsigned int address) { ge_cmd(b, GE_CMD_IADDR, address); }
static inline void ge_vtype(GeListBuilder* b, unsigned int vertex_type) { ge_cmd(b, GE_CMD_VTYPE, vertex_type); }
/* BASE: the high byte of `address` becomes the high byte of list addresses. */
static inline void ge_base(GeListBuilder* b, unsigned int address) {
  ge_cmd(b, GE_CMD_BASE, (address >> 8) & 0xFF0000u);
}
static inline void ge_prim(GeListBuilder* b, unsigned int type, unsigned int count) {
  ge_cmd(b, GE_CMD_PRIM, ((type & 7u) << 16) | (count & 0xFFFFu));
}
static inline void ge_bbox(GeListBuilder* b, unsigned int count) { ge_cmd(b, GE_CMD_BBOX, count & 0xFFFFu); }
static inline void ge_jump(GeListBuilder* b, unsigned int address) { ge_cmd(b, GE_CMD_JUMP, address & 0xFFFFFCu); }
static inline void ge_bjump(GeListBuilder* b, unsigned int address) { ge_cmd(b, GE_CMD_BJUMP, address & 0xFFFFFCu); }
static inline void ge_call(GeListBuilder* b, unsigned int address) { ge_cmd(b, GE_CMD_CALL, address & 0xFFFFFCu); }
static inline void ge_ret(GeListBuilder* b) { ge_cmd(b, GE_CMD_RET, 0); }
static inline void ge_end(GeListBuilder* b) { ge_cmd(b, GE_CMD_END, 0); }
/* OFFSET holds bits 8..31 of the offset. */
static inline void ge_offset(GeListBuilder* b, unsigned int offset) { ge_cmd(b, GE_CMD_OFFSET, offset >> 8); }
static inline void ge_origin(GeListBuilder* b) { ge_cmd(b, GE_CMD_ORIGIN, 0); }

/* SIGNAL and its END: behaviour and a 16-bit value. */
static inline void ge_signal(GeListBuilder* b, unsigned int behaviour, unsigned int value) {
  ge_cmd(b, GE_CMD_SIGNAL, ((behaviour & 0xFFu) << 16) | (value & 0xFFFFu));
  ge_end(b);
}
/* A jumping SIGNAL (16..22) and its END, the target split over both: the
 * SIGNAL carries bits 16..31, the END bits 0..15. For 19 and 20 the target is
 * relative to the SIGNAL word; for 21 and 22 it goes through BASE. */
static inline void ge_signal_target(GeListBuilder* b, unsigned int behaviour, unsigned int target) {
  ge_cmd(b, GE_CMD_SIGNAL, ((behaviour & 0xFFu) << 16) | (target >> 16));
  ge_cmd(b, GE_CMD_END, target & 0xFFFFu);
}
/* The signal target that reaches `address` from a SIGNAL written now with
 * behaviour 19 or 20. */
static inline unsigned int ge_signal_relative(const GeListBuilder* b, unsigned int address) {
  return address - ge_list_here(b);
}
static inline void ge_finish(GeListBuilder* b, unsigned int value) {
  ge_cmd(b, GE_CMD_FINISH, value & 0xFFFFu);
  ge_end(b);
}

/* Matrix uploads: the select word with element 0, then each element. */
static inline void ge_upload_matrix_(GeListBuilder* b, unsigned int select, unsigned int first,
                                     const float* elements, unsigned int count) {
  unsigned int i;
  ge_cmd(b, select, first);
  for (i = 0; i < count; ++i) ge_cmd(b, select + 1, ge_float24(elements[i]));
}
static inline void ge_world_matrix(GeListBuilder* b, const float m[12]) {
  ge_upload_matrix_(b, GE_CMD_WORLD_SELECT, 0, m, 12);
}
static inline void ge_view_matrix(GeListBuilder* b, const float m[12]) {
  ge_upload_matrix_(b, GE_CMD_VIEW_SELECT, 0, m, 12);
}
static inline void ge_projection_matrix(GeListBuilder* b, const float m[16]) {
  ge_upload_matrix_(b, GE_CMD_PROJECTION_SELECT, 0, m, 16);
}
static inline void ge_texgen_matrix(GeListBuilder* b, const float m[12]) {
  ge_upload_matrix_(b, GE_CMD_TEXGEN_SELECT, 0, m, 12);
}
/* Bone matrix `index` (0..7). */
static inline void ge_bone_matrix(GeListBuilder* b, unsigned int index, const float m[12]) {
  ge_upload_matrix_(b, GE_CMD_BONE_SELECT, index * 12u, m, 12);
}

/* Render target: frame buffer address, width in pixels, pixel format
 * (0 5650, 1 5551, 2 4444, 3 8888). */
static inline void ge_frame_buffer(GeListBuilder* b, unsigned int address, unsigned int width,
                                   unsigned int format) {
  ge_cmd(b, GE_CMD_FRAME_BUFFER, address);
  ge_cmd(b, GE_CMD_FRAME_WIDTH, ((address >> 8) & 0xFF0000u) | (width & 0xFFFFu));
  ge_cmd(b, GE_CMD_FRAME_FORMAT, format & 3u);
}
static inline void ge_depth_buffer(GeListBuilder* b, unsigned int address, unsigned int width) {
  ge_cmd(b, GE_CMD_DEPTH_BUFFER, address);
  ge_cmd(b, GE_CMD_DEPTH_WIDTH, ((address >> 8) & 0xFF0000u) | (width & 0xFFFFu));
}
/* Depth test on or off with its function (0..7), and the depth write mask
 * (1: no writes). */
static inline void ge_depth_test(GeListBuilder* b, unsigned int enable, unsigned int function) {
  ge_cmd(b, GE_CMD_DEPTH_TEST_ENABLE, enable & 1u);
  ge_cmd(b, GE_CMD_DEPTH_FUNCTION, function & 7u);
}
static inline void ge_depth_mask(GeListBuilder* b, unsigned int mask) { ge_cmd(b, GE_CMD_DEPTH_MASK, mask & 1u); }

/* Texture level 0: address, buffer width in pixels, size as log2 of width
 * and height, and the texel format. */
static inline void ge_texture(GeListBuilder* b, unsigned int address, unsigned int buffer_width,
                              unsigned int log2_width, unsigned int log2_height,
                              unsigned int format) {
  ge_cmd(b, GE_CMD_TEXTURE_ENABLE, 1);
  ge_cmd(b, GE_CMD_TEXTURE_ADDRESS0, address);
  ge_cmd(b, GE_CMD_TEXTURE_WIDTH0, ((address >> 8) & 0xFF0000u) | (buffer_width & 0xFFFFu));
  ge_cmd(b, GE_CMD_TEXTURE_SIZE0, ((log2_height & 0xFu) << 8) | (log2_width & 0xFu));
  ge_cmd(b, GE_CMD_TEXTURE_FORMAT, format & 0xFu);
}
/* The CLUT at `address` with its mode word (entry format in bits 0..1,
 * shift, mask << 8, offset), loaded as `blocks` blocks of 32 bytes. */
static inline void ge_clut(GeListBuilder* b, unsigned int address, unsigned int mode, unsigned int blocks) {
  ge_cmd(b, GE_CMD_CLUT_ADDRESS, address & 0xFFFFF0u);
  ge_cmd(b, GE_CMD_CLUT_ADDRESS_HIGH, (address >> 8) & 0xF0000u);
  ge_cmd(b, GE_CMD_CLUT_MODE, mode);
  ge_cmd(b, GE_CMD_CLUT_LOAD, blocks);
}
/* The scissor rectangle, both corners inclusive. */
static inline void ge_scissor(GeListBuilder* b, unsigned int x0, unsigned int y0, unsigned int x1,
                              unsigned int y1) {
  ge_cmd(b, GE_CMD_SCISSOR_START, ((y0 & 0x3FFu) << 10) | (x0 & 0x3FFu));
  ge_cmd(b, GE_CMD_SCISSOR_END, ((y1 & 0x3FFu) << 10) | (x1 & 0x3FFu));
}
static inline void ge_texture_filter(GeListBuilder* b, unsigned int minify, unsigned int magnify) {
  ge_cmd(b, GE_CMD_TEXTURE_FILTER, ((magnify & 7u) << 8) | (minify & 7u));
}
static inline void ge_texture_function(GeListBuilder* b, unsigned int function, unsigned int alpha) {
  ge_cmd(b, GE_CMD_TEXTURE_FUNCTION, ((alpha & 1u) << 8) | (function & 7u));
}

/* Blending on with source and destination factors and the equation, or off
 * (enable 0). Fixed colours for the factors that use them. */
static inline void ge_blend(GeListBuilder* b, unsigned int enable, unsigned int source,
                            unsigned int destination, unsigned int equation) {
  ge_cmd(b, GE_CMD_BLEND_ENABLE, enable & 1u);
  ge_cmd(b, GE_CMD_BLEND_MODE, ((equation & 7u) << 8) | ((destination & 0xFu) << 4) | (source & 0xFu));
}
static inline void ge_blend_fixed(GeListBuilder* b, unsigned int color_a, unsigned int color_b) {
  ge_cmd(b, GE_CMD_BLEND_FIX_A, color_a);
  ge_cmd(b, GE_CMD_BLEND_FIX_B, color_b);
}

/* An image transfer of width x height pixels of 2 or 4 bytes, from (sx, sy)
 * of the source buffer to (dx, dy) of the destination; strides in pixels. */
static inline void ge_transfer(GeListBuilder* b, unsigned int source, unsigned int source_stride,
                               unsigned int sx, unsigned int sy, unsigned int destination,
                               unsigned int destination_stride, unsigned int dx, unsigned int dy,
                               unsigned int width, unsigned int height,
                               unsigned int bytes_per_pixel) {
  ge_cmd(b, GE_CMD_TRANSFER_SOURCE, source);
  ge_cmd(b, GE_CMD_TRANSFER_SOURCE_WIDTH, ((source >> 8) & 0xFF0000u) | (source_stride & 0x7FFu));
  ge_cmd(b, GE_CMD_TRANSFER_DESTINATION, destination);
  ge_cmd(b, GE_CMD_TRANSFER_DESTINATION_WIDTH,
         ((destination >> 8) & 0xFF0000u) | (destination_stride & 0x7FFu));
  ge_cmd(b, GE_CMD_TRANSFER_SOURCE_POS, ((sy & 0x3FFu) << 10) | (sx & 0x3FFu));
  ge_cmd(b, GE_CMD_TRANSFER_DESTINATION_POS, ((dy & 0x3FFu) << 10) | (dx & 0x3FFu));
  ge_cmd(b, GE_CMD_TRANSFER_SIZE, (((height - 1u) & 0x3FFu) << 10) | ((width - 1u) & 0x3FFu));
  ge_cmd(b, GE_CMD_TRANSFER_START, bytes_per_pixel == 4u ? 1u : 0u);
}

#ifdef __cplusplus
}
#endif

#endif /* GUEST_SDK_GE_LIST_H */
