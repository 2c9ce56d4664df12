// The benchmark's compute kernels (kernels.h). The same source builds for
// the guest and for the host.

#include "bench/kernels/kernels.h"

// Ten small workloads, each turning a seed into a 32-bit checksum, picked by number in
// bench_kernel. Apart from the Fibonacci recursion, each draws its input from lcg, so a seed fixes
// the whole run. Most work in static arrays that they refill before use: runs in sequence don't
// affect each other, but two runs of one kernel must not overlap in time. The checksums depend on
// element order, and the float kernels fold in raw bits, so a change in rounding or in the order
// of a sum changes the result.
#define BUFFER_BYTES 65536
#define SORT_COUNT 16384
// Must stay a power of two, because slots are wrapped with a mask, and above HASH_KEYS, because a
// probe for an absent key ends only at an empty slot.
#define HASH_SLOTS 16384
#define HASH_KEYS 8192
#define MATRIX_SIDE 64
#define BODIES 160
#define VECTORS 4096
#define HEAP_COUNT 8192
#define CALL_ROUNDS 40000
#define PARTICLES 1024
#define PARTICLE_STEPS 16
#define PARTICLE_BOUND 0x100000

// Linear congruential step modulo 2^32. The lowest bit merely alternates and the other low bits
// have short periods, so the byte, float and velocity draws shift down and keep the top bits.
static uint32_t lcg(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

// ---- integer -------------------------------------------------------------------

static uint8_t buffer[BUFFER_BYTES];
static uint32_t crc_table[256];

static uint32_t crc32_kernel(uint32_t seed) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Bitwise CRC-32 in reflected form: the low bit leaves first and, when set, folds the
    // polynomial in.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
  uint32_t state = seed;
  for (uint32_t i = 0; i < BUFFER_BYTES; ++i) buffer[i] = (uint8_t)(lcg(&state) >> 24);
  uint32_t crc = 0xFFFFFFFFu;
  for (int round = 0; round < 4; ++round) {
    // The CRC is carried from round to round, so the result is that of the 64 KiB buffer repeated
    // four times, 256 KiB in all.
    for (uint32_t i = 0; i < BUFFER_BYTES; ++i) crc = crc_table[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

static uint32_t sort_values[SORT_COUNT];

// Sorts values[low..high], both ends included. The indexes are signed because j can end one below
// low: for {1, 2} the pivot is 1, the element swaps with itself, and j becomes -1.
static void quicksort(uint32_t* values, int32_t low, int32_t high) {
  while (low < high) {
    // Copied by value, since the swaps below may move the pivot element.
    const uint32_t pivot = values[low + (high - low) / 2];
    int32_t i = low;
    int32_t j = high;
    while (i <= j) {
      while (values[i] < pivot) ++i;
      while (values[j] > pivot) --j;
      // Equal elements are swapped too, so both indexes move on and a run of duplicates can't
      // stall the loop.
      if (i <= j) {
        const uint32_t t = values[i];
        values[i] = values[j];
        values[j] = t;
        ++i;
        --j;
      }
    }
    // Recursing into the shorter part and looping on the longer one at least halves the range per
    // level, which keeps the stack to about 14 levels for 16384 values even with bad pivots.
    if (j - low < high - i) {
      quicksort(values, low, j);
      low = i;
    } else {
      quicksort(values, i, high);
      high = j;
    }
  }
}

static uint32_t sort_kernel(uint32_t seed) {
  uint32_t state = seed;
  for (uint32_t i = 0; i < SORT_COUNT; ++i) sort_values[i] = lcg(&state);
  quicksort(sort_values, 0, SORT_COUNT - 1);
  uint32_t sum = 0;
  // Multiplying by 31 before each addition makes the sum depend on position, so a misplaced value
  // shows.
  for (uint32_t i = 0; i < SORT_COUNT; ++i) sum = sum * 31u + sort_values[i];
  return sum;
}

static uint32_t hash_keys[HASH_SLOTS];
static uint32_t hash_values[HASH_SLOTS];

// Spreads all key bits into the low ones, which alone select the slot.
static uint32_t hash_of(uint32_t key) {
  key ^= key >> 16;
  key *= 0x7FEB352Du;
  key ^= key >> 15;
  key *= 0x846CA68Bu;
  return key ^ (key >> 16);
}

// Inserts odd keys, then looks up every inserted key (hits) and as many
// even keys (misses).
static uint32_t hash_table_kernel(uint32_t seed) {
  // Zero marks an empty slot, so keys left from an earlier run must be cleared.
  for (uint32_t i = 0; i < HASH_SLOTS; ++i) hash_keys[i] = 0;
  uint32_t state = seed;
  for (uint32_t i = 0; i < HASH_KEYS; ++i) {
    // Setting the low bit keeps a key from ever being zero, the empty mark. Two draws that differ
    // only in that bit give the same key, and the later index then replaces the earlier one.
    const uint32_t key = lcg(&state) | 1;
    uint32_t slot = hash_of(key) & (HASH_SLOTS - 1);
    while (hash_keys[slot] != 0 && hash_keys[slot] != key) slot = (slot + 1) & (HASH_SLOTS - 1);
    hash_keys[slot] = key;
    hash_values[slot] = i;
  }
  // Starting again from the seed replays the inserted keys in their order.
  uint32_t hits = seed;
  uint32_t misses = seed ^ 0x5A5A5A5Au;
  uint32_t found = 0;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 2 * HASH_KEYS; ++i) {
    // Even turns look up an inserted key, odd turns a key with its low bit cleared, which can't
    // match a stored odd key. Over 16384 turns, found therefore ends at 8192.
    const uint32_t key = (i & 1) ? (lcg(&misses) & ~1u) : (lcg(&hits) | 1);
    uint32_t slot = hash_of(key) & (HASH_SLOTS - 1);
    while (hash_keys[slot] != 0) {
      if (hash_keys[slot] == key) {
        ++found;
        sum += hash_values[slot];
        break;
      }
      slot = (slot + 1) & (HASH_SLOTS - 1);
    }
  }
  return found * 65599u + sum;
}

// ---- float ---------------------------------------------------------------------

static float matrix_a[MATRIX_SIDE * MATRIX_SIDE];
static float matrix_b[MATRIX_SIDE * MATRIX_SIDE];
static float matrix_c[MATRIX_SIDE * MATRIX_SIDE];

// Reads the bits through a union, which C allows, so the checksum sees every bit of the float.
static uint32_t float_bits(float x) {
  union {
    float f;
    uint32_t u;
  } v;
  v.f = x;
  return v.u;
}

// The top 12 bits give 0 to 4095, scaled to -2 up to 1.9990234375 in steps of 1/1024; 2048 gives
// 0. Each value is exact in a float.
static float small_float(uint32_t* state) { return (float)(int32_t)(lcg(state) >> 20) * (1.0f / 1024.0f) - 2.0f; }

static uint32_t matrix_kernel(uint32_t seed) {
  uint32_t state = seed;
  for (uint32_t i = 0; i < MATRIX_SIDE * MATRIX_SIDE; ++i) {
    matrix_a[i] = small_float(&state);
    matrix_b[i] = small_float(&state);
  }
  for (uint32_t i = 0; i < MATRIX_SIDE; ++i) {
    for (uint32_t j = 0; j < MATRIX_SIDE; ++j) {
      float sum = 0.0f;
      for (uint32_t k = 0; k < MATRIX_SIDE; ++k) {
        // Walks a row of matrix_a but a column of matrix_b, so the second operand jumps 256 bytes
        // each step.
        sum += matrix_a[i * MATRIX_SIDE + k] * matrix_b[k * MATRIX_SIDE + j];
      }
      matrix_c[i * MATRIX_SIDE + j] = sum;
    }
  }
  uint32_t check = 0;
  for (uint32_t i = 0; i < MATRIX_SIDE * MATRIX_SIDE; ++i) check = check * 31u + float_bits(matrix_c[i]);
  return check;
}

// The guest branch issues sqrt.s itself, since the compiler may turn the builtin into a call to
// sqrtf.
static float square_root(float x) {
#ifdef __mips__
  float r;
  __asm__("sqrt.s %0, %1" : "=f"(r) : "f"(x));
  return r;
#else
  return __builtin_sqrtf(x);
#endif
}

struct Body {
  float x, y, z, vx, vy, vz, mass;
};
static struct Body bodies[BODIES];

static uint32_t n_body_kernel(uint32_t seed) {
  uint32_t state = seed;
  for (uint32_t i = 0; i < BODIES; ++i) {
    bodies[i].x = small_float(&state) * 10.0f;
    bodies[i].y = small_float(&state) * 10.0f;
    bodies[i].z = small_float(&state) * 10.0f;
    bodies[i].vx = bodies[i].vy = bodies[i].vz = 0.0f;
    bodies[i].mass = 1.0f + (float)(lcg(&state) >> 28);
  }
  const float dt = 0.01f;
  for (int step = 0; step < 2; ++step) {
    for (uint32_t i = 0; i < BODIES; ++i) {
      float ax = 0.0f, ay = 0.0f, az = 0.0f;
      for (uint32_t j = 0; j < BODIES; ++j) {
        if (i == j) continue;
        const float dx = bodies[j].x - bodies[i].x;
        const float dy = bodies[j].y - bodies[i].y;
        const float dz = bodies[j].z - bodies[i].z;
        // The added 0.01 keeps the distance above zero, so two bodies at one point give an inverse
        // of about 10 instead of infinity.
        const float d2 = dx * dx + dy * dy + dz * dz + 0.01f;
        const float inverse = 1.0f / square_root(d2);
        const float f = bodies[j].mass * inverse * inverse * inverse;
        ax += dx * f;
        ay += dy * f;
        az += dz * f;
      }
      bodies[i].vx += ax * dt;
      bodies[i].vy += ay * dt;
      bodies[i].vz += az * dt;
    }
    // Positions move only after all velocities are updated. Moving them in the loop above would
    // let later bodies see a mix of old and new positions.
    for (uint32_t i = 0; i < BODIES; ++i) {
      bodies[i].x += bodies[i].vx * dt;
      bodies[i].y += bodies[i].vy * dt;
      bodies[i].z += bodies[i].vz * dt;
    }
  }
  uint32_t check = 0;
  for (uint32_t i = 0; i < BODIES; ++i) {
    check = check * 31u + float_bits(bodies[i].x) + float_bits(bodies[i].vy);
  }
  return check;
}

// ---- heap sort --------------------------------------------------------------------

static uint32_t heap_values[HEAP_COUNT];

// Restores the max-heap below root, provided both subtrees already are heaps. Only indexes below
// count belong to the heap.
static void sift_down(uint32_t* values, uint32_t root, uint32_t count) {
  for (;;) {
    uint32_t child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && values[child] < values[child + 1]) ++child;
    if (values[root] >= values[child]) return;
    const uint32_t swap = values[root];
    values[root] = values[child];
    values[child] = swap;
    root = child;
  }
}

static uint32_t heap_sort_kernel(uint32_t seed) {
  uint32_t state = seed;
  for (uint32_t i = 0; i < HEAP_COUNT; ++i) heap_values[i] = lcg(&state);
  // Starts at 4095, the last node with a child (2 * 4095 + 1 = 8191), and the decrement inside the
  // test lets the unsigned index reach 0 without wrapping.
  for (uint32_t i = HEAP_COUNT / 2; i-- > 0;) sift_down(heap_values, i, HEAP_COUNT);
  // Each pass moves the largest remaining value behind the shrinking heap, giving ascending order.
  for (uint32_t end = HEAP_COUNT - 1; end > 0; --end) {
    const uint32_t swap = heap_values[0];
    heap_values[0] = heap_values[end];
    heap_values[end] = swap;
    sift_down(heap_values, 0, end);
  }
  uint32_t sum = 0;
  for (uint32_t i = 0; i < HEAP_COUNT; ++i) sum = sum * 31u + heap_values[i];
  return sum;
}

// ---- small leaf functions -------------------------------------------------------

// Kept out of line (and not cloned) so that each is a real call.
#define LEAF __attribute__((noinline, noclone))
LEAF static uint32_t leaf_mix(uint32_t a, uint32_t b) { return (a ^ (b >> 3)) + (b << 5); }
LEAF static uint32_t leaf_clamp(uint32_t value, uint32_t low, uint32_t high) {
  return value < low ? low : value > high ? high : value;
}
// Both shift counts are masked to 0..31, because shifting by 32 is undefined in C; an amount of 0
// yields value | value.
LEAF static uint32_t leaf_rotate(uint32_t value, uint32_t amount) {
  return (value << (amount & 31)) | (value >> ((32 - amount) & 31));
}
LEAF static uint32_t leaf_step(uint32_t* state) { return lcg(state) >> 7; }

static uint32_t calls_kernel(uint32_t seed) {
  uint32_t state = seed;
  uint32_t check = 0;
  for (uint32_t i = 0; i < CALL_ROUNDS; ++i) {
    const uint32_t value = leaf_step(&state);
    // leaf_step returns 25 bits, so about half of the values exceed 0x01000000 and are clamped to
    // it.
    check = leaf_mix(check, leaf_clamp(value, 0x1000u, 0x01000000u));
    check = leaf_rotate(check, value);
  }
  return check;
}

// ---- small methods ----------------------------------------------------------------

// Particles moved through accessor functions, as methods of a class that
// another source defines are called: each is a real call (noipa: not
// inlined, cloned or known to be pure).
#define METHOD __attribute__((noipa))

struct Particle {
  int32_t x, y, vx, vy;
  uint32_t bounces;
};
static struct Particle particles[PARTICLES];

METHOD static int32_t particle_x(const struct Particle* p) { return p->x; }
METHOD static int32_t particle_y(const struct Particle* p) { return p->y; }
METHOD static int32_t particle_vx(const struct Particle* p) { return p->vx; }
METHOD static int32_t particle_vy(const struct Particle* p) { return p->vy; }
METHOD static void particle_move_to(struct Particle* p, int32_t x, int32_t y) {
  p->x = x;
  p->y = y;
}
METHOD static void particle_set_velocity(struct Particle* p, int32_t vx, int32_t vy) {
  p->vx = vx;
  p->vy = vy;
}
METHOD static void particle_bounce(struct Particle* p) { p->bounces += 1; }

static uint32_t methods_kernel(uint32_t seed) {
  uint32_t state = seed;
  for (uint32_t i = 0; i < PARTICLES; ++i) {
    struct Particle* p = &particles[i];
    // (One draw per statement: the order of a call's arguments is the
    // compiler's.)
    const int32_t x = (int32_t)(lcg(&state) % PARTICLE_BOUND);
    const int32_t y = (int32_t)(lcg(&state) % PARTICLE_BOUND);
    // The cast comes before the subtraction so that velocities are signed, from -2048 to 2047.
    const int32_t vx = (int32_t)(lcg(&state) >> 20) - 2048;
    const int32_t vy = (int32_t)(lcg(&state) >> 20) - 2048;
    particle_move_to(p, x, y);
    particle_set_velocity(p, vx, vy);
    p->bounces = 0;
  }
  for (int step = 0; step < PARTICLE_STEPS; ++step) {
    for (uint32_t i = 0; i < PARTICLES; ++i) {
      struct Particle* p = &particles[i];
      int32_t vx = particle_vx(p);
      int32_t vy = particle_vy(p);
      const int32_t x = particle_x(p) + vx;
      const int32_t y = particle_y(p) + vy;
      // A particle past an edge keeps that position and only turns round. From x = 100 with vx =
      // -300 it is stored at -200 with vx = 300, and the next step returns it to 100.
      if (x < 0 || x > PARTICLE_BOUND) {
        vx = -vx;
        particle_bounce(p);
      }
      if (y < 0 || y > PARTICLE_BOUND) {
        vy = -vy;
        particle_bounce(p);
      }
      particle_set_velocity(p, vx, vy);
      particle_move_to(p, x, y);
    }
  }
  uint32_t check = 0;
  for (uint32_t i = 0; i < PARTICLES; ++i) {
    const struct Particle* p = &particles[i];
    // Coordinates can be slightly negative here, and y is converted before the shift because
    // shifting a negative value left is undefined.
    check = check * 31u + (uint32_t)p->x + ((uint32_t)p->y << 7) + p->bounces;
  }
  return check;
}

// ---- calls across pages ---------------------------------------------------------

uint32_t fib_odd(uint32_t n);

// fib_even and fib_odd each start a page of their own, so every call
// crosses units.
__attribute__((noinline, aligned(8192))) uint32_t fib_even(uint32_t n) {
  return n < 2 ? n : fib_odd(n - 1) + fib_odd(n - 2);
}

// Gives the same value as fib_even for any n; the two differ only in which one they call, not in
// the parity of n.
__attribute__((noinline, aligned(8192))) uint32_t fib_odd(uint32_t n) {
  return n < 2 ? n : fib_even(n - 1) + fib_even(n - 2);
}

// ---- VFPU --------------------------------------------------------------------

static float vfpu_in[VECTORS * 4] __attribute__((aligned(16)));
static float vfpu_out[VECTORS * 4] __attribute__((aligned(16)));
static float vfpu_matrix[16] __attribute__((aligned(16)));
static float vfpu_step[16] __attribute__((aligned(16)));

#ifndef __mips__
// The native side of vfpu_kernels.S: the same sums in the same order.
void vfpu_transform(const float* matrix, const float* in, float* out, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const float* v = in + 4 * k;
    for (uint32_t i = 0; i < 4; ++i) {
      const float* column = matrix + 4 * i;
      // The parentheses fix the order of rounding. Starting from 0.0f turns a product of -0 into
      // +0, which the checksum would tell apart.
      out[4 * k + i] = (((0.0f + v[0] * column[0]) + v[1] * column[1]) + v[2] * column[2]) + v[3] * column[3];
    }
  }
}

