// The list context save area and the image transfer.

#include <vector>

#include "ge/display_list.h"
#include "runtime/error.h"

namespace tervalo {

namespace {

// The layout below fills 385 words (1540 bytes): words 5 to 7, 209 register words from 17 to 225,
// 153 matrix words up to 378, five cursors and the END at 384. The rest stays zero. Longer ranges
// must still fit in 512 words.
constexpr uint32_t kContextAreaSize = 2048;

// The register ranges of the save area, from word 17 on; a pair whose last
// number is below its first writes nothing.
struct RegisterRange {
  uint8_t first;
  uint8_t last;
};
// The gaps leave out words that would act when the area is replayed, such as PRIM (0x04), JUMP
// (0x08) and TRANSFERSTART (0xEA), and the matrix uploads, which are written separately.
constexpr RegisterRange kContextRanges[18] = {
    {0x00, 0x02}, {0x10, 0x10}, {0x12, 0x28}, {0x2C, 0x33}, {0x36, 0x38}, {0x42, 0x4D},
    {0x50, 0x51}, {0x53, 0x58}, {0x5B, 0xB5}, {0xB8, 0xC3}, {0xC5, 0xD0}, {0xD2, 0xE9},
    {0xEB, 0xEC}, {0xEE, 0xEE}, {0xF0, 0xF6}, {0xF8, 0xF9}, {0xFF, 0x00}, {0xFF, 0x00},
};

}  // namespace

void ge_save_context(Runtime& runtime, uint32_t address, const GeState& state) {
  GuestMemory& memory = runtime.memory;
  memory.zero(address, kContextAreaSize);
  uint32_t word = 0;
  auto put = [&](uint32_t value) { memory.write32(address + 4 * word++, value); };
  word = 5;
  put(state.vertex_address);
  put(state.index_address);
  put(state.offset);
  word = 17;
  for (const RegisterRange& range : kContextRanges) {
    for (uint32_t command = range.first; command <= range.last && range.last >= range.first;
         ++command) {
      put(state.registers[command]);
    }
  }
  // The matrices as a replayable upload: cursor reset, the elements, then the
  // cursors as they were.
  const GeMatrixState& m = state.matrices;
  // An upload word carries only the top 24 bits of an element, so the lowest 8 mantissa bits are
  // lost. 1.0f is 0x3F800000, which becomes 0x3B3F8000 in the world matrix upload.
  auto upload = [&](uint32_t select, uint32_t data, const uint32_t* elements, uint32_t count) {
    put(select << 24);
    for (uint32_t i = 0; i < count; ++i) put((elements[i] >> 8) | data << 24);
  };
  upload(0x2A, 0x2B, m.bones.data(), 96);
  upload(0x3A, 0x3B, m.world.data(), 12);
  upload(0x3C, 0x3D, m.view.data(), 12);
  upload(0x3E, 0x3F, m.projection.data(), 16);
  upload(0x40, 0x41, m.texgen.data(), 12);
  put((m.bone_cursor & 0x7F) | 0x2A000000);
  put((m.world_cursor & 0xF) | 0x3A000000);
  put((m.view_cursor & 0xF) | 0x3C000000);
  put((m.projection_cursor & 0xF) | 0x3E000000);
  put((m.texgen_cursor & 0xF) | 0x40000000);
  put(0x0C000000);  // END
}

void GeList::save_context(Runtime& runtime) {
  context_saved = 1;
  // The snapshot in `saved` is what restore_context puts back. The guest's area is written from it
  // but not read again there, so guest changes to the area do not affect the restore.
  saved = ge_state();
  ge_save_context(runtime, context, saved);
}

void GeList::restore_context() {
  if (context_saved == 0) return;
  ge_state() = saved;
  // The assignment replaced registers and matrices together, so all three generations must move,
  // or state derived from the old values would still look current.
  ++render_state_generation;
  ++lighting_generation;
  ++transform_generation;
}

uint64_t ge_image_transfer(Runtime& runtime, const std::array<uint32_t, 256>& r) {
  GuestMemory& memory = runtime.memory;
  // The address is split: the low 24 bits come from 0xB2 and the top 8 from bits 16 to 23 of 0xB3,
  // which also holds the stride in pixels. With 0xB3 at 0xB3040200 the top byte is 0x04 and the
  // stride 512.
  const uint32_t source = (r[0xB2] & 0xFFFFFF) | ((r[0xB3] >> 16) & 0xFF) << 24;
  const uint32_t source_stride = r[0xB3] & 0x7FF;
  const uint32_t destination = (r[0xB4] & 0xFFFFFF) | ((r[0xB5] >> 16) & 0xFF) << 24;
  const uint32_t destination_stride = r[0xB5] & 0x7FF;
  const uint64_t source_x = r[0xEB] & 0x3FF;
  const uint64_t source_y = (r[0xEB] >> 10) & 0x3FF;
  const uint64_t destination_x = r[0xEC] & 0x3FF;
  const uint64_t destination_y = (r[0xEC] >> 10) & 0x3FF;
  // Sizes are stored less one, so a field of 479 means 480 pixels and neither dimension can be
  // zero.
  const uint32_t width = (r[0xEE] & 0x3FF) + 1;
  const uint32_t height = ((r[0xEE] >> 10) & 0x3FF) + 1;
  const uint32_t bytes_per_pixel = (r[0xEA] & 1) != 0 ? 4 : 2;
  if (source_stride == 0 || destination_stride == 0) {
    throw Error("GE image transfer has zero stride");
  }
  const uint32_t row_bytes = width * bytes_per_pixel;
  std::vector<uint32_t> source_rows(height);
  std::vector<uint32_t> destination_rows(height);
  // Both rectangles are checked row by row before the first write, so a throw leaves guest memory
  // unchanged. The sums are 64 bits wide, so a row past 4 GiB is caught instead of wrapping round.
  for (uint32_t row = 0; row < height; ++row) {
    const uint64_t from =
        source + (source_x + uint64_t{source_stride} * (source_y + row)) * bytes_per_pixel;
    const uint64_t to = destination +
        (destination_x + uint64_t{destination_stride} * (destination_y + row)) * bytes_per_pixel;
    if (from > 0xFFFFFFFF || to > 0xFFFFFFFF ||
        !memory.is_mapped(static_cast<uint32_t>(from), row_bytes) ||
        !memory.is_mapped(static_cast<uint32_t>(to), row_bytes)) {
      throw Error("GE image transfer rectangle is outside mapped memory");
    }
    source_rows[row] = static_cast<uint32_t>(from);
    destination_rows[row] = static_cast<uint32_t>(to);
  }
  // Every source row is read before anything is written, so overlapping
  // rectangles copy as if read first.
  std::vector<uint8_t> staging(uint64_t{row_bytes} * height);
  uint8_t* out = staging.data();
  for (uint32_t from : source_rows) {
    for (uint32_t i = 0; i < row_bytes; ++i) *out++ = memory.read8(from + i);
  }
  const uint8_t* in = staging.data();
  for (uint32_t to : destination_rows) {
    for (uint32_t i = 0; i < row_bytes; ++i) memory.write8(to + i, *in++);
  }
  return staging.size();
}

}  // namespace tervalo
