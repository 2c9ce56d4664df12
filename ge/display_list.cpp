/*
 * Interprets a graphics command list word by word. Each pass checks the stall address, fetches the
 * word at the list's pc, stores it in the register file under its command number, advances the
 * generation counters its class calls for, and then acts on it. Draws and box tests go out through
 * hooks, which receive the registers, matrices and current stream addresses and hand back advanced
 * addresses. Rasterizing can be deferred in batches, so pending draws are flushed before steps
 * that touch memory those draws may write. The register state is shared between lists, while pc,
 * return stack and run state belong to the list record.
 */
#include "ge/display_list.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "ge/draw_hooks.h"
#include "ge/ge_async_worker.h"
#include "ge/list_diagnostics.h"
#include "ge/list_queue.h"
#include "ge/raster_state.h"
#include "runtime/error.h"
#include "runtime/frame_time_counters.h"

namespace tervalo {

bool (*ge_long_run_interrupted)() = nullptr;

namespace {

constexpr uint32_t kAddressMask = 0x0FFFFFFF;
constexpr uint32_t kBase = 0x10;

enum : uint8_t {
  kRenderState = 1,       // advances render_state_generation when changed
  kLighting = 2,          // advances lighting_generation when changed
  kTransformChanged = 4,  // advances transform_generation when changed
  kTransformAlways = 8,   // advances transform_generation every time
};

// Built at compile time, so classifying a command in the main loop costs one table lookup. A
// command left at 0, such as PRIM or the bone uploads, advances no counter through this table.
struct CommandClasses {
  uint8_t flags[256] = {};
  constexpr void mark(uint32_t first, uint32_t last, uint8_t flag) {
    for (uint32_t c = first; c <= last; ++c) flags[c] |= flag;
  }
  constexpr CommandClasses() {
    mark(0xA0, 0xAF, kRenderState);
    mark(0xB8, 0xBF, kRenderState);
    mark(0x12, 0x12, kRenderState);
    mark(0x1E, 0x1F, kRenderState);
    mark(0x21, 0x23, kRenderState);
    mark(0x9C, 0x9D, kRenderState);
    mark(0xB0, 0xB1, kRenderState);
    mark(0xC2, 0xC3, kRenderState);
    mark(0xC5, 0xCA, kRenderState);
    mark(0xCD, 0xD0, kRenderState);
    mark(0xD2, 0xD5, kRenderState);
    mark(0xDB, 0xDB, kRenderState);
    mark(0xDE, 0xE1, kRenderState);
    mark(0xE7, 0xE9, kRenderState);
    mark(0x17, 0x1B, kLighting);
    mark(0x53, 0x58, kLighting);
    mark(0x5B, 0x5D, kLighting);
    mark(0x5F, 0x9A, kLighting);
    mark(0x3C, 0x3F, kTransformAlways);
    mark(0x42, 0x47, kTransformChanged);
    mark(0x4C, 0x4D, kTransformChanged);
  }
};
constexpr CommandClasses kClasses;

// Tried largest first. The small sizes let a list that ends close to the end of mapped memory
// still be read.
constexpr uint32_t kWindowSizes[] = {65536, 16384, 4096, 1024, 256, 64, 4};

// The address of a list-relative value: BASE's high byte, the value's low
// 24 bits, plus the offset.
uint32_t base_address(const GeState& ge, uint32_t value) {
  // With BASE word 0x10080000, value 0x123456 and offset 0x100, the high byte is 0x08 and the
  // result is 0x08123556. The offset is added after the two parts are joined, so it can carry into
  // the high byte before the mask.
  return ((((ge.registers[kBase] >> 16) & 0xFF) << 24 | (value & 0xFFFFFF)) + ge.offset) &
         kAddressMask;
}

// True when a word at `address` or the one before it (END reads it) can lie
// in the EDRAM window.
bool near_edram(uint32_t address) {
  const uint32_t a = address & GuestMemory::kAddressMask;
  return a + 4 >= GuestMemory::kEdramStart && a < GuestMemory::kEdramWindowEnd;
}

// Vertex and index reads of a draw or bounding box wait for pending draws
// that may write them; a stream starting below EDRAM ends at unmapped memory
// before reaching it.
void flush_before_vertex_reads(uint32_t vertex_address, uint32_t index_address) {
  if (!raster_batch_pending()) return;
  // 16 MiB from each stream start. The real length of the stream is not worked out here, so the
  // range is deliberately generous.
  constexpr uint64_t kReach = uint64_t{1} << 24;
  raster_flush_before_access(vertex_address, kReach);
  raster_flush_before_access(index_address, kReach);
}

// Copied from the process switches once at the start of a run, so the loop tests plain bools and
// one run keeps the same settings throughout.
struct Switches {
  bool diag;
  bool phase_diag;
  bool render_trace_flag;  // handed to the draw
  bool render_lines;       // any per-draw diagnostic line
};

// Counts one executed command word (merged PRIM words included).
inline void count_command(GeList& list, uint64_t& run_commands, const Switches& switches,
                          uint32_t command) {
  ++list.total_commands;
  ++run_commands;
  if (switches.diag) {
    ++list.command_counts[command];
    if (command == 0x04) ++list.prim_count;
  }
  if (switches.phase_diag) ++ge_command_count;
}

// Adds the host time of one list run and one call to the frame-time
// counters while TERVALO_FRAME_TIME_DIAG is set, however the run ends.
class GeCallTimer {
 public:
  // The switch is read once and remembered, so the destructor never uses a start time that was not
  // set.
  GeCallTimer() : armed_(ge_frame_time_diag_enabled()) {
    if (armed_) start_ = std::chrono::steady_clock::now();
  }
  ~GeCallTimer() {
    if (!armed_) return;
    FrameTimeCounters& counters = frame_time_counters();
    counters.ge_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - start_)
                          .count();
    ++counters.ge_calls;
  }
  // A copy would add the same interval to the counters a second time.
  GeCallTimer(const GeCallTimer&) = delete;
  GeCallTimer& operator=(const GeCallTimer&) = delete;

