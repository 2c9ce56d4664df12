// The probes of the diagnostic loop: a host function registered at a probe's
// guest pc, guest structures written where the probe looks, one run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/diagnostic_modes.h"
#include "runtime/runtime.h"
#include "tests/support/test_support.h"

namespace tervalo {
namespace {

using test_support::ScopedEnv;

constexpr uint32_t kEnd = 0x08804000;

// Tells whether the function at the probe's address was reached, or whether the probe stopped the
// run before it.
bool g_probed_function_ran = false;

// The function at the probe's pc: records that it ran and goes to kEnd.
uint64_t probed(Runtime*, AllegrexContext* c) {
  g_probed_function_ran = true;
  c->pc = kEnd;
  return 0;
}
uint64_t end_run(Runtime* runtime, AllegrexContext*) {
  // A stop reason of "done" therefore means that no probe ended the run early.
  runtime->stop("done");
  return 0;
}

// Each test gets a fresh Runtime, but the thread identity, hook slots, probe switch and flag are
// global and are set again here. Thread 7, "worker", shows up in the expected lines as uid=7 and
// name=worker.
class DiagnosticProbesTest : public testing::Test {
 protected:
  DiagnosticProbesTest() : runtime_(0x2000000) {
    thread_identity() = {};
    hook_slots() = {};
    set_current_thread(7, "worker");
    set_title_probes_enabled(true);
    g_probed_function_ran = false;
    runtime_.register_function(kEnd, end_run, "end_run");
  }
  // One test turns the probes off, so they are turned on again for whatever runs next.
  ~DiagnosticProbesTest() override { set_title_probes_enabled(true); }

  void set(int reg, uint32_t value) { runtime_.main_cpu.gpr[reg] = value; }
  void poke(uint32_t address, uint32_t value) { runtime_.memory.write32(address, value); }

  // Runs from `pc` (where `probed` is registered) and returns standard error.
  std::string run_at(uint32_t pc) {
    // The probe needs a function to be dispatched at its address, so one is registered there
    // first. Capture covers the run alone.
    runtime_.register_function(pc, probed, "probed");
    testing::internal::CaptureStderr();
    runtime_.run(pc, 10);
    return testing::internal::GetCapturedStderr();
  }

  Runtime runtime_;
};

// The lines of `text` that start with `prefix`.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Without a final newline, end is npos and the count reaches past the text, so substr returns
    // the rest. That last line is still tested before the loop ends.
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(prefix)) found.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return found;
}

TEST_F(DiagnosticProbesTest, HeapProbeDumpsTheManagerAndWalksTheFreeList) {
  ScopedEnv heap("TERVALO_HEAP_DIAG", "1");
  poke(0x08BADEF8, 0x12345678);
  // The manager starts at 0x08BC6500, so this is its third word, the one shown as 0x08C00000 in
  // dump[1].
  poke(0x08BC6508, 0x08C00000);                   // free-list head
  // A block holds its size at +0, the previous block at +8 and the next at +12. The printed end is
  // block plus size: 0x08C00000 + 0x100 = 0x08C00100.
  poke(0x08C00000, 0x100), poke(0x08C00008, 0);   // block 0: size, prev
  poke(0x08C0000C, 0x08C00200);                   // next
  poke(0x08C00200, 0x40), poke(0x08C00208, 0x08C00000);
  // The walk must report this address and stop, without reading a block from it.
  poke(0x08C0020C, 0x0BAD0000);                   // next: outside RAM
  const std::string err = run_at(0x089345B0);
  const std::vector<std::string> dump = lines_with(err, "[heapdiag] ");
  // One heading and 20 rows of 16 bytes. The last row starts at 0x08BC6500 + 19 * 16 = 0x08BC6630,
  // as dump[20] shows.
  ASSERT_EQ(21u, dump.size()) << err;
  EXPECT_EQ("[heapdiag] callback entered manager=0x08BC6500 global=0x12345678", dump[0]);
  EXPECT_EQ("[heapdiag] 0x08BC6500 0x00000000 0x00000000 0x08C00000 0x00000000", dump[1]);
  EXPECT_EQ("[heapdiag] 0x08BC6630 0x00000000 0x00000000 0x00000000 0x00000000", dump[20]);
  EXPECT_EQ((std::vector<std::string>{
                "[heapdiag-free] index=0 block=0x08C00000 size=0x00000100 prev=0x00000000 "
                "next=0x08C00200 end=0x08C00100",
                "[heapdiag-free] index=1 block=0x08C00200 size=0x00000040 prev=0x08C00000 "
                "next=0x0BAD0000 end=0x08C00240",
                "[heapdiag-free] invalid=0x0BAD0000",
            }),
            lines_with(err, "[heapdiag-free]"));
  EXPECT_TRUE(g_probed_function_ran);
}

