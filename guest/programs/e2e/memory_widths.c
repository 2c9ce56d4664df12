// Memory of every width and alignment: signed and unsigned bytes and
// halfwords, words, stores that overlap loads of other widths, and a packed
// structure whose misaligned fields the compiler reads and writes with
// unaligned word pairs (LWL/LWR, SWL/SWR). Accesses of one buffer through
// several types go through helpers the optimiser cannot see into.

#include "guest/programs/e2e/compute.h"

#define OPAQUE __attribute__((noipa))

struct __attribute__((packed)) Record {
  uint8_t tag;
  uint32_t value;   // at offset 1
  int16_t delta;    // at offset 5
  uint32_t extra;   // at offset 7
};

struct __attribute__((packed)) Unaligned {
  uint32_t word;
};

static struct Record records[5];
static uint8_t bytes[64] __attribute__((aligned(8)));

OPAQUE static uint32_t load_s8(const void* p) { return (uint32_t)(int32_t)*(const int8_t*)p; }
OPAQUE static uint32_t load_s16(const void* p) { return (uint32_t)(int32_t)*(const int16_t*)p; }
OPAQUE static uint32_t load_u16(const void* p) { return *(const uint16_t*)p; }
OPAQUE static uint32_t load_u32(const void* p) { return *(const uint32_t*)p; }
OPAQUE static void store_u16(void* p, uint16_t v) { *(uint16_t*)p = v; }
OPAQUE static void store_u32(void* p, uint32_t v) { *(uint32_t*)p = v; }
OPAQUE static uint32_t load_unaligned(const void* p) { return ((const struct Unaligned*)p)->word; }
OPAQUE static void store_unaligned(void* p, uint32_t v) { ((struct Unaligned*)p)->word = v; }
OPAQUE static uint32_t record_value(const struct Record* r) { return r->value; }
OPAQUE static uint32_t record_delta(const struct Record* r) { return (uint32_t)(int32_t)r->delta; }
OPAQUE static uint32_t record_extra(const struct Record* r) { return r->extra ^ r->tag; }
OPAQUE static void add_to_value(struct Record* r, uint32_t v) { r->value += v; }

void e2e_compute(uint32_t* out) {
  int k = 0;
  for (int i = 0; i < 64; ++i) bytes[i] = (uint8_t)(i * 37 + 11);
  out[k++] = load_s8(bytes + 3) + bytes[3];
  out[k++] = load_s8(bytes + 9);
  out[k++] = load_s16(bytes + 10);
  out[k++] = load_u16(bytes + 14);
  out[k++] = load_u32(bytes + 8);
  store_u32(bytes + 12, 0x80FF7F01u);
  out[k++] = load_s8(bytes + 13) ^ (load_s16(bytes + 14) << 1);
  store_u16(bytes + 2, 0xFFFEu);
  out[k++] = load_u32(bytes);
  bytes[6] = 0xAB;
  out[k++] = load_u32(bytes + 4);
  for (int i = 0; i < 5; ++i) {
    records[i].tag = (uint8_t)(0xF0 + i);
    records[i].value = 0x01020304u * (uint32_t)(i + 1);
    records[i].delta = (int16_t)(-1000 * i + 7);
    records[i].extra = ~records[i].value;
  }
  for (int i = 0; i < 5; ++i) {
    out[k++] = record_value(&records[i]);
    out[k++] = record_delta(&records[i]);
    out[k++] = record_extra(&records[i]);
    add_to_value(&records[i], 0x11111111u);
    out[k++] = record_value(&records[i]);
  }
  const uint8_t* raw = (const uint8_t*)records;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < sizeof records; ++i) sum = sum * 31 + raw[i];
  out[k++] = sum;
  out[k++] = sizeof(struct Record);
  for (int offset = 0; offset < 4; ++offset) {
    out[k++] = load_unaligned(bytes + 20 + offset);
    store_unaligned(bytes + 20 + offset, 0xC0DE0000u + (uint32_t)offset);
    out[k++] = load_u32(bytes + 20) ^ load_u32(bytes + 24);
  }
}
