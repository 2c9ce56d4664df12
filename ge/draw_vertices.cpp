#include "ge/draw_vertices.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>

#include "ge/raster_thread_pool.h"
#include "ge/transform.h"
#include "ge/vertex_decode.h"
#include "runtime/runtime.h"

namespace tervalo {
namespace {

constexpr uint32_t kNoFailure = std::numeric_limits<uint32_t>::max();

// The first vertex a participant could not transform.
struct TransformFailure {
  uint32_t k = kNoFailure;
  std::string error;
  std::exception_ptr exception;
};

// One draw's transform; constant while it runs, except the failure records.
struct DrawTransform {
  const Runtime* runtime = nullptr;
  const GeVertexFormat* format = nullptr;
  const GeRegisters* registers = nullptr;
  const GeMatrixState* matrices = nullptr;
  const GeTransformSetup* setup = nullptr;
  GeIndexStream indices;
  uint32_t vertex_address = 0;
  bool fast = false;
  // The whole vertex range of a fast-path draw without an index stream when
  // it lies in one host view, else null: its vertices cannot fail.
  const uint8_t* host_0115 = nullptr;
  RasterVertex* out = nullptr;  // count slots
  // A slot's value before its decoder runs. Copied from memory, it takes a
  // few vector moves; a value the compiler sees (RasterVertex{}, or the
  // vector's own value-initialisation) is built with a string store per
  // slot, which cost as much as the transform (bench/raster_pool_bench,
  // BM_Draws0115).
  RasterVertex fresh;

