/*
 * Serves the guest's display-list calls: each handler takes its arguments from the guest registers
 * and leaves its result in v0. An enqueue checks its arguments, stores a list record under a slot
 * id, and either runs the list at once on the calling thread or queues a job for the worker. The
 * list table, callback table and GE registers are shared with the worker, so once it has started
 * the handlers lock its mutex for list records and wait for it to go idle before they touch
 * callbacks or registers. Callbacks raised by a synchronous run are collected first and queued for
 * the current guest thread afterwards. A reset stops the worker before it clears this state.
 */
#include "ge/list_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ge/ge_async_worker.h"
#include "ge/ge_hub_seams.h"
#include "hle/callbacks.h"
#include "hle/memory_allocation.h"
#include "hle/scheduler.h"
#include "runtime/environment.h"
#include "runtime/error.h"

namespace tervalo {

namespace {

// Drops the top four address bits, so that mirrored addresses name the same memory: 0x48804000
// becomes 0x08804000.
constexpr uint32_t kAddressMask = 0x0FFFFFFF;
constexpr uint32_t kEdramAddress = 0x04000000;
constexpr uint32_t kEdramSize = 0x00200000;
constexpr uint32_t kFirstSdkWithListPc = 0x02000011;
// Twice what the 256 register words need; sceGeSaveContext fills the second half with zeros, and a
// list's context area must have this size too.
constexpr uint32_t kRegisterAreaSize = 2048;
constexpr uint32_t kRegisterWords = 256;

GeSwitches read_switches() {
  GeSwitches switches;
  switches.diag = env_exists("TERVALO_GE_DIAG");
  switches.phase_diag = env_exists("TERVALO_GE_PHASE_DIAG");
  switches.frame_time_diag = env_exists("TERVALO_FRAME_TIME_DIAG");
  switches.render_trace = env_exists("TERVALO_GE_RENDER_TRACE");
  switches.render_diag = env_exists("TERVALO_GE_RENDER_DIAG");
  switches.async = env_switch("TERVALO_GE_ASYNC");
  return switches;
}

// The environment is read on first use and then kept, so later changes to it have no effect until
// reload_ge_switches. The reload assigns in place, so references already handed out see the new
// values.
GeSwitches& switch_storage() {
  static GeSwitches switches = read_switches();
  return switches;
}

void set_v0(AllegrexContext& context, uint32_t value) { context.gpr[kV0] = value; }

void write_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

std::string enqueue_fields(const GeList& list, uint32_t option) {
  return "enqueue id=" + format_hex32(list.id) + " list=" + format_hex32(list.start) +
         " stall=" + format_hex32(list.stall) + " cbid=" + std::to_string(list.callback_id) +
         " option=" + format_hex32(option) + " stack=" + std::to_string(list.stack_depth);
}

// Steps 1 to 4 of an enqueue under the table: the busy check, the id, the
// context save and the record. Returns the stored list, or null with the
// error code in `error`.
GeList* store_list(Runtime& runtime, GeList& list, uint32_t& error) {
  GeQueueState& queue = ge_queue_state();
  // A list at the same start address blocks the enqueue while it is queued, executing, paused or
  // stalled. The comparison uses the start, not the current pc, so a partly run list still counts.
  for (const auto& [id, other] : queue.lists) {
    if (other.start == list.start && other.state != GeListState::kIdle &&
        other.state != GeListState::kFinished && other.state != GeListState::kError) {
      error = kGeErrorBusy;
      return nullptr;
    }
  }
  list.id = ge_allocate_list_id();
  if (list.id == 0) {
    error = kGeErrorNoSlot;
    return nullptr;
  }
  // Saved only after the busy check and the id allocation, so a refused enqueue leaves the guest's
  // context area untouched.
  if (list.context != 0) list.save_context(runtime);
  // This replaces any idle or finished record that held the id. The caller's `list` is moved from,
  // so only the returned record may be used afterwards.
  return &(queue.lists[list.id] = std::move(list));
}

// The asynchronous enqueue: the list is stored Queued and a job handed to
// the worker; it runs later.
void enqueue_on_worker(Runtime& runtime, AllegrexContext& context, GeList& list, bool head,
                       uint32_t option) {
  // Saving the context copies the GE state, which the worker changes while it runs, so the worker
  // has to be idle first. If the wait fails, v0 is left as it was.
  if (list.context != 0 && !ge_wait_idle(runtime)) return;
  ge_start_worker(runtime);
  GeAsyncState& state = ge_async_state();
  std::string line;
  uint32_t id = 0;
  {
    // The record, its stall address and its job are added under one lock, so the worker cannot
    // find a job whose record or stall entry is not there yet.
    std::lock_guard lock(state.mutex);
    uint32_t error = 0;
    const GeList* stored = store_list(runtime, list, error);
    if (stored == nullptr) return set_v0(context, error);
    id = stored->id;
    // The stall address is shared between the table and the job as an atomic, so
    // sceGeListUpdateStallAddr can move it while the list runs. Shared ownership keeps it alive
    // when the table entry is erased first.
    auto stall = std::make_shared<std::atomic<uint32_t>>(stored->stall);
    state.stalls[id] = stall;
    ge_queue_job(state, id, stall, head);
    // The text is built while the record is protected, but written after the unlock so that
    // console output does not hold up the worker.
    if (ge_switches().diag) line = "[ge-async] " + enqueue_fields(*stored, option);
  }
  if (!line.empty()) write_line(line);
  GuestMemory::sync();
  state.wake.notify_one();
  set_v0(context, id);
}

}  // namespace

GeQueueState& ge_queue_state() {
  static GeQueueState state;
  return state;
}

const GeSwitches& ge_switches() { return switch_storage(); }
void reload_ge_switches() { switch_storage() = read_switches(); }
bool ge_diag_enabled() { return ge_switches().diag; }
bool ge_phase_diag_enabled() { return ge_switches().phase_diag; }
bool ge_frame_time_diag_enabled() { return ge_switches().frame_time_diag; }

// Appends the callback for a signal or finish and returns true. An unknown callback id or a zero
// function address appends nothing and returns false, so a list without callbacks needs no special
// case.
bool GeList::queue_callback(GeCallbackKind kind, uint32_t value, uint32_t list_pc,
                            std::vector<GeCallbackEntry>& entries) const {
  const auto& callbacks = ge_queue_state().callbacks;
  const auto found = callbacks.find(callback_id);
  if (found == callbacks.end()) return false;
  const GeCallbackData& data = found->second;
  const bool signal = kind == GeCallbackKind::kSignal;
  const uint32_t function = signal ? data.signal_function : data.finish_function;
  if (function == 0) return false;
  GeCallbackEntry entry;
  entry.function = function;
  entry.argument = value & 0xFFFF;
  entry.callback_argument = signal ? data.signal_argument : data.finish_argument;
  // Programs built for an SDK below the limit get 0 in place of the list address: 0x02000010 still
  // gets 0, 0x02000011 gets the address.
  entry.list_pc = marl::compiled_sdk_version() < kFirstSdkWithListPc ? 0 : list_pc;
  entries.push_back(entry);
  return true;
}

// Finished and idle both read as 0, so a dequeued list looks complete. sceGeDrawSync takes the
// largest of these numbers, so their order matters as well as their values.
uint32_t GeList::sync_status() const {
  switch (state) {
    case GeListState::kIdle: return 0;
    case GeListState::kQueued: return 1;
    case GeListState::kExecuting: return 2;
    case GeListState::kFinished: return 0;
    case GeListState::kPaused: return 4;
    case GeListState::kStalled: return 3;
    case GeListState::kError: return kGeErrorUnknownId;
  }
  return 0;
}

// Searches from the cursor and takes the first slot whose record is absent, idle or finished. With
// the cursor at 5, slot 5 executing and slot 6 finished, it returns the base plus 6 and moves the
// cursor to 7. Moving on delays the reuse of an id, so a finished list can still be queried for a
// while. Returns 0 when no slot is free.
uint32_t ge_allocate_list_id() {
  GeQueueState& queue = ge_queue_state();
  for (uint32_t i = 0; i < kGeListSlots; ++i) {
    // Wrapping with a mask works only while the number of slots is a power of two.
    const uint32_t slot = (queue.cursor + i) & (kGeListSlots - 1);
    const auto found = queue.lists.find(kGeListIdBase + slot);
    if (found == queue.lists.end() || found->second.state == GeListState::kIdle ||
        found->second.state == GeListState::kFinished) {
      queue.cursor = (slot + 1) & (kGeListSlots - 1);
      return kGeListIdBase + slot;
    }
  }
  return 0;
}

void queue_ge_callbacks(AllegrexContext& live, const AllegrexContext& resume,
                        const std::vector<GeCallbackEntry>& entries) {
  // Completes the guest call first: `resume` already holds the result in v0 and the return address
  // in pc. This must happen even with no callbacks, so it comes before the early return.
  live = resume;
  const uint32_t uid = static_cast<uint32_t>(marl::scheduler().state.current_uid);
  size_t added = 0;
  for (const GeCallbackEntry& entry : entries) {
    if (entry.function == 0) continue;
    marl::queue_ge_callback(uid, entry);
    ++added;
  }
  if (added == 0) return;
  if (env_exists("TERVALO_GE_DIAG") || env_exists("TERVALO_SCHED_DIAG")) {
    const size_t total = marl::callback_state().ge_queues[uid].size();
    write_line("[callback] queued uid=" + std::to_string(uid) + " count=" + std::to_string(added) +
               " total=" + std::to_string(total) + " resume=" + format_hex32(resume.pc));
  }
}

// ---- handlers ---------------------------------------------------------------

void ge_enqueue_list(Runtime& runtime, AllegrexContext& context, bool head) {
  GuestMemory& memory = runtime.memory;
  const uint32_t list_address = context.gpr[kA0] & kAddressMask;
  const uint32_t stall = context.gpr[kA1] & kAddressMask;
  const int32_t callback_id = static_cast<int32_t>(context.gpr[kA2]);
  const uint32_t option = context.gpr[kA3];
  // The mask has been applied by now, so mirrored addresses pass. Only the first word of the list
  // has to be mapped, and the stall address is checked for alignment alone; 0 is accepted.
  if ((list_address & 3) != 0 || (stall & 3) != 0 || !memory.is_mapped(list_address, 4)) {
    return set_v0(context, kGeErrorBadAddress);
  }
  GeList list;
  list.start = list.pc = list_address;
  list.stall = stall;
  list.callback_id = callback_id;
  if (option != 0) {
    if (!memory.is_mapped(option, 4)) return set_v0(context, kGeErrorUnmapped);
    // The first word of the option block is its size, and fields are read only as far as it
    // reaches: 8 adds the context address, 16 the stack depth and address. A size of 12 gives the
    // context alone. Each step checks the mapping before it reads.
    const uint32_t size = memory.read32(option);
    if (size >= 8) {
      if (!memory.is_mapped(option, 8)) return set_v0(context, kGeErrorUnmapped);
      list.context = memory.read32(option + 4);
    }
    if (size >= 16) {
      if (!memory.is_mapped(option, 16)) return set_v0(context, kGeErrorUnmapped);
      const uint32_t depth = memory.read32(option + 8);
      list.stack_address = memory.read32(option + 12);
      if (depth > 255) return set_v0(context, kGeErrorStackDepth);
      // A depth of 0 selects the default of 32; 255 is the largest accepted.
      list.stack_depth = depth == 0 ? 32 : depth;
    }
  }
  // Checked before anything is stored, because save_context later clears and writes the whole
  // area.
  if (list.context != 0 && !memory.is_mapped(list.context, kRegisterAreaSize)) {
    return set_v0(context, kGeErrorUnmapped);
  }

  // Only the worker path uses `head`; without the worker the list runs right here, so there is no
  // queue to go to the front of.
  if (ge_async_enabled()) return enqueue_on_worker(runtime, context, list, head, option);
  uint32_t error = 0;
  GeList* const found = store_list(runtime, list, error);
  if (found == nullptr) return set_v0(context, error);
  GeList& stored = *found;
  if (ge_switches().diag) write_line("[ge] " + enqueue_fields(stored, option));
  std::vector<GeCallbackEntry> entries;
  if (!run_ge_list(runtime, stored, entries)) return;  // the run is stopping
  // Built after the run so that the callbacks start from a context in which the enqueue has
  // already returned: v0 holds the list id and pc the caller's return address.
  AllegrexContext resume = context;
  resume.gpr[kV0] = stored.id;
  resume.pc = context.gpr[kRa];
  queue_ge_callbacks(context, resume, entries);
}

void sceGeEdramGetAddr(Runtime&, AllegrexContext& context) { set_v0(context, kEdramAddress); }

void sceGeEdramGetSize(Runtime&, AllegrexContext& context) { set_v0(context, kEdramSize); }

void sceGeEdramSetAddrTranslation(Runtime&, AllegrexContext& context) {
  const uint32_t width = context.gpr[kA0];
  const bool accepted = width == 0 || width == 512 || width == 1024 || width == 2048 ||
                        width == 4096;
  if (!accepted) return set_v0(context, kGeErrorBadMode);
  GeQueueState& queue = ge_queue_state();
  // The previous width is the result, so it has to be read out before the new one is stored. A
  // refused width leaves the setting unchanged.
  set_v0(context, queue.edram_translation);
  queue.edram_translation = width;
}

void sceGeSetCallback(Runtime& runtime, AllegrexContext& context) {
  // A running list looks up its callbacks in this table, so the worker must be idle before the
  // table changes. sceGeUnsetCallback waits for the same reason.
  if (!ge_wait_idle(runtime)) return;
  const uint32_t address = context.gpr[kA0];
  if (address == 0 || !runtime.memory.is_mapped(address, 16)) {
    return set_v0(context, kGeErrorUnmapped);
  }
  GeCallbackData data;
  data.signal_function = runtime.memory.read32(address);
  data.signal_argument = runtime.memory.read32(address + 4);
  data.finish_function = runtime.memory.read32(address + 8);
  data.finish_argument = runtime.memory.read32(address + 12);
  GeQueueState& queue = ge_queue_state();
  // Ids count up from 0 and are not reused until a reset, so a list that still holds a removed id
  // finds no callback rather than someone else's.
  const int32_t id = queue.next_callback_id++;
  queue.callbacks[id] = data;
  if (ge_switches().diag) {
    write_line("[ge] callback uid=" + std::to_string(id) +
               " signal=" + format_hex32(data.signal_function) +
               " finish=" + format_hex32(data.finish_function));
  }
  set_v0(context, static_cast<uint32_t>(id));
}

void sceGeUnsetCallback(Runtime& runtime, AllegrexContext& context) {
  if (!ge_wait_idle(runtime)) return;
  const auto id = static_cast<int32_t>(context.gpr[kA0]);
  set_v0(context, ge_queue_state().callbacks.erase(id) != 0 ? 0 : kGeErrorUnknownId);
}

// Cancels a list unless it is executing. The record stays in the table as idle, which makes its
// slot free and its sync status 0.
void sceGeListDeQueue(Runtime&, AllegrexContext& context) {
  const uint32_t id = context.gpr[kA0];
  auto& lists = ge_queue_state().lists;
  // Before the worker has started, only the calling thread uses the table, so this path takes no
  // lock.
  if (!ge_worker_started()) {
    const auto found = lists.find(id);
    if (found == lists.end()) return set_v0(context, kGeErrorUnknownId);
    if (found->second.state == GeListState::kExecuting) return set_v0(context, kGeErrorExecuting);
    found->second.state = GeListState::kIdle;
    return set_v0(context, 0);
  }
  GeAsyncState& state = ge_async_state();
  {
    std::lock_guard lock(state.mutex);
    const auto found = lists.find(id);
    if (found == lists.end()) return set_v0(context, kGeErrorUnknownId);
    if (found->second.state == GeListState::kExecuting) return set_v0(context, kGeErrorExecuting);
    if (found->second.state == GeListState::kQueued) {
      const auto removed = std::erase_if(
          state.jobs, [id](const GeAsyncJob& job) { return job.id == id; });
      // The pending count drops only when a job was really taken out of the queue; lowering it
      // without that would make it disagree with the jobs left.
      if (removed != 0) state.pending.fetch_sub(1);
      state.stalls.erase(id);
    }
    found->second.state = GeListState::kIdle;
  }
  // Wakes every waiter, since a thread blocked in sceGeListSync on this id must see the idle state
  // and end its wait.
  state.wake.notify_all();
  set_v0(context, 0);
}

void sceGeListUpdateStallAddr(Runtime& runtime, AllegrexContext& context) {
  const uint32_t stall = context.gpr[kA1];
  if ((stall & 3) != 0) return set_v0(context, kGeErrorBadAddress);
  auto& lists = ge_queue_state().lists;
  if (ge_worker_started()) {
    GeAsyncState& state = ge_async_state();
    bool queued = false;
    {
      std::lock_guard lock(state.mutex);
      const auto found = lists.find(context.gpr[kA0]);
      if (found == lists.end()) return set_v0(context, kGeErrorUnknownId);
      GeList& list = found->second;
      // Kept in the record as well as in the shared atomic, so the address survives when the list
      // has no stall entry and is queued again later.
      list.stall = stall & kAddressMask;
      const auto entry = state.stalls.find(list.id);
      if (entry != state.stalls.end()) {
        entry->second->store(list.stall);  // the running interpreter reads it next command
      } else if (list.state == GeListState::kStalled) {
        auto shared = std::make_shared<std::atomic<uint32_t>>(list.stall);
        state.stalls[list.id] = shared;
        list.state = GeListState::kQueued;
        ge_queue_job(state, list.id, shared, false);
        queued = true;
      }
    }
    if (queued) state.wake.notify_one();
    return set_v0(context, 0);
  }
  const auto found = lists.find(context.gpr[kA0]);
  if (found == lists.end()) return set_v0(context, kGeErrorUnknownId);
  GeList& list = found->second;
  list.stall = stall & kAddressMask;
  std::vector<GeCallbackEntry> entries;
  // Only a stalled list runs on from here. For any other state the entries stay empty and the call
  // below merely returns 0 to the guest.
  if (list.state == GeListState::kStalled && !run_ge_list(runtime, list, entries)) return;
  AllegrexContext resume = context;
  resume.gpr[kV0] = 0;
  resume.pc = context.gpr[kRa];
  queue_ge_callbacks(context, resume, entries);
}

// Mode 0 waits for the list, mode 1 only reports its state. Without a worker both report at once,
// as no list can make progress in the background.
void sceGeListSync(Runtime& runtime, AllegrexContext& context) {
  if (context.gpr[kA1] >= 2) return set_v0(context, kGeErrorBadMode);
  const uint32_t id = context.gpr[kA0];
  const auto& lists = ge_queue_state().lists;
  // Reads the table without locking, so once the worker has started the caller must hold the
  // mutex.
  const auto status = [&] {
    const auto found = lists.find(id);
    return found == lists.end() ? kGeErrorUnknownId : found->second.sync_status();
  };
  if (!ge_worker_started()) return set_v0(context, status());
  GeAsyncState& state = ge_async_state();
  if (context.gpr[kA1] == 0) {
    {
      std::unique_lock lock(state.mutex);
      ++state.wait_calls;
      const auto since = std::chrono::steady_clock::now();
      // The wait ends when the list is neither queued nor executing, or is no longer in the table.
      // A stalled list therefore ends it too and returns 3; waiting on would hang, since only the
      // guest can move the stall address.
      state.wake.wait(lock, [&] {
        const auto found = lists.find(id);
        return found == lists.end() || (found->second.state != GeListState::kQueued &&
                                        found->second.state != GeListState::kExecuting);
      });
      state.total_wait_ns += static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                               since)
              .count());
    }
    GuestMemory::sync();
    ge_drain_worker_completions();
    if (!ge_check_worker_failure(runtime)) return;
  }
  // The lock taken for the wait was released before the completions were drained, so the status is
  // read again under a new one and may differ from what ended the wait.
  std::lock_guard lock(state.mutex);
  set_v0(context, status());
}