TEST_F(DiagnosticProbesTest, RequestAllocationProbeShowsManagerAndRequest) {
  ScopedEnv request("TERVALO_REQUEST_ALLOC_DIAG", "1");
  const uint32_t gp = 0x08A00000, manager = 0x08B00000, req = 0x08B10000;
  set(kGp, gp);
  set(kV0, req);
  set(kSp, 0x09FFF000);
  // The probe finds the manager through a pointer stored relative to gp, then reads both list
  // heads from the manager.
  poke(gp + 0x1714, manager);
  poke(manager + 0x1AF4, 0x08B20000);
  poke(manager + 0x1AFC, 0x08B30000);
  const uint32_t fields[13] = {0x1, 0x2, 300, 0, 0x08B40000, 16, 84, 12, 0, 0, 0, 0, 0x08A80000};
  // Word i lies at req + 4 * i, so 300 at +8 is printed as the size, 0x08B40000 at +16 as the
  // source and the last word, at +48, as the callback.
  for (uint32_t i = 0; i < 13; ++i) poke(req + 4 * i, fields[i]);
  const std::string err = run_at(0x08939114);
  EXPECT_EQ((std::vector<std::string>{
                "[reqalloc] pc=0x08939114 uid=7 gen=1 v0=0x08B10000 a0=0x00000000 a1=0x00000000 "
                "a2=0x00000000 a3=0x00000000 t0=0x00000000 t1=0x00000000 s0=0x00000000 "
                "s1=0x00000000 s2=0x00000000 sp=0x09FFF000 ra=0x00000000 manager=0x08B00000 "
                "free_head=0x08B20000 active_head=0x08B30000 req=0x08B10000 prev=0x00000001 "
                "next=0x00000002 size=300 source=0x08B40000 offset=16 remaining=84 progressed=12 "
                "callback=0x08A80000"}),
            lines_with(err, "[reqalloc]"));
}

// The line must be printed even though the run stops at the same address, before the callback's
// function is entered.
TEST_F(DiagnosticProbesTest, WorldStreamCallbackLineAndStopBeforeTheCall) {
  ScopedEnv world("TERVALO_WORLD_STREAM_DIAG", "1");
  ScopedEnv stop("TERVALO_WORLD_STREAM_STOP_AT_CALLBACK", "1");
  const uint32_t manager = 0x08B00000;
  set(kA0, manager);
  set(kA1, 0x08B10000);
  set(kV0, 5);
  // Offsets are in decimal, as in the names f596 and f600 of the expected line. The values differ
  // from field to field, so a mixed-up offset would show.
  poke(manager + 596, 0xA), poke(manager + 600, 0xB), poke(manager + 616, 3);
  poke(manager + 628, 0x08B10000), poke(manager + 636, 2), poke(manager + 640, 0xC);
  poke(manager + 648, 4096), poke(manager + 1036, 9);
  const std::string err = run_at(0x089563C0);
  EXPECT_EQ((std::vector<std::string>{
                "[worlddiag] pc=0x089563C0 uid=7 a0=0x08B00000 a1=0x08B10000 ra=0x00000000 "
                "req=0x08B10000 f596=0x0000000A f600=0x0000000B event=3 active=0x08B10000 mode=2 "
                "work=0x0000000C limit=4096 stack=9 manager=0x08B00000 active_before=0x08B10000 "
                "pending_v0=0x00000005"}),
            lines_with(err, "[worlddiag]"));
  EXPECT_EQ("World-stream diagnostic stop at callback 0x089563C0", runtime_.stop_reason());
  // The function registered at this address must not have run, which proves that the stop comes
  // before the dispatch.
  EXPECT_FALSE(g_probed_function_ran);
}

// Two functions: the first leaves the watched manager alone, the second
// replaces its active request.
uint64_t keep_active(Runtime*, AllegrexContext* c) {
  // Leads to change_active at the next word, so the probe sees one dispatch without a change
  // before the one that makes it.
  c->pc = 0x08805004;
  return 0;
}
uint64_t change_active(Runtime* runtime, AllegrexContext* c) {
  // Offset 628 is the manager's active request, the same field the callback line prints as active.
  runtime->memory.write32(0x08B00000 + 628, 0x08B10000);
  c->pc = kEnd;
  return 0;
}

