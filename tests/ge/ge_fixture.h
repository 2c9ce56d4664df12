#pragma once

// A runtime with fresh GE state, a display-list assembler writing into guest
// memory, and a recording draw and bounding-box test in place of the draw
// path.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ge/display_list.h"
#include "ge/draw_hooks.h"
#include "ge/ge_state.h"
#include "ge/list_queue.h"
#include "guest/sdk/ge_list.h"
#include "runtime/runtime.h"

namespace ge_test {

// All process-wide GE state back to its start.
inline void reset_ge() {
  tervalo::ge_state() = {};
  tervalo::reset_ge_matrices(tervalo::ge_state().matrices);
  tervalo::ge_queue_state() = {};
  tervalo::ge_draw_hooks() = {};
}

// One draw as the interpreter handed it over.
struct DrawCall {
  uint32_t argument;
  uint32_t prim_words;
  uint32_t vertex_address;
  uint32_t pc;
};

class GeTest : public ::testing::Test {
 public:
  static constexpr uint32_t kList = 0x08800000;

  explicit GeTest(uint32_t ram_size = 0x2000000)
      : runtime_(std::make_unique<tervalo::Runtime>(ram_size)) {
    reset_ge();
    reset_ge_state();
    tervalo::ge_draw_hooks().draw = [this](tervalo::Runtime&, const tervalo::GeRegisters&,
                                           const tervalo::GeMatrixState&, uint32_t vertex_address,
                                           uint32_t index_address, uint32_t argument,
                                           tervalo::GeDrawStats& stats, std::string&,
                                           uint32_t prim_words, uint64_t, uint64_t, uint64_t, bool,
                                           uint32_t pc) {
      draws_.push_back({argument, prim_words, vertex_address, pc});
      stats.next_vertex_address = vertex_address + 16 * (argument & 0xFFFF);
      stats.next_index_address = index_address;
      return true;
    };
    tervalo::ge_draw_hooks().bounding_box = [this](tervalo::Runtime&, const tervalo::GeRegisters&,
                                                   const tervalo::GeMatrixState&, uint32_t vertex,
                                                   uint32_t index, uint32_t count,
                                                   tervalo::GeBoundingBoxResult& result,
                                                   std::string&) {
      result.inside = bbox_inside_;
      result.next_vertex_address = vertex + 16 * count;
      result.next_index_address = index;
      return true;
    };
    at(kList);
  }
  ~GeTest() override { reset_ge(); }

  tervalo::Runtime& runtime() { return *runtime_; }
  tervalo::GeState& ge() { return tervalo::ge_state(); }
  // Fresh state with BASE at 0x08000000, so list addresses reach RAM.
  void reset_ge_state() {
    ge() = {};
    tervalo::reset_ge_matrices(ge().matrices);
    ge().registers[0x10] = 0x10080000;
  }

  // Points the assembler at `address`.
  GeListBuilder& at(uint32_t address) {
    ge_list_init(&b_, runtime_->memory.host_pointer(address, 4), address);
    return b_;
  }
  GeListBuilder* b() { return &b_; }
  uint32_t here() const { return ge_list_here(&b_); }

  // A list starting at kList as enqueue makes it.
  tervalo::GeList list(uint32_t stall = 0) {
    tervalo::GeList made;
    made.id = 0x35000000;
    made.start = made.pc = kList;
    made.stall = stall;
    return made;
  }

  // Runs `made` (by default a fresh list at kList) and keeps its callbacks.
  bool run(tervalo::GeList& made) { return tervalo::run_ge_list(*runtime_, made, callbacks_); }

  // The (merged) arguments of the draws so far.
  std::vector<uint32_t> draw_arguments() const {
    std::vector<uint32_t> out;
    for (const DrawCall& call : draws_) out.push_back(call.argument);
    return out;
  }

  std::vector<DrawCall> draws_;
  std::vector<tervalo::GeCallbackEntry> callbacks_;
  uint8_t bbox_inside_ = 0;

 private:
  std::unique_ptr<tervalo::Runtime> runtime_;
  GeListBuilder b_{};
};

}  // namespace ge_test
