// The stand-in for the generated program in the entry tests: the identity of
// the fixture disc written by entry_fixture_writer, and three host functions
// at 0x08804000, 0x08804004 and 0x08804008 that pass control round in a
// circle. How the circle ends is chosen by ENTRY_FIXTURE_END, read at the
// third function:
//   unset             go round again (the run ends at the dispatch limit)
//   "stop:<reason>"   Runtime::stop with that reason
//   "throw:<message>" throw tervalo::Error with that message
//   "pad"             read the controller replay table, as a pad read does,
//                     and go round again

#include <cstdlib>
#include <string>

#include "host/sce_ctrl.h"
#include "runtime/runtime.h"
#include "entry_fixture_identity.h"  // written by entry_fixture_writer
#include "translated/program.h"

namespace kestrin {
namespace {

constexpr uint32_t kEntry = 0x08804000;

uint64_t first(tervalo::Runtime*, tervalo::AllegrexContext* c) {
  c->pc = kEntry + 4;
  return 0;
}

uint64_t second(tervalo::Runtime*, tervalo::AllegrexContext* c) {
  c->pc = kEntry + 8;
  return 0;
}

uint64_t third(tervalo::Runtime* runtime, tervalo::AllegrexContext* c) {
  const char* end = std::getenv("ENTRY_FIXTURE_END");
  const std::string how = end ? end : "";
  if (how.starts_with("stop:")) {
    runtime->stop(how.substr(5));
    return 0;
  }
  if (how.starts_with("throw:")) {
    throw tervalo::Error(how.substr(6));
  }
  if (how == "pad") tervalo::controller_replay_table();
  c->pc = kEntry;
  return 0;
}

}  // namespace

const ProgramIdentity& program_identity() {
  static const ProgramIdentity identity{entry_fixture::kBootSize, entry_fixture::kBootSha256,
                                        entry_fixture::kParamSfoSha256, false};
  return identity;
}

void register_program(tervalo::Runtime& runtime) {
  runtime.register_function(kEntry, first, "fixture_first");
  runtime.register_function(kEntry + 4, second, "fixture_second");
  runtime.register_function(kEntry + 8, third, "fixture_third");
}

void register_callback_entries(tervalo::Runtime&) {}

tervalo::GuestFunction unit_entry_for_page(uint32_t) { return nullptr; }

}  // namespace kestrin