void sceGeDrawSync(Runtime& runtime, AllegrexContext& context) {
  const uint32_t mode = context.gpr[kA0];
  if (mode >= 2) return set_v0(context, kGeErrorBadMode);
  const bool started = ge_worker_started();
  // Waiting mode returns 0 whatever state the lists ended in; only mode 1 looks at them.
  if (mode == 0) {
    if (started && !ge_wait_idle(runtime)) return;
    return set_v0(context, 0);
  }
  // An empty lock owns no mutex, so the loop below serves both cases: protected once the worker
  // has started, lock-free before that.
  std::unique_lock<std::mutex> lock;
  if (started) lock = std::unique_lock(ge_async_state().mutex);
  uint32_t largest = 0;
  // The highest status wins: with one list finished (0), one queued (1) and one stalled (3) the
  // result is 3. A list in the error state ends the search at once with the error code. An empty
  // table gives 0.
  for (const auto& [id, list] : ge_queue_state().lists) {
    if (list.state == GeListState::kError) return set_v0(context, kGeErrorUnknownId);
    largest = std::max(largest, list.sync_status());
  }
  set_v0(context, largest);
}

void sceGeGetCmd(Runtime& runtime, AllegrexContext& context) {
  // The worker writes the registers as it runs lists, so a read before it is idle could return a
  // value from the middle of a list.
  if (!ge_wait_idle(runtime)) return;
  const uint32_t command = context.gpr[kA0];
  if (command > 255) return set_v0(context, kGeErrorBadCommand);
  set_v0(context, ge_state().registers[command]);
}

