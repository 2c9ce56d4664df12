// The controller-step harness: the pause at a vblank, the poll of
// "command.txt", the application of one command and the files it writes.

#include "diagnostics/controller_step.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/frame_dump.h"
#include "ge/hd_surfaces.h"
#include "gpu/gpu_backend.h"
#include "host/framebuffer_readers.h"
#include "host/host_input.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/stderr_line.h"

namespace tervalo {
namespace fs = std::filesystem;

namespace {

// Counted from the vblank of the pause: a command applied at 100 may set until to 36100 at most.
constexpr uint64_t kMaxStepVblanks = 36000;
// Eighteen bits, so a mask that passes in_range loses nothing when it is cast to 32 bits.
constexpr uint64_t kMaxButtons = 0x3FFFF;
constexpr auto kPollPeriod = std::chrono::milliseconds(10);
constexpr auto kPublishBudget = std::chrono::milliseconds(5000);
constexpr const char* kWindowClosed = "Display window closed by the user";

// One candidate command of "command.txt".
struct Command {
  // All five numbers stay 64 bits wide until in_range has passed: an x of 256 is rejected instead
  // of wrapping to 0 in the stick's uint8_t.
  uint64_t sequence = 0;
  uint64_t until = 0;
  uint64_t buttons = 0;
  uint64_t x = 0;
  uint64_t y = 0;
  std::string prefix;  // the action's prefix with its ":", "" for none
  std::string body;    // the rest of the sixth token
};

// The file's command, or nothing when the file counts as absent: it cannot
// be opened, holds fewer than five tokens, or a sixth token without ":".
// A bad number throws, whatever the sequence.
std::optional<Command> read_command(const fs::path& path) {
  // Read whole at once and closed: Windows refuses the harness's rename of
  // the next command over a file held open, so it is held for as short a
  // time as can be (the harness retries there).
  std::istringstream in;
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    in.str(text.str());
  }
  std::string tokens[5];
  // Any white space separates tokens, line breaks included. A file with too few tokens is treated
  // as absent, so wait_for_command simply polls again.
  for (std::string& token : tokens) {
    if (!(in >> token)) return std::nullopt;
  }
  Command command;
  std::string action;
  // The action is a single token, so it cannot hold a blank, and whatever follows it is never
  // read.
  if (in >> action) {
    // Only the first colon splits: "text:a:b" gives the prefix "text:" and the body "a:b".
    const size_t colon = action.find(':');
    if (colon == std::string::npos) return std::nullopt;
    command.prefix = action.substr(0, colon + 1);
    command.body = action.substr(colon + 1);
  }
  // The numbers are parsed after every check that returns nothing, so a file holding only "12 4x"
  // is polled again rather than throwing.
  command.sequence = parse_controller_number(tokens[0]);
  command.until = parse_controller_number(tokens[1]);
  command.buttons = parse_controller_number(tokens[2]);
  command.x = parse_controller_number(tokens[3]);
  command.y = parse_controller_number(tokens[4]);
  return command;
}

bool in_range(const Command& c, uint64_t vblank) {
  // The comparison comes before the unsigned subtraction, which would otherwise wrap for an until
  // already passed. At vblank 100, an until of 100 fails and 101 to 36100 pass; 0 is the stop
  // command.
  const bool until_ok = c.until == 0 || (c.until > vblank && c.until - vblank <= kMaxStepVblanks);
  return c.buttons <= kMaxButtons && c.x <= 255 && c.y <= 255 && until_ok;
}

// The part of a "mouse:" or "cursor:" body before and after its first
// comma; nothing without a comma.
std::optional<std::pair<std::string, std::string>> split_pair(const std::string& body) {
  const size_t comma = body.find(',');
  if (comma == std::string::npos) return std::nullopt;
  return std::pair(body.substr(0, comma), body.substr(comma + 1));
}

// Applies the command's actions to the host's injected input.
void apply_actions(ControllerStep& state, const Command& c) {
  // Text is injected while the key held by the previous step is still down; the release follows.
  if (c.prefix == "text:" && !c.body.empty()) inject_text(c.body);
  // Every command releases the previous key, with or without an action of its own, so a key lasts
  // exactly one step. Keeping the whole body lets the release split into the same names as the
  // press.
  if (!state.held_key.empty()) {
    inject_key_combo(state.held_key, false);
    state.held_key.clear();
  }
  // Placed after the release, so that a command without an action still lets the key go. "click:"
  // with nothing behind it also ends here and leaves the mouse button as it was.
  if (c.body.empty()) return;
  if (c.prefix == "key:") {
    inject_key_combo(c.body, true);
    state.held_key = c.body;
  } else if (c.prefix == "mouse:") {
    if (const auto pair = split_pair(c.body)) {
      const int32_t dy = std::stoi(pair->second);  // read first: either may throw
      inject_pointer_relative(std::stoi(pair->first), dy);
    }
  } else if (c.prefix == "cursor:") {
    if (const auto pair = split_pair(c.body)) {
      const float y = std::stof(pair->second);
      inject_pointer_absolute(std::stof(pair->first), y);
    }
  } else if (c.prefix == "wheel:") {
    inject_wheel(std::stoi(c.body));
  } else if (c.prefix == "click:") {
    // Unlike a key, a mouse button stays down across commands until the next "click:" with a
    // number. A drag is "click:1", then "mouse:10,0", then "click:0", which releases without
    // pressing again.
    if (state.held_mouse_button != 0) inject_mouse_button(state.held_mouse_button, false);
    state.held_mouse_button = std::stoi(c.body);
    if (state.held_mouse_button != 0) inject_mouse_button(state.held_mouse_button, true);
  }
}

// Expects the new command to be in the state already; the vblank is that of the pause, not the
// next one. The action is not logged.
void append_log(const ControllerStep& state, uint64_t vblank) {
  std::ofstream log(state.directory / "commands.log", std::ios::binary | std::ios::app);
  // The stick bytes are widened because a stream prints a uint8_t as a character: 128 has to
  // appear as "128".
  log << state.sequence << ' ' << vblank << ' ' << state.until << ' ' << state.buttons << ' '
      << unsigned{state.stick_x} << ' ' << unsigned{state.stick_y} << '\n';
}

// Waits for a command with a higher sequence; nothing when the window was
// closed meanwhile.
std::optional<Command> wait_for_command(const ControllerStep& state) {
  const fs::path path = state.directory / "command.txt";
  // The wait has no time limit; a newer command or a closed window ends it.
  for (;;) {
    if (std::optional<Command> command = read_command(path)) {
      // The file of the last command stays in place and is read again on each poll, so an equal
      // sequence must not count. With the state starting at 0, the first command needs at least 1.
      if (command->sequence > state.sequence) return command;
    }
    std::this_thread::sleep_for(kPollPeriod);
    if (pump_host_events()) return std::nullopt;
  }
}

uint64_t control_start(const std::string& value) {
  const std::optional<uint64_t> parsed = parse_base0_u64(value);
  // A "-" anywhere rejects the value, whatever parse_base0_u64 made of it.
  if (!parsed || value.find('-') != std::string::npos) throw Error("Bad control-start value");
  return *parsed;
}

}  // namespace

