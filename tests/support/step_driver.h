#pragma once

// The end-to-end driver: runs a program (the launcher in an installed
// layout, or a test program that runs a translated guest) as a child under
// the controller-step harness and sends it a scenario, one command a pause.
//
// A scenario is text, one step a line: the tokens of a command without its
// sequence number ("until buttons x y [action]", e.g. "31 0x20 128 128" or
// "40 0 128 128 key:Return"); blank lines and lines starting with "#" are
// skipped. Step n is sent as command n once "status.json" shows the pause
// it belongs to: the first at `first_pause`, each later one at the until of
// the step before. The driver collects what the run leaves; the checks are
// the tests' own.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/launcher_process.h"

namespace test_support {

struct StepRunOptions {
  std::filesystem::path exe;
  std::vector<std::string> args;
  // Added after the driver's own: SDL's dummy video and audio drivers,
  // TERVALO_FRAME_LIMIT=0, KESTRIN_CONTROL_DIRECTORY=<out>/control and
  // every frame dumped to <out>/frames.
  Env env;
  std::filesystem::path out;  // created; holds control/, frames/, stderr.txt
  uint64_t first_pause = 1;
  // Kills the child when a pause, or its end after the last step, takes
  // longer than this.
  std::chrono::milliseconds watchdog{60000};
};

struct StepRun {
  int exit_code = -1;
  std::string err;                    // the child's standard error
  std::string failure;                // "" unless the watchdog ended the run
  std::string last_status;            // "status.json" as last seen
  std::vector<std::string> statuses;  // "status.json" at each pause answered
  std::string record;                 // the steps sent: itself a scenario
  size_t steps_sent = 0;
  // Milliseconds from each command written to the next pause's status
  // (the last step's is missing when the run ends with it).
  std::vector<double> step_ms;
  std::filesystem::path control;      // captures, status.json, commands.log
  std::filesystem::path frames;       // the frame dumps

  // The "[frame] dump=" lines of `err`, with the frames folder written as
  // "<frames>" so that runs in different folders compare equal.
  std::vector<std::string> frame_dump_lines() const;
};

// The steps of a scenario text, each normalised to single blanks.
std::vector<std::string> scenario_steps(const std::string& scenario);

// Runs the child to its end under `scenario`. After the run every PPM
// capture in the control folder also gets a PNG copy beside it.
StepRun run_scenario(const StepRunOptions& options, const std::string& scenario);

}  // namespace test_support