void sceGeSaveContext(Runtime& runtime, AllegrexContext& context) {
  if (!ge_wait_idle(runtime)) return;
  const uint32_t address = context.gpr[kA0];
  GuestMemory& memory = runtime.memory;
  if (address == 0 || !memory.is_mapped(address, kRegisterAreaSize)) {
    return set_v0(context, kGeErrorUnmapped);
  }
  const auto& registers = ge_state().registers;
  // Writes the registers as a plain array indexed by command number, unlike the replayable layout
  // of ge_save_context. The matrices are not included.
  for (uint32_t i = 0; i < kRegisterWords; ++i) memory.write32(address + 4 * i, registers[i]);
  for (uint32_t i = kRegisterWords; i < kRegisterAreaSize / 4; ++i) {
    memory.write32(address + 4 * i, 0);
  }
  set_v0(context, 0);
}

void sceGeRestoreContext(Runtime& runtime, AllegrexContext& context) {
  if (!ge_wait_idle(runtime)) return;
  const uint32_t address = context.gpr[kA0];
  GuestMemory& memory = runtime.memory;
  // Only the 1024 bytes of register words are read back, so less has to be mapped than for saving.
  if (address == 0 || !memory.is_mapped(address, kRegisterWords * 4)) {
    return set_v0(context, kGeErrorUnmapped);
  }
  GeState& ge = ge_state();
  for (uint32_t i = 0; i < kRegisterWords; ++i) ge.registers[i] = memory.read32(address + 4 * i);
  // The registers were written directly, without running commands, so the generations have to be
  // moved here by hand.
  ++render_state_generation;
  ++lighting_generation;
  ++transform_generation;
  // The offset is kept apart from its register and must be rebuilt. The shift also drops the
  // command byte: 0x13000010 becomes 0x00001000.
  ge.offset = ge.registers[0x13] << 8;
  set_v0(context, 0);
}

