#pragma once

// The display-list interpreter: one list record, the run of a list from its
// pc to a stall, finish, pause or failure, the matrix uploads, the image
// transfer and the list context save area.
//
// Only one list runs at a time, on the thread that runs lists; GeState and
// the generation counters are shared by all lists and unlocked.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ge/ge_state.h"
#include "hle/callbacks.h"
#include "runtime/runtime.h"

namespace tervalo {

using marl::GeCallbackEntry;

// Values are fixed: diagnostics print them by number.
enum class GeListState : uint8_t {
  kIdle = 0,  // dequeued
  kQueued = 1,
  kExecuting = 2,
  kFinished = 3,
  kPaused = 4,  // FINISH after a behaviour-3 SIGNAL; nothing resumes it
  kStalled = 5,
  kError = 6,
};

struct GeCallFrame {
  uint32_t return_pc = 0;
  uint32_t offset = 0;
  uint32_t base = 0;  // the whole BASE word
};

enum class GeCallbackKind : uint8_t { kSignal, kFinish };

// The most commands one run of a list may execute; an endless loop fails.
inline constexpr uint64_t kGeCommandLimit = 4'000'000;

// The most vertices the draws of one run of a list may ask for while its
// stall address stays the same (some forty times a busy frame; a stall
// update starts the count again): a loop around a large draw fails as "GE
// display list exceeded the vertex safety limit at 0x..." (the address of
// the PRIM that would pass it, which is not drawn) long before the command
// limit.
inline constexpr uint64_t kGeVertexLimit = uint64_t{1} << 22;

// Asked about every quarter of a second during one run of a list, between
// draws, on the thread that runs it when that is not the asynchronous
// worker: true (a close request of the window) ends the run with "Display
// window closed by the user". Null: never asked. Set while no list runs.
extern bool (*ge_long_run_interrupted)();

struct GeList {
  uint32_t id = 0;
  uint32_t start = 0;  // masked with 0x0FFFFFFF
  uint32_t pc = 0;     // the next command to execute
  uint32_t stall = 0;  // 0: none
  int32_t callback_id = 0;
  uint32_t context = 0;  // guest address of the context save area, 0: none
  uint32_t stack_address = 0;
  uint32_t stack_depth = 32;
  GeListState state = GeListState::kQueued;
  uint8_t last_signal = 0;    // behaviour of the last SIGNAL acted on; never cleared
  uint16_t signal_value = 0;  // low half of the last SIGNAL or FINISH acted on
  std::vector<GeCallFrame> return_stack;
  // Per command number, only while TERVALO_GE_DIAG is set; over all runs.
  std::array<uint64_t, 256> command_counts{};
  uint64_t total_commands = 0;  // always kept, over all runs
  uint64_t prim_count = 0;      // only with TERVALO_GE_DIAG
  uint8_t context_saved = 0;
  GeState saved;  // the state at enqueue, when context_saved

  // Appends the signal or finish callback registered under callback_id:
  // {function, value AND 0xFFFF, argument, list pc (0 for games compiled
  // before SDK 0x02000011)}. False when nothing was registered or the
  // function is 0.
  bool queue_callback(GeCallbackKind kind, uint32_t value, uint32_t list_pc,
                      std::vector<GeCallbackEntry>& entries) const;
  // The sceGeListSync code: Idle 0, Queued 1, Executing 2, Finished 0,
  // Paused 4, Stalled 3, Error 0x80000100.
  uint32_t sync_status() const;
  // Keeps a host copy of the GE state and writes the guest save area at
  // `context`.
  void save_context(Runtime& runtime);
  // Puts the host copy back and advances all three generation counters;
  // nothing unless save_context ran.
  void restore_context();
};

// The interpreter's cached view of guest memory for one run: the largest of
// 64 KiB, 16 KiB, ... 4 bytes that maps at the address asked for. It reads
// live memory and is never invalidated.
class GeFetchWindow {
 public:
  // The word at `address` (a multiple of 4), repositioning the window when
  // it does not hold 4 bytes there. False when the word is not mapped.
  bool read_word(GuestMemory& memory, uint32_t address, uint32_t& word);

 private:
  const uint8_t* host_ = nullptr;
  uint32_t base_ = 0;
  uint32_t size_ = 0;
};

// Runs `list` from list.pc until it stalls, finishes, pauses or fails.
// Signal and finish callbacks are appended to `callbacks`. The stall address
// is read before every command from `stall_source` when given, else from
// list.stall. True when the list stopped Finished, Paused or Stalled; false
// when it failed (state Error, reported through ge_report_failure). An image
// transfer error is thrown as tervalo::Error with the list in Error.
bool run_ge_list(Runtime& runtime, GeList& list, std::vector<GeCallbackEntry>& callbacks,
                 const std::atomic<uint32_t>* stall_source = nullptr);

// One matrix-upload command (0x2A..0x41) with its 24-bit argument.
void apply_matrix_command(GeMatrixState& matrices, uint32_t command, uint32_t argument);

// The TRANSFERSTART copy described by the registers; returns the bytes
// copied. Throws tervalo::Error "GE image transfer has zero stride" or
// "GE image transfer rectangle is outside mapped memory" before copying
// anything. Overlapping rectangles copy as if the source were read first.
uint64_t ge_image_transfer(Runtime& runtime, const std::array<uint32_t, 256>& registers);

// Zeroes the 2048-byte guest area and writes the list context layout: the
// addresses and offset, the register ranges and the matrices as a command
// list that ends with END.
void ge_save_context(Runtime& runtime, uint32_t address, const GeState& state);

// With TERVALO_GE_DIAG: the "[ge] list=..." summary and one line per command
// number counted.
void trace_ge_list(const GeList& list);

}  // namespace tervalo