ControllerStep::ControllerStep() {
  const std::optional<std::string> dir = env_value("KESTRIN_CONTROL_DIRECTORY");
  if (dir && !dir->empty()) {
    enabled = 1;
    directory = *dir;
    fs::create_directories(directory);
  }
  // Read with or without a control directory, so a bad value throws even when the harness is off.
  if (const std::optional<std::string> start = env_value("KESTRIN_CONTROL_START")) {
    until = control_start(*start);
  }
}

// The header takes its size from the status and the pixels come from the frame, with no comparison
// here; controller_step_gpu_capture checks that they agree before calling.
void ControllerStep::write_ppm_from_rgba(const std::string& name, const GeBackendStatus& status,
                                         std::span<const uint8_t> frame) const {
  std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
  out << "P6\n" << status.readback_width << ' ' << status.readback_height << "\n255\n";
  std::vector<char> rgb;
  rgb.reserve(frame.size() / 4 * 3);
  for (size_t i = 0; i + 3 < frame.size(); i += 4) {
    rgb.insert(rgb.end(), {static_cast<char>(frame[i]), static_cast<char>(frame[i + 1]),
                           static_cast<char>(frame[i + 2])});
  }
  out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  // Closed before the test, since buffered data may fail only when it is flushed. A failed open
  // shows up in the same test.
  out.close();
  if (!out) throw std::runtime_error("Cannot save controller GPU capture");
}