// ---- component --------------------------------------------------------------

HleHandler ge_handler(Runtime&, std::string_view function, marl::Variant variant) {
  if (function == "sceGeEdramGetAddr") return sceGeEdramGetAddr;
  if (function == "sceGeEdramGetSize") return sceGeEdramGetSize;
  if (function == "sceGeEdramSetAddrTranslation") return sceGeEdramSetAddrTranslation;
  if (function == "sceGeSetCallback") return sceGeSetCallback;
  if (function == "sceGeUnsetCallback") return sceGeUnsetCallback;
  if (function == "sceGeListEnQueue" || function == "sceGeListEnQueueHead") {
    // Both names share one handler, and the variant decides whether the list goes to the front,
    // not the name. The flag is captured now, when the function is looked up, not on each call.
    const bool head = variant == marl::Variant::kOn;
    return [head](Runtime& runtime, AllegrexContext& context) {
      ge_enqueue_list(runtime, context, head);
    };
  }
  if (function == "sceGeListDeQueue") return sceGeListDeQueue;
  if (function == "sceGeListUpdateStallAddr") return sceGeListUpdateStallAddr;
  if (function == "sceGeListSync") return sceGeListSync;
  if (function == "sceGeDrawSync") return sceGeDrawSync;
  if (function == "sceGeGetCmd") return sceGeGetCmd;
  if (function == "sceGeSaveContext") return sceGeSaveContext;
  if (function == "sceGeRestoreContext") return sceGeRestoreContext;
  // An empty handler tells the caller that this component does not know the name.
  return {};
}

void reset_ge(Runtime&, marl::ProfileStep step, uint32_t) {
  GeQueueState& queue = ge_queue_state();
  if (step == marl::ProfileStep::kLooseWords) {
    queue.edram_translation = 0;
  } else if (step == marl::ProfileStep::kGe) {
    // Stopped first, because everything cleared below is state that the worker reads or writes
    // while it runs.
    ge_stop_worker();
    marl::scheduler_links().poll_ge_worker = poll_ge_worker;
    queue.callbacks.clear();
    queue.next_callback_id = 0;
    // The matrices are reset after this assignment, which would otherwise overwrite them. The
    // generations move because the registers changed without any command.
    ge_state() = GeState{};
    ++render_state_generation;
    ++lighting_generation;
    ++transform_generation;
    reset_ge_matrices(ge_state().matrices);
    queue.lists.clear();
    queue.cursor = 0;
    // Comes after the worker has stopped, so no job or stall entry can refer to the lists just
    // cleared.
    reset_ge_async_state();
  }
}

void provide_ge_component() {
  marl::provide_component(marl::Component::kGe, {&ge_handler, &reset_ge});
}

}  // namespace tervalo
