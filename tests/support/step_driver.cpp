/*
 * Drives a child program through a scenario by way of files in a control folder. run_scenario
 * polls status.json until it shows the expected pause, writes the next command, and takes the
 * following pause from that step's first number. When the steps run out or the child ends early,
 * it waits for the end, then collects the exit code, the error text and PNG copies. Each wait has
 * its own watchdog deadline.
 */
#include "tests/support/step_driver.h"

#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/png_writer.h"

namespace test_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(1);

// The unsigned number after "\"key\":" in a status line; nothing when absent.
std::optional<uint64_t> status_number(const std::string& status, const std::string& key) {
  // The quotes and colon are part of the search, so a longer key that merely contains this one
  // does not match.
  const std::string tag = "\"" + key + "\":";
  const size_t at = status.find(tag);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(status.substr(at + tag.size()));
}

// Both numbers must match, so a status left from the pause before the last command is not taken
// for the new one. An absent number compares unequal.
bool is_pause(const std::string& status, uint64_t sequence, uint64_t vblank) {
  return status.find("\"paused\":true") != std::string::npos &&
         status_number(status, "sequence") == sequence && status_number(status, "vblank") == vblank;
}

// The text is completed under another name and then moved into place, so that a reader of
// command.txt does not meet half a command.
void write_command(const fs::path& control, const std::string& text) {
  write_file(control / "command.next", text + "\n");
  rename_over(control / "command.next", control / "command.txt");
}

void write_png_copies(const fs::path& control) {
  if (!fs::is_directory(control)) return;
  for (const auto& entry : fs::directory_iterator(control)) {
    if (entry.path().extension() != ".ppm") continue;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::string err;
    if (read_ppm(entry.path(), &width, &height, &rgb)) {
      fs::path png = entry.path();
      // The result is ignored: a failed copy does not change the outcome of the run.
      write_png_rgb(png.replace_extension(".png"), width, height, rgb, &err);
    }
  }
}

}  // namespace

std::vector<std::string> scenario_steps(const std::string& scenario) {
  std::vector<std::string> steps;
  std::istringstream lines(scenario);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream tokens(line);
    std::string step;
    for (std::string token; tokens >> token;) step += (step.empty() ? "" : " ") + token;
    // Tested after the blanks are normalised, so an indented "#" line is skipped too.
    if (!step.empty() && step[0] != '#') steps.push_back(step);
  }
  return steps;
}

std::vector<std::string> StepRun::frame_dump_lines() const {
  std::vector<std::string> lines;
  std::istringstream text(err);
  const std::string prefix = "[frame] dump=" + frames.string();
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with(prefix)) lines.push_back("[frame] dump=<frames>" + line.substr(prefix.size()));
  }
  return lines;
}

StepRun run_scenario(const StepRunOptions& options, const std::string& scenario) {
  StepRun run;
  fs::create_directories(options.out);
  run.control = options.out / "control";
  run.frames = options.out / "frames";
  Env env = {{"SDL_VIDEODRIVER", "dummy"},
             {"SDL_AUDIODRIVER", "dummy"},
             {"TERVALO_FRAME_LIMIT", "0"},
             {"KESTRIN_CONTROL_DIRECTORY", run.control.string()},
             {"TERVALO_FRAME_DUMP_DIR", run.frames.string()},
             {"TERVALO_FRAME_DUMP_LIMIT", "4294967295"}};
  // The caller's entries come last and override the driver's for the same name.
  env.insert(env.end(), options.env.begin(), options.env.end());
  const fs::path err_file = options.out / "stderr.txt";
  Child child(options.exe, options.args, env, ChildStderr::kCaptured, err_file);

  // Waits until `done` holds or the child ends; false when the watchdog ran
  // out first (the child is then killed).
  const auto wait_for = [&](auto done) {
    const Clock::time_point deadline = Clock::now() + options.watchdog;
    for (;;) {
      const std::string status = read_file(run.control / "status.json");
      // An empty read does not erase the last status seen, which the watchdog message reports.
      if (!status.empty()) run.last_status = status;
      if (done(status)) return true;
      // An ended child also counts as progress; callers that care ask child.ended() themselves.
      if (child.ended()) return true;
      if (Clock::now() >= deadline) {
        child.kill();
        run.failure = "watchdog: no progress in " + std::to_string(options.watchdog.count()) +
                      " ms; last status: " + run.last_status;
        return false;
      }
      std::this_thread::sleep_for(kPoll);
    }
  };

  uint64_t pause = options.first_pause;
  Clock::time_point sent_at;
  for (const std::string& step : scenario_steps(scenario)) {
    // The count of steps sent is also the sequence number the pause must show. With first_pause 1
    // and a first step "31 0x20 128 128", the loop waits for sequence 0 at vblank 1, sends "1 31
    // 0x20 128 128", then waits for sequence 1 at vblank 31.
    const uint64_t sequence = run.steps_sent;
    const bool progressed = wait_for([&](const std::string& status) { return is_pause(status, sequence, pause); });
    if (!progressed || child.ended()) break;
    if (sequence != 0) {
      run.step_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent_at).count());
    }
    run.statuses.push_back(run.last_status);
    sent_at = Clock::now();
    write_command(run.control, std::to_string(sequence + 1) + " " + step);
    run.record += step + "\n";
    ++run.steps_sent;
    // stoull stops at the first blank, and base 0 accepts decimal as well as 0x numbers.
    pause = std::stoull(step, nullptr, 0);
  }
  // This condition never holds, so only the child's end or the watchdog finishes the wait.
  if (run.failure.empty()) wait_for([](const std::string&) { return false; });
  // The child has ended by now, so this just returns its exit code, 137 if the watchdog killed it.
  run.exit_code = child.kill();
  run.err = text_file_contents(read_file(err_file));
  write_png_copies(run.control);
  return run;
}

}  // namespace test_support