void vfpu_matrix_chain(float* matrix, const float* step, uint32_t count) {
  for (uint32_t n = 0; n < count; ++n) {
    float d[16];
    for (uint32_t i = 0; i < 4; ++i) {
      for (uint32_t j = 0; j < 4; ++j) {
        const float* t = step + 4 * i;
        const float* s = matrix + 4 * j;
        d[4 * i + j] = (((0.0f + t[0] * s[0]) + t[1] * s[1]) + t[2] * s[2]) + t[3] * s[3];
      }
    }
    // Copied back only when all 16 sums are done, since each sum reads the old matrix.
    for (uint32_t k = 0; k < 16; ++k) matrix[k] = d[k];
  }
}
#endif

static uint32_t vfpu_kernel(uint32_t seed) {
  uint32_t state = seed;
  for (uint32_t i = 0; i < VECTORS * 4; ++i) vfpu_in[i] = small_float(&state);
  for (uint32_t i = 0; i < 16; ++i) {
    vfpu_matrix[i] = small_float(&state) * 0.25f;
    // Indexes 0, 5, 10 and 15 form the diagonal, near 0.5; the noise stays within 0.125. The
    // magnitudes in each group of four add up to at most 1, so the repeated products can't grow to
    // infinity.
    vfpu_step[i] = (i % 5 == 0 ? 0.5f : 0.0f) + small_float(&state) * 0.0625f;
  }
  uint32_t check = 0;
  for (int round = 0; round < 8; ++round) {
    vfpu_transform(vfpu_matrix, vfpu_in, vfpu_out, VECTORS);
    // A stride of 61 leaves remainder 1 modulo 4, so the samples cycle through all four vector
    // components.
    for (uint32_t i = 0; i < VECTORS * 4; i += 61) check = check * 31u + float_bits(vfpu_out[i]);
    // Changes vfpu_matrix in place, so the next round transforms the same vectors by a different
    // matrix.
    vfpu_matrix_chain(vfpu_matrix, vfpu_step, 512);
  }
  for (uint32_t i = 0; i < 16; ++i) check = check * 31u + float_bits(vfpu_matrix[i]);
  return check;
}

// Runs one kernel and returns its checksum; an unknown number returns 0.
uint32_t bench_kernel(uint32_t kernel, uint32_t seed) {
  switch (kernel) {
    case kBenchCrc32: return crc32_kernel(seed);
    case kBenchSort: return sort_kernel(seed);
    case kBenchHashTable: return hash_table_kernel(seed);
    case kBenchMatrix: return matrix_kernel(seed);
    case kBenchNBody: return n_body_kernel(seed);
    // The seed's low bit picks fib(24) = 46368 or fib(25) = 75025, so the result can't be a single
    // constant.
    case kBenchFibonacci: return fib_even(24 + (seed & 1));
    case kBenchVfpu: return vfpu_kernel(seed);
    case kBenchHeapSort: return heap_sort_kernel(seed);
    case kBenchCalls: return calls_kernel(seed);
    case kBenchMethods: return methods_kernel(seed);
    default: return 0;
  }
}