  // Pooled runs only: the smallest failing k any participant has seen
  // (ranges starting above it need not run), and each participant's own.
  std::atomic<uint32_t> first_failure{kNoFailure};
  std::array<TransformFailure, RasterThreadPool::kMaxThreads> failures;
};

bool transform_at(const DrawTransform& draw, uint32_t k, std::string* error) {
  const uint32_t address = draw.vertex_address + draw.format->stride * draw.indices.index_at(k);
  draw.out[k] = draw.fresh;
  if (draw.fast) {
    return transform_vertex_0115(*draw.runtime, address, *draw.setup, &draw.out[k], error);
  }
  return transform_vertex(*draw.runtime, address, *draw.format, *draw.registers, *draw.matrices,
                          *draw.setup, &draw.out[k], error);
}

// Vertices first..last of a draw read from one host view: what
// transform_vertex_0115 does, without its per-vertex look-up of the bytes.
void transform_host_0115(const DrawTransform& draw, uint32_t first, uint32_t last) {
  const uint32_t stride = draw.format->stride;
  for (uint32_t k = first; k <= last; ++k) {
    RasterVertex& v = draw.out[k];
    v = draw.fresh;
    const Vec3 position = decode_vertex_0115(draw.host_0115 + uint64_t{k} * stride, &v);
    transform_and_light(*draw.setup, position, {0.0f, 0.0f, 1.0f}, &v);
  }
}

void note_failure(DrawTransform& draw, TransformFailure& failure, uint32_t k) {
  failure.k = k;
  uint32_t seen = draw.first_failure.load(std::memory_order_relaxed);
  while (k < seen &&
         !draw.first_failure.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
  }
}

// Vertices first..last in order, up to this range's first failure. Every
// vertex before the draw's first failure runs: a range is skipped only when
// it starts after a failure already seen.
void transform_range_job(void* context, uint32_t participant, int32_t first, int32_t last) {
  DrawTransform& draw = *static_cast<DrawTransform*>(context);
  if (static_cast<uint32_t>(first) > draw.first_failure.load(std::memory_order_relaxed)) return;
  if (draw.host_0115) {
    transform_host_0115(draw, static_cast<uint32_t>(first), static_cast<uint32_t>(last));
    return;
  }
  TransformFailure& failure = draw.failures[participant];
  std::string error;
  for (int32_t i = first; i <= last; ++i) {
    const uint32_t k = static_cast<uint32_t>(i);
    bool ok = false;
    try {
      ok = transform_at(draw, k, &error);
    } catch (...) {
      if (k < failure.k) {
        failure.exception = std::current_exception();
        note_failure(draw, failure, k);
      }
      return;
    }
    if (!ok) {
      if (k < failure.k) {
        failure.error = std::move(error);
        failure.exception = nullptr;
        note_failure(draw, failure, k);
      }
      return;
    }
  }
}

// The statistics of v[0..count-1], in order. Only through-mode draws and
// traced draws count anything.
void count_vertices(const RasterVertex* v, uint32_t count, bool through, GeDrawStats& stats) {
  if (!through && render_trace_flag == 0) return;
  for (uint32_t k = 0; k < count; ++k) {
    stats.count_clip_vertex(v[k].x, v[k].y, v[k].z, v[k].clip_w);
    if (through) stats.count_screen_vertex(v[k].x, v[k].y);
  }
}

}  // namespace

uint32_t draw_transform_participants(uint32_t pool_threads, uint32_t count, bool from_host_view) {
  return std::min(pool_threads,
                  count / (from_host_view ? kPooledHostViewVertices : kPooledTransformVertices));
}

bool transform_draw_vertices(const Runtime& runtime, const GeRegisters& registers,
                             const GeMatrixState& matrices, const GeVertexFormat& format,
                             uint32_t vertex_address, uint32_t index_address, uint32_t count,
                             std::vector<RasterVertex>& out, GeDrawStats& stats,
                             std::string& error) {
  return transform_draw_vertices(runtime, registers, matrices, format, vertex_address,
                                 index_address, count, out, stats, error,
                                 RasterThreadPool::instance());
}

bool transform_draw_vertices(const Runtime& runtime, const GeRegisters& registers,
                             const GeMatrixState& matrices, const GeVertexFormat& format,
                             uint32_t vertex_address, uint32_t index_address, uint32_t count,
                             std::vector<RasterVertex>& out, GeDrawStats& stats, std::string& error,
                             RasterThreadPool& pool) {
  const bool through = format.through != 0;
  const bool lit = (registers[0x17] & 1) != 0;
  const uint32_t mapping = registers[0xC0] & 3;
  const GeTransformSetup setup = make_transform_setup(format, registers, matrices);

  DrawTransform draw;
  draw.runtime = &runtime;
  draw.format = &format;
  draw.registers = &registers;
  draw.matrices = &matrices;
  draw.setup = &setup;
  draw.indices = GeIndexStream::open(runtime, index_address, format.index_format, count);
  draw.vertex_address = vertex_address;
  draw.fast = format.vtype == 0x115 && !through && !lit && (mapping == 0 || mapping == 3);
  // Slots are reset one by one as their vertex is transformed; resizing
  // touches only slots the list never had.
  out.resize(count);
  draw.out = out.data();

  if (draw.fast && format.index_format == 0 && count > 0) {
    draw.host_0115 =
        runtime.memory.host_pointer_read(vertex_address, uint64_t{count} * format.stride);
  }

  const uint32_t participants =
      draw_transform_participants(pool.thread_count(), count, draw.host_0115 != nullptr);
  if (participants < 2 && draw.host_0115) {
    transform_host_0115(draw, 0, count - 1);
    count_vertices(out.data(), count, through, stats);
    return true;
  }
  if (participants < 2) {
    for (uint32_t k = 0; k < count; ++k) {
      if (!transform_at(draw, k, &error)) return false;
      count_vertices(&out[k], 1, through, stats);
    }
    return true;
  }

  pool.run(&transform_range_job, &draw, 0, static_cast<int32_t>(count - 1), participants);
  const uint32_t failed = draw.first_failure.load(std::memory_order_relaxed);
  count_vertices(out.data(), std::min(failed, count), through, stats);
  if (failed == kNoFailure) return true;
  for (TransformFailure& failure : draw.failures) {
    if (failure.k != failed) continue;
    if (failure.exception) std::rethrow_exception(failure.exception);
    error = std::move(failure.error);
    return false;
  }
  return false;  // not reached: the participant that set first_failure kept its record
}

}  // namespace tervalo