// The file is complete before it gets its final name, so a reader polling "status.json" does not
// meet a half-written one. The names are quoted without escaping and therefore must hold no quotes
// or backslashes.
void ControllerStep::write_status(uint64_t vblank, const std::string& frame_name, bool paused,
                                  const GpuCapture& capture) const {
  const fs::path temporary = directory / "status.json.tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << "{\"sequence\":" << sequence << ",\"vblank\":" << vblank << ",\"until\":" << until
      << ",\"paused\":" << (paused ? "true" : "false") << ",\"frame\":\"" << frame_name
      << "\",\"gpu_capture\":" << (capture.captured ? "true" : "false")
      << ",\"gpu_source_vblank\":" << capture.source_vblank << ",\"gpu_width\":" << capture.width
      << ",\"gpu_height\":" << capture.height << ",\"gpu_frame\":\"" << capture.gpu_frame
      << "\",\"gpu_fxaa_frame\":\"" << capture.gpu_fxaa_frame << "\"}\n";
  out.close();
  if (!out) throw Error("Cannot save controller-step status");
  publish_file_with_retry(temporary, directory / "status.json", kPublishBudget);
}

ControllerStep& controller_step_state() {
  // If the constructor throws, the static stays unbuilt and the next call tries again.
  static ControllerStep state;
  return state;
}

// The pause is this call not returning: the emulation thread waits inside it. A command applied at
// vblank 100 with an until of 160 supplies the input for vblanks 100 to 159, and the call for 160
// pauses again.
void controller_step_vblank(Runtime& runtime, const DisplayFramebuffer& framebuffer,
                            uint64_t vblank) {
  ControllerStep& state = controller_step_state();
  if (state.enabled == 0 || vblank < state.until) return;

  // 1-5. The pause's captures and status. Before the game displays a
  // framebuffer there is no picture to write.
  const std::string base = "pause_" + std::to_string(state.sequence) + "_vblank_" + std::to_string(vblank);
  std::string frame_name;
  if (framebuffer.address != 0 && framebuffer.stride >= framebuffer.width) {
    frame_name = base + ".ppm";
    write_ppm_rgb(state.directory / frame_name, framebuffer, read_framebuffer_rgb(runtime, framebuffer));
  }
  const std::optional<std::string> fxaa_switch = env_value("KESTRIN_FXAA");
  const bool fxaa = fxaa_switch && *fxaa_switch == "1";
  const std::span<const uint8_t> frame = gpu_readback_frame();
  const GeBackendStatus status = gpu_backend_status();
  const GpuCapture capture =
      controller_step_gpu_capture(state, base, vblank, framebuffer.address, status, frame, fxaa);
  // Published after the captures, so the pictures it names are already written when the outside
  // program sees "paused" as true.
  state.write_status(vblank, frame_name, true, capture);
  std::ostringstream line;
  line << "[controller-step] paused vblank=" << vblank << " sequence=" << state.sequence << '\n';
  flush_to_stderr(line);

  // 6-8. Wait for a newer command.
  std::optional<Command> command;
  // Events are pumped once before waiting, so a window already closed ends the run without looking
  // for a command.
  if (!pump_host_events()) command = wait_for_command(state);
  if (!command) {
    runtime.stop(kWindowClosed);
    return;
  }

  // 9. Apply it.
  if (!in_range(*command, vblank)) throw Error("Controller step outside allowed range");
  state.sequence = command->sequence;
  state.until = command->until;
  state.buttons = static_cast<uint32_t>(command->buttons);
  state.stick_x = static_cast<uint8_t>(command->x);
  state.stick_y = static_cast<uint8_t>(command->y);
  // The actions come before the log and the second status: one that throws leaves no log line, and
  // "status.json" still says paused.
  apply_actions(state, *command);
  append_log(state, vblank);
  // Tells the outside program that its command was taken: same pictures, but the new sequence and
  // until, with paused false.
  state.write_status(vblank, frame_name, false, capture);
  if (state.until == 0) runtime.stop("Controller diagnostic stop at " + std::to_string(vblank));
}

uint32_t controller_step_buttons(uint64_t vblank) {
  const ControllerStep& state = controller_step_state();
  // No test of the sequence is needed as in controller_step_analog, because the mask is 0 until a
  // command is applied.
  return state.enabled != 0 && vblank < state.until ? state.buttons : 0;
}

bool controller_step_analog(uint64_t vblank, uint8_t& x, uint8_t& y) {
  const ControllerStep& state = controller_step_state();
  if (state.enabled == 0 || state.sequence == 0 || vblank >= state.until) return false;
  x = state.stick_x;
  y = state.stick_y;
  return true;
}

uint64_t parse_controller_number(const std::string& token) {
  // std::stoull accepts a minus sign and wraps, turning "-1" into the largest 64-bit value, so the
  // sign is refused beforehand.
  if (token.empty() || token[0] == '-') throw Error("Negative controller command");
  size_t used = 0;
  const uint64_t value = std::stoull(token, &used, 0);
  // "12x" parses as 12 with two of three characters used, and is refused here.
  if (used != token.size()) throw Error("Invalid controller number");
  return value;
}

void inject_key_combo(std::string body, bool pressed) {
  for (char& c : body) {
    if (c == '_') c = ' ';
  }
  size_t start = 0;
  // For "ctrl+page_up" the first round takes "ctrl" and moves start to 5; the second finds no "+",
  // takes "page up" up to the size 12 and sets start to 13, which ends the loop. Names are
  // released in the order they were pressed.
  while (start <= body.size()) {
    size_t plus = body.find('+', start);
    if (plus == std::string::npos) plus = body.size();
    if (plus > start) inject_key(body.substr(start, plus - start), pressed);
    start = plus + 1;
  }
}

GpuCapture controller_step_gpu_capture(const ControllerStep& state, const std::string& base,
                                       uint64_t vblank, uint32_t framebuffer_address,
                                       const GeBackendStatus& status,
                                       std::span<const uint8_t> frame, bool fxaa) {
  GpuCapture capture;
  capture.source_vblank = status.readback_vblank;
  // A read-back from another vblank is no error: the pause goes on without a GPU picture, and
  // source_vblank tells which one the backend had.
  if (vblank == 0 || status.readback_vblank != vblank || frame.empty() ||
      status.readback_width == 0 || status.readback_height == 0) {
    return capture;
  }
  // Multiplied in 64 bits, so large sizes cannot wrap; 480 x 272 needs 522240 bytes.
  if (frame.size() != uint64_t{status.readback_width} * status.readback_height * 4) {
    throw std::runtime_error("Incomplete controller GPU readback");
  }
  const fs::path name(base);
  // Keeps the captures directly inside the control directory: "a/b" fails because its file name is
  // only "b", and the character search also catches a backslash or colon where the platform does
  // not treat them as separators.
  if (base.empty() || base == "." || base == ".." || name.has_root_path() ||
      name.filename() != name || base.find_first_of("/\\:") != std::string::npos) {
    throw std::runtime_error("Invalid controller capture basename");
  }
  capture.gpu_frame = base + "-gpu.ppm";
  state.write_ppm_from_rgba(capture.gpu_frame, status, frame);
  if (fxaa) {
    const std::vector<uint8_t> filtered =
        fxaa_rgba(framebuffer_address, status.readback_width, status.readback_height,
                  std::vector<uint8_t>(frame.begin(), frame.end()));
    capture.gpu_fxaa_frame = base + "-gpu-fxaa.ppm";
    state.write_ppm_from_rgba(capture.gpu_fxaa_frame, status, filtered);
  }
  capture.width = status.readback_width;
  capture.height = status.readback_height;
  capture.captured = true;
  return capture;
}

void publish_file_with_retry(const fs::path& temporary, const fs::path& destination,
                             std::chrono::milliseconds budget) {
  // A steady clock keeps the budget independent of changes to the system time. The first attempt
  // is made even with a budget of 0.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    std::error_code ec;
    fs::rename(temporary, destination, ec);
    if (!ec) return;
    // The file system reports POSIX errors in the generic category; only the
    // Windows build reports its own codes in the system category.
    const bool in_use = ec.category() == std::system_category() &&
                        (ec.value() == 5 || ec.value() == 32 || ec.value() == 33);
    // Comparing with the portable condition lets the library map the platform's own codes to it.
    const bool retried = ec == std::errc::permission_denied || in_use;
    // The temporary file is left in place when this throws.
    if (!retried || std::chrono::steady_clock::now() >= deadline) {
      throw fs::filesystem_error("publish controller status", temporary, destination, ec);
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
}

}  // namespace tervalo