 private:
  bool armed_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

bool GeFetchWindow::read_word(GuestMemory& memory, uint32_t address, uint32_t& word) {
  // size_ is at least 4 once host_ is set, so size_ - 4 cannot wrap. With base 0x08800000 and 64
  // KiB, 0x0880FFFC is still served, while 0x08810000 or an address below the base moves the
  // window.
  if (host_ == nullptr || address - base_ > size_ - 4 || address < base_) {
    // Cleared before the search so that a failed lookup leaves an empty window, not one for the
    // old address; the next call then searches again.
    host_ = nullptr;
    for (uint32_t size : kWindowSizes) {
      if (const uint8_t* host = memory.host_pointer(address, size)) {
        host_ = host;
        base_ = address;
        size_ = size;
        break;
      }
    }
    if (host_ == nullptr) return false;
  }
  std::memcpy(&word, host_ + (address - base_), 4);
  return true;
}

void apply_matrix_command(GeMatrixState& m, uint32_t command, uint32_t argument) {
  // The 24 argument bits are the upper bits of a 32-bit float: 0x3F8000 becomes 0x3F800000, which
  // is 1.0.
  const uint32_t value = argument << 8;
  // A data word: element i when i < count, then the cursor moves on and wraps.
  auto upload = [value](uint32_t* elements, uint32_t count, uint32_t& cursor, uint32_t mask) {
    // The cursor range is larger than some matrices. A 12-element matrix has cursor values 0 to
    // 15, so words sent at 12 to 15 are dropped but still move the cursor, and the one after 15
    // lands on element 0.
    const uint32_t i = cursor & mask;
    if (i < count) elements[i] = value;
    cursor = (i + 1) & mask;
  };
  switch (command) {
    case 0x2A: m.bone_cursor = argument & 0x7F; break;
    case 0x2B: upload(m.bones.data(), 96, m.bone_cursor, 0x7F); break;
    case 0x2C: case 0x2D: case 0x2E: case 0x2F:
    case 0x30: case 0x31: case 0x32: case 0x33:
      m.morph_weights[command - 0x2C] = value;
      break;
    case 0x3A: m.world_cursor = argument & 0xF; break;
    case 0x3B: upload(m.world.data(), 12, m.world_cursor, 0xF); break;
    case 0x3C: m.view_cursor = argument & 0xF; break;
    case 0x3D: upload(m.view.data(), 12, m.view_cursor, 0xF); break;
    case 0x3E: m.projection_cursor = argument & 0xF; break;
    case 0x3F: upload(m.projection.data(), 16, m.projection_cursor, 0xF); break;
    case 0x40: m.texgen_cursor = argument & 0xF; break;
    case 0x41: upload(m.texgen.data(), 12, m.texgen_cursor, 0xF); break;
    default: break;  // 0x34..0x39: nothing
  }
}

bool run_ge_list(Runtime& runtime, GeList& list, std::vector<GeCallbackEntry>& callbacks,
                 const std::atomic<uint32_t>* stall_source) {
  const GeCallTimer call_timer;
  GeState& ge = ge_state();
  GuestMemory& memory = runtime.memory;
  const GeDrawHooks& hooks = ge_draw_hooks();
  const GeSwitches& env = ge_switches();
  const Switches switches{env.diag, env.phase_diag, env.render_trace || env.render_diag,
                          env.render_trace || env.render_diag};
  GeFetchWindow window;
  uint64_t run_commands = 0;  // the safety limits count per run
  uint64_t run_vertices = 0;
  // Between draws, now and then, whether the window asks to close.
  using Clock = std::chrono::steady_clock;
  constexpr auto kAskEvery = std::chrono::milliseconds(250);
  // The question is asked only off the worker thread and when a handler is set; otherwise the
  // clock is not read between draws.
  const bool may_ask = ge_long_run_interrupted != nullptr && !on_ge_worker_thread();
  Clock::time_point last_asked = may_ask ? Clock::now() : Clock::time_point{};
  // Consecutive draws share raster pool dispatches; the per-draw render
  // lines need each draw's counts as it ends, so they draw one by one.
  std::optional<RasterBatchScope> raster_batch;
  if (!switches.render_lines) raster_batch.emplace(false);

  // Failing commands leave list.pc where it was, on the command that failed, because the loop
  // advances it only after the switch.
  auto fail = [&](const std::string& message) {
    list.state = GeListState::kError;
    raster_flush();  // the draws before the failure, before anyone hears of it
    ge_report_failure(runtime, message);
    return false;
  };
  // With a stall source the address can change while the list runs, so callers take a fresh value
  // each time and do not rely on list.stall.
  auto read_stall = [&]() {
    return stall_source != nullptr ? stall_source->load(std::memory_order_seq_cst) : list.stall;
  };
  // Saves the offset and BASE as they are at the call. RET puts back the offset alone; SIGNAL
  // behaviour 18 puts back both. False means the stack already holds stack_depth frames, and
  // nothing is pushed.
  auto push_frame = [&](uint32_t return_pc) {
    if (list.return_stack.size() >= list.stack_depth) return false;
    list.return_stack.push_back({return_pc, ge.offset, ge.registers[kBase]});
    return true;
  };

  list.state = GeListState::kExecuting;
  uint32_t vertices_stall = read_stall();  // the stall address run_vertices counts under
  // Each pass executes the command at list.pc.
  for (;;) {
    const uint32_t stall = read_stall();
    if (stall != vertices_stall) {
      // The game moved the stall: what follows is work it handed over.
      vertices_stall = stall;
      run_vertices = 0;
    }
    // The command at the stall address is not executed. list.pc still points to it, so a later run
    // continues exactly there.
    if (stall != 0 && stall == list.pc) {
      list.stall = stall;
      list.state = GeListState::kStalled;
      trace_ge_list(list);
      return true;
    }
    const uint32_t pc = list.pc;
    // Pending draws write EDRAM only: a list there is read after them.
    if (near_edram(pc)) raster_flush();
    uint32_t word = 0;
    if ((pc & 3) != 0 || !window.read_word(memory, pc, word)) {
      return fail("GE display list PC is invalid: " + format_hex32(pc));
    }
    const uint32_t command = word >> 24;
    const uint32_t arg = word & 0xFFFFFF;
    // The old word must be taken before the register is overwritten; the comparison below decides
    // whether cached state is out of date.
    const uint32_t old = ge.registers[command];
    ge.registers[command] = word;
    const uint8_t classes = kClasses.flags[command];
    if (classes != 0) {
      if (word != old) {
        if (classes & kRenderState) ++render_state_generation;
        if (classes & kLighting) ++lighting_generation;
        if (classes & kTransformChanged) ++transform_generation;
      }
      // View and projection uploads count even when the word repeats, because the same word sent
      // at another cursor position changes a different element.
      if (classes & kTransformAlways) ++transform_generation;
    }
    // Runs after the counters have moved and before the next command is fetched, so a following
    // draw sees both the new element and the new generation.
    if (command >= 0x2A && command <= 0x41) apply_matrix_command(ge.matrices, command, arg);
    count_command(list, run_commands, switches, command);
    // The default successor; jumps, calls, returns and merged draws replace it in the switch.
    uint32_t next = (pc + 4) & kAddressMask;

    switch (command) {
      // Resolved now, with the BASE and offset in force. A later change of either does not move a
      // stream address already set.
      case 0x01: ge.vertex_address = base_address(ge, arg); break;
      case 0x02: ge.index_address = base_address(ge, arg); break;
      case 0x04: {  // PRIM
        uint32_t argument = arg;
        uint32_t words = 1;
        const uint32_t count = arg & 0xFFFF;
        // Type 3 is a triangle list. Counts must be multiples of 3, or a leftover vertex would
        // shift the triangles of the following PRIM when the two are joined. A count of 0xFFFF has
        // no room for more.
        if (((arg >> 16) & 7) == 3 && count != 0 && count % 3 == 0 && count < 0xFFFF) {
          // Consecutive triangle PRIMs become one draw of up to 0xFFFF vertices.
          uint32_t sum = count;
          uint32_t look = next;
          while (sum < 0xFFFF) {
            const uint32_t look_stall = read_stall();
            // Words from the stall address on are not handed over yet, so the look-ahead stops
            // there just as the main loop would.
            if (look_stall != 0 && look_stall == look) break;
            uint32_t candidate = 0;
            if (!window.read_word(memory, look, candidate)) break;
            const uint32_t more = candidate & 0xFFFF;
            if ((candidate >> 24) != 0x04 || ((candidate >> 16) & 7) != 3 || more == 0 ||
                more % 3 != 0 || sum + more > 0xFFFF) {
              break;
            }
            // A merged word is skipped by the main loop, so its count and its register write are
            // done here, leaving both as if it had run by itself.
            count_command(list, run_commands, switches, 0x04);
            ge.registers[0x04] = candidate;
            sum += more;
            ++words;
            look = (look + 4) & kAddressMask;
          }
          if (words > 1) {
            // PRIMs of 300 and 600 vertices give sum 900 and argument 0x30384, with words 2.
            // Execution resumes at the first word that was not merged.
            argument = 0x30000 | sum;
            next = look;
          }
        }
        // Added before drawing, so the draw that passes the limit is not made. Draws of 65535
        // vertices reach 4194240 after 64, and the 65th fails.
        run_vertices += argument & 0xFFFF;
        if (run_vertices > kGeVertexLimit) {
          return fail("GE display list exceeded the vertex safety limit at " + format_hex32(pc));
        }
        GeDrawStats stats;
        std::string error;
        // Kept because the state's own addresses are replaced after the draw, and the report line
        // needs where the draw started.
        const uint32_t vertex_address = ge.vertex_address;
        const uint32_t index_address = ge.index_address;
        flush_before_vertex_reads(vertex_address, index_address);
        if (!hooks.draw(runtime, ge.registers, ge.matrices, vertex_address, index_address,
                        argument, stats, error, words, render_state_generation,
                        transform_generation, lighting_generation, switches.render_trace_flag,
                        pc)) {
          return fail("GE rasterizer failed at " + format_hex32(pc) + ": " + error);
        }
        // The next PRIM continues where this one stopped unless the list sets new addresses. This
        // is also why adjacent triangle PRIMs can be drawn as one.
        ge.vertex_address = stats.next_vertex_address;
        ge.index_address = stats.next_index_address;
        if (switches.render_lines) {
          report_ge_render(ge, pc, word, argument, vertex_address, index_address, stats);
        }
        if (may_ask && Clock::now() - last_asked >= kAskEvery) {
          if (ge_long_run_interrupted()) return fail("Display window closed by the user");
          // The clock is read again so the interval starts after the answer, however long the
          // handler took.
          last_asked = Clock::now();
        }
        break;
      }
      case 0x07: {  // BBOX
        GeBoundingBoxResult result;
        std::string error;
        flush_before_vertex_reads(ge.vertex_address, ge.index_address);
        if (!hooks.bounding_box(runtime, ge.registers, ge.matrices, ge.vertex_address,
                                ge.index_address, arg & 0xFFFF, result, error)) {
          return fail("GE BBOX failed at " + format_hex32(pc) + ": " + error);
        }
        // Kept in the shared state for a later BJUMP, which branches when it is 0.
        ge.bbox_inside = result.inside;
        ge.vertex_address = result.next_vertex_address;
        ge.index_address = result.next_index_address;
        break;
      }
      case 0x08: next = base_address(ge, arg & 0xFFFFFC); break;  // JUMP
      case 0x09:                                                  // BJUMP
        if (ge.bbox_inside == 0) next = base_address(ge, arg & 0xFFFFFC);
        break;
      case 0x0A:  // CALL
        // next still holds the address after the CALL here, so the push must come before next is
        // replaced by the target.
        if (!push_frame(next)) {
          return fail("GE display-list CALL stack overflow at " + format_hex32(pc));
        }
        next = base_address(ge, arg & 0xFFFFFC);
        break;
      case 0x0B: {  // RET keeps BASE
        if (list.return_stack.empty()) {
          return fail("GE display-list RET with empty stack at " + format_hex32(pc));
        }
        const GeCallFrame frame = list.return_stack.back();
        list.return_stack.pop_back();
        ge.offset = frame.offset;
        next = frame.return_pc & kAddressMask;
        break;
      }
      case 0x0C: {  // END acts on the word before it
        // Without a readable word before it, END does nothing and the list runs on.
        if (pc < 4 || !memory.is_mapped(pc - 4, 4)) break;
        const uint32_t prev = memory.read32(pc - 4);
        // The target is split over two words. SIGNAL 0x0E100880 followed by END 0x0C001234 has
        // behaviour 16 and target 0x08801234; the mask also clears the low two bits to keep it
        // aligned.
        const uint32_t target = (((prev & 0xFFFF) << 16) | (word & 0xFFFF)) & 0x0FFFFFFC;
        if ((prev >> 24) == 0x0E) {  // SIGNAL
          const uint32_t behaviour = (prev >> 16) & 0xFF;
          list.last_signal = static_cast<uint8_t>(behaviour);
          list.signal_value = static_cast<uint16_t>(prev & 0xFFFF);
          auto signal_call = [&](uint32_t destination) {
            if (!push_frame(next)) return false;
            next = destination;
            return true;
          };
          const std::string overflow = "GE SIGNAL CALL stack overflow at " + format_hex32(pc);
          switch (behaviour) {
            case 1:
            case 2:
              // The callback is only queued for the caller; this run goes on with the next
              // command.
              list.queue_callback(GeCallbackKind::kSignal, list.signal_value, next, callbacks);
              break;
            case 3: break;  // the list pauses at its FINISH
            case 8:
              raster_flush();
              GuestMemory::sync();
              break;
            case 16: next = target; break;
            case 17:
              if (!signal_call(target)) return fail(overflow);
              break;
            case 18: {
              if (list.return_stack.empty()) {
                return fail("GE SIGNAL RET with empty stack at " + format_hex32(pc));
              }
              const GeCallFrame frame = list.return_stack.back();
              list.return_stack.pop_back();
              ge.offset = frame.offset;
              // This write bypasses the class table, so the render state counter is advanced by
              // hand, and only when BASE really changes.
              if (frame.base != ge.registers[kBase]) {
                ge.registers[kBase] = frame.base;
                ++render_state_generation;
              }
              next = frame.return_pc & kAddressMask;
              break;
            }
            // Relative to the SIGNAL word at pc - 4. With SIGNAL at 0x08800010, target 0x100 leads
            // to 0x08800110, and 0x0FFFFFF0 wraps under the mask to 0x08800000, 16 bytes back.
            case 19: next = (target + pc - 4) & kAddressMask; break;
            case 20:
              if (!signal_call((target + pc - 4) & kAddressMask)) return fail(overflow);
              break;
            // Only the low 24 bits of the target count here; the high byte comes from BASE and the
            // offset is added.
            case 21: next = base_address(ge, target); break;
            case 22:
              if (!signal_call(base_address(ge, target))) return fail(overflow);
              break;
            default:
              return fail("Unsupported GE SIGNAL behavior " + std::to_string(behaviour) + " at " +
                          format_hex32(pc));
          }
        } else if ((prev >> 24) == 0x0F) {  // FINISH
          list.signal_value = static_cast<uint16_t>(prev & 0xFFFF);
          // Tests the last SIGNAL acted on, however far back it was. A pause queues the signal
          // callback and leaves the saved context alone.
          if (list.last_signal == 3) {
            list.state = GeListState::kPaused;
            list.queue_callback(GeCallbackKind::kSignal, list.signal_value, next, callbacks);
          } else {
            list.state = GeListState::kFinished;
            list.restore_context();
            list.queue_callback(GeCallbackKind::kFinish, list.signal_value, next, callbacks);
          }
          // The return skips the advance at the bottom of the loop, so pc is moved past END here,
          // before the trace prints the list.
          list.pc = next;
          trace_ge_list(list);
          return true;
        }
        break;
      }
      // The argument supplies bits 8 to 31, so 0x012345 gives an offset of 0x01234500.
      case 0x13: ge.offset = arg << 8; break;  // OFFSET
      case 0x14: ge.offset = pc; break;        // ORIGIN
      case 0xEA:                               // TRANSFERSTART
        // The copy works on guest memory directly, so earlier draws must have landed there first.
        raster_flush();
        try {
          ge_image_transfer(runtime, ge.registers);
        } catch (...) {
          // Without this the exception would leave the list marked as executing.
          list.state = GeListState::kError;
          throw;
        }
        // The copy can change memory the render state refers to without a register changing, so
        // the counter is advanced regardless.
        ++render_state_generation;
        break;
      default: break;
    }

    list.pc = next;
    // Checked after the command, so a list that stops on its last permitted command returns
    // normally.
    if (run_commands >= kGeCommandLimit) {
      return fail("GE display list exceeded the command safety limit at " + format_hex32(next));
    }
  }
}

}  // namespace tervalo
