// The process entry: runs the program on a thread with a stack large enough
// for the guest's deep chains of host calls.

#include "launcher/program_entry.h"
#include "platform/platform.h"

namespace {

struct EntryCall {
  int argc;
  char** argv;
  int exit_code;
};

void run_entry(void* arg) {
  EntryCall* call = static_cast<EntryCall*>(arg);
  call->exit_code = kestrin::program_main(call->argc, call->argv);
}

}  // namespace

int main(int argc, char** argv) {
  EntryCall call{argc, argv, kestrin::kExitError};
  if (!kestrin::platform::run_with_stack(kestrin::kEntryStackBytes, run_entry, &call)) {
    return kestrin::refuse_without_program_stack(argc, argv);
  }
  return call.exit_code;
}