TEST_F(DiagnosticProbesTest, WorldStreamTransitionOfTheWatchedManager) {
  ScopedEnv world("TERVALO_WORLD_STREAM_DIAG", "1");
  // No register is set in this test, so the manager to watch is named by its address.
  ScopedEnv manager_address("TERVALO_WORLD_STREAM_MANAGER", "0x08B00000");
  const uint32_t start = 0x08805000;
  const uint32_t request = 0x08B10000;
  // These fields belong to the request that becomes active. The transition line shows them, so
  // they must be in place before the run.
  poke(request + 16, 0x08B40000), poke(request + 20, 32), poke(request + 24, 64);
  poke(request + 28, 8), poke(request + 48, 0x08A80000);
  runtime_.register_function(start, keep_active, "keep_active");
  runtime_.register_function(start + 4, change_active, "change_active");
  // run_at() registers only one function, and this run needs two, so the capture is done by hand.
  testing::internal::CaptureStderr();
  runtime_.run(start, 10);
  const std::string err = testing::internal::GetCapturedStderr();
  // The reading after the first call (0) is only remembered; the change made
  // by the second call is reported once.
  EXPECT_EQ((std::vector<std::string>{
                "[worlddiag-transition] dispatch_pc=0x08805004 uid_before=7 uid_after=7 "
                "manager=0x08B00000 active=0x00000000->0x08B10000 next_pc=0x08804000 "
                "source=0x08B40000 offset=32 remaining=64 progressed=8 callback=0x08A80000"}),
            lines_with(err, "[worlddiag-transition]"));
}

// The object pointer is in a0. Null stops the run with one line; any other value tried here passes
// through and prints nothing at this address.
TEST_F(DiagnosticProbesTest, FileObjectStopsBeforeANullSeekOnly) {
  ScopedEnv probe("TERVALO_FILE_OBJECT_DIAG", "1");
  ScopedEnv stop("TERVALO_FILE_OBJECT_STOP_ON_NULL", "1");
  struct Case {
    uint32_t object;
    bool stops;
  };
  for (const Case& c : {Case{0, true}, Case{0x08B00000, false}}) {
    SCOPED_TRACE(c.object);
    // Both cases share one fixture, so the flag from the round before must be cleared. The Runtime
    // is reused too, and its stop reason has to be that of the latest run.
    g_probed_function_ran = false;
    set(kA0, c.object);
    const std::string err = run_at(0x08938F7C);
    EXPECT_EQ(c.stops, !g_probed_function_ran);
    EXPECT_EQ(c.stops ? "File-object diagnostic stop before null seek at 0x08938F7C" : "done",
              runtime_.stop_reason());
    EXPECT_EQ(c.stops ? 1u : 0u, lines_with(err, "[fileobj] pc=0x08938F7C").size()) << err;
  }
}

TEST_F(DiagnosticProbesTest, FileObjectOpenLineCarriesThePath) {
  ScopedEnv probe("TERVALO_FILE_OBJECT_DIAG", "1");
  const char path[] = "disc0:/DATA/WORLD.BIN";
  // sizeof counts the closing zero, so the guest string is terminated and the probe knows where
  // the path ends.
  for (uint32_t i = 0; i < sizeof(path); ++i) runtime_.memory.write8(0x08B00000 + i, path[i]);
  set(kA0, 0x08B00000);
  const std::string err = run_at(0x08938F04);
  EXPECT_EQ((std::vector<std::string>{
                "[fileobj] pc=0x08938F04 uid=7 name=worker v0=0x00000000 a0=0x08B00000 "
                "a1=0x00000000 a2=0x00000000 a3=0x00000000 s0=0x00000000 s1=0x00000000 "
                "sp=0x00000000 ra=0x00000000 path=\"disc0:/DATA/WORLD.BIN\""}),
            lines_with(err, "[fileobj]"));
}

// The variables ask for the probes, but the switch overrules them. With a null a0 the seek address
// would otherwise stop the run, as the null case above shows.
TEST_F(DiagnosticProbesTest, ProbesOffForAnotherExecutable) {
  ScopedEnv heap("TERVALO_HEAP_DIAG", "1");
  ScopedEnv stop("TERVALO_FILE_OBJECT_STOP_ON_NULL", "1");
  ScopedEnv probe("TERVALO_FILE_OBJECT_DIAG", "1");
  set_title_probes_enabled(false);
  set(kA0, 0);
  EXPECT_EQ("", run_at(0x08938F7C));
  // The heap probe's address has to be silent as well, although its variable is set.
  EXPECT_EQ("", run_at(0x089345B0));
  EXPECT_TRUE(g_probed_function_ran);
  // The run ended at kEnd and not at a probe.
  EXPECT_EQ("done", runtime_.stop_reason());
}

}  // namespace
}  // namespace tervalo
