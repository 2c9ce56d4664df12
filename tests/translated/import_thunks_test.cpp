/*
 * Checks where guest execution continues after an import stub has run its host handler. Each case
 * starts with pc at the stub and ra at the caller, lets the handler change the context, the
 * current thread or the run state, and then compares the result, pc and ra. A second test covers
 * the stop reason when no handler is registered.
 */
#include "translated/import_thunks.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/thread_identity.h"

namespace tervalo {
namespace {

constexpr uint32_t kStub = 0x08AD2E30;
constexpr uint32_t kReturn = 0x0887BE70;
constexpr uint32_t kNid = 0x06A70004;

// What a handler does to the context and the scheduler.
struct Case {
  const char* what;
  std::function<void(Runtime&, AllegrexContext&)> handler;  // empty: none registered
  bool result;
  uint32_t pc;
  uint32_t ra;
};

TEST(ImportThunk, ContinuesAtTheReturnAddressUnlessTheHandlerDecidedOtherwise) {
  const Case cases[] = {
      {"returns plainly", [](Runtime&, AllegrexContext& c) { c.gpr[kV0] = 7; }, true, kReturn, kReturn},
      {"changes ra only: the old ra still wins",
       [](Runtime&, AllegrexContext& c) { c.gpr[kRa] = 0x1234; }, true, kReturn, 0x1234},
      {"moves pc on the same thread (callback delivery)",
       [](Runtime&, AllegrexContext& c) { c.pc = 0x08900000; }, true, 0x08900000, kReturn},
      {"sets pc to the stub itself: counts as not moved",
       [](Runtime&, AllegrexContext& c) { c.pc = kStub; }, true, kReturn, kReturn},
      {"blocks and another thread becomes current",
       [](Runtime&, AllegrexContext& c) {
         // The pc set here belongs to the thread that has just become current, so the thunk must
         // leave it alone and return false.
         set_current_thread(5, "other");
         c.pc = 0x08810000;
       },
       false, 0x08810000, kReturn},
      {"stops the run", [](Runtime& r, AllegrexContext&) { r.stop("handler stop"); }, true, kStub, kReturn},
      {"has no handler", {}, true, kStub, kReturn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Thread identity outlives each Runtime, so a case that switched to thread 5 would otherwise
    // affect the next one.
    thread_identity() = {};
    set_current_thread(0, "main");
    Runtime runtime(0x2000000);
    if (c.handler) runtime.register_hle("IoFileMgrForUser", kNid, c.handler);
    AllegrexContext& context = runtime.cpu();
    context.pc = kStub;
    context.gpr[kRa] = kReturn;
    EXPECT_EQ(c.result, run_import_thunk(runtime, context, 0, "IoFileMgrForUser", kNid));
    EXPECT_EQ(c.pc, context.pc);
    EXPECT_EQ(c.ra, context.gpr[kRa]);
  }
  thread_identity() = {};
}

TEST(ImportThunk, MissingHandlerStopsWithTheFunctionsNameOrNid) {
  Runtime runtime(0x2000000);
  AllegrexContext& context = runtime.cpu();
  context.pc = kStub;
  run_import_thunk(runtime, context, 188, "sceNetInet", 0x17943399);
  EXPECT_EQ("Missing HLE import sceNetInet::0x17943399", runtime.stop_reason());
  // Once the name is known, the same missing import is reported by name instead of by number.
  runtime.nid_names().add("sceNetInet", 0x17943399, "sceNetInetInit");
  run_import_thunk(runtime, context, 188, "sceNetInet", 0x17943399);
  EXPECT_EQ("Missing HLE import sceNetInet::sceNetInetInit", runtime.stop_reason());
}

}  // namespace
}  // namespace tervalo
