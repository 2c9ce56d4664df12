// The program entry. One function, program_main, walks the start-up in its
// fixed order; everything it decides is in small functions above it.

#include "launcher/program_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "diagnostics/controller_step.h"
#include "diagnostics/exit_summaries.h"
#include "diagnostics/frame_capture.h"
#include "diagnostics/gpu_frame_capture.h"
#include "diagnostics/material_audit.h"
#include "diagnostics/ram_dumps.h"
#include "diagnostics/realtime_speed.h"
#include "diagnostics/render_report.h"
#include "ge/ge_async_worker.h"
#include "ge/list_queue.h"
#include "ge/material_audit_link.h"
#include "ge/replacement_counters.h"
#include "gpu/backend_start.h"
#include "gpu/gpu_backend.h"
#include "hle/platform_services.h"
#include "hle/profile.h"
#include "hle/scheduler_clock.h"
#include "host/game_fonts.h"
#include "host/host_display.h"
#include "host/host_input.h"
#include "host/sce_ctrl.h"
#include "host/sce_display.h"
#include "host/vblank_hub.h"
#include "host/overlay_fonts.h"
#include "host/title/pc_settings.h"
#include "host/title/title_hooks.h"
#include "io/dialog_links.h"
#include "launcher/dialog_links_binding.h"
#include "io/disc_read_summary.h"
#include "io/savedata_utility.h"
#include "io/file_handlers.h"
#include "launcher/disc_extraction.h"
#include "launcher/game_data_error.h"
#include "launcher/game_settings.h"
#include "launcher/host_service_links.h"
#include "launcher/program_name.h"
#include "settings/host_settings.h"
#include "media/host_audio.h"
#include "media/media_components.h"
#include "media/movie_frames.h"
#include "media/psmf_services.h"
#include "nidnames/nid_names.h"
#include "overrides/model_overrides.h"
#include "overrides/override_links.h"
#include "overrides/texture_source_cache.h"
#include "overrides/world_manifest.h"
#include "platform/platform.h"
#include "runtime/diagnostic_modes.h"
#include "runtime/environment.h"
#include "runtime/host_case.h"
#include "runtime/frame_time_counters.h"
#include "runtime/psp_executable.h"
#include "runtime/runtime.h"
#include "runtime/sha256.h"

namespace kestrin {
namespace fs = std::filesystem;

namespace {

// The display and ctrl components join the profile's tables, the vblank hub
// gets the services of the layers above it, and the dialogs reach the host.
uint64_t hub_vblank_number() { return tervalo::vblank_hub_state().vblank_count; }

void connect_vblank_services() {
  tervalo::provide_display_component();
  tervalo::provide_ctrl_component();
  bind_dialog_links();
  tervalo::VblankServices& services = tervalo::vblank_services();
  services.pump_host_audio = &tervalo::pump_host_audio;
  services.movie_frame_destinations = &tervalo::movie_frame_destinations;
  // The capture step counts vblanks for the render report, which switches
  // the GE's high-resolution capture (KESTRIN_HD_CAPTURE). With every
  // diagnostic switch off each of these costs one cached test a vblank.
  services.realtime_speed_vblank = &tervalo::realtime_speed_vblank;
  services.frame_capture_vblank = &tervalo::frame_capture_vblank;
  services.ram_snapshot_vblank = &tervalo::ram_snapshot_vblank;
  services.ram_dump_vblank = &tervalo::ram_dump_vblank;
  // The controller-step harness (KESTRIN_CONTROL_DIRECTORY) pauses here and
  // its step's buttons and stick reach every controller read.
  services.controller_step_vblank = &tervalo::controller_step_vblank;
  // TERVALO_GE_GPU_DUMP_VBLANK saves the GPU's read-back frame; off it costs
  // one cached test on the vblanks the GPU renders.
  services.capture_gpu_internal_frame = &tervalo::capture_gpu_internal_frame;
  tervalo::host_services().controller_step_buttons = &tervalo::controller_step_buttons;
  tervalo::host_services().controller_step_analog = &tervalo::controller_step_analog;
  tervalo::provide_diagnostics_component();
  // File reads count into the frame-time report the hub prints.
  tervalo::io_links().add_io_ns = [](int64_t nanoseconds) {
    tervalo::frame_time_counters().io_ns += nanoseconds;
  };
}

// The texture source cache picks its instance by the modern controls'
// active input; the host's entry is asked at each call (the title sets it
// later, and a build without the title leaves it null: the gamepad).
// The button-prompt painter labels its key caps with the bound keys, drawn
// in the game's small font (loaded before the run). The draw path's model
// road asks the static model overrides and the guest mesh registry.
void connect_override_links() {
  overrides::OverrideLinks& links = overrides::override_links();
  links.modern_controls_mouse_active = [] {
    const auto active = tervalo::host_services().modern_controls_mouse_active;
    return active != nullptr && active();
  };
  links.binding_key_label = &tervalo::binding_key_label;
  links.game_fonts_ready = &tervalo::game_fonts_ready;
  links.measure_game_font_text = &tervalo::measure_game_font_text;
  links.game_font_scaled_height = &tervalo::game_font_scaled_height;
  links.draw_game_font_text = &tervalo::draw_game_font_text;
  overrides::connect_model_links();
  // The world report (KESTRIN_WORLD_REPORT) takes the converted world
  // geometry's counters once a vblank.
  tervalo::take_world_counters_link() = [](tervalo::WorldReportCounters& taken) {
    overrides::WorldDrawCounters counters;
    if (!overrides::take_world_counters(&counters)) return false;
    taken.attempted_draws = counters.attempted_draws;
    taken.matched_draws = counters.matched_draws;
    taken.matched_triangles = counters.matched_triangles;
    taken.ambiguous_draws = counters.ambiguous_draws;
    taken.material_triangles = std::move(counters.material_triangles);
    return true;
  };
}

// The refusal of a third argument: what it is, why it does not fit, what to
// give instead.
std::string budget_message(const std::string& text, const char* why) {
  return "Dispatch budget must be a positive integer: \"" + text + "\"" + why +
         "; give the largest number of dispatches to run as the third argument, for example "
         "10000000.";
}
constexpr const char* kDiscRootMessage =
    "Disc-root identity mismatch: expected extracted QRVS40713 PSP_GAME directory";
// How the GPU backend's message for a renderer that is not built ends.
constexpr std::string_view kRendererHint = "; set [Rendering] Backend = Software";
constexpr const char* kWindowTitle = "Orvane Halcyra: Kestrin Vigil";
// Paths in messages use the host's separator.
#ifdef _WIN32
constexpr const char* kInstalledGameFolder = "data\\PSP_GAME";
#else
constexpr const char* kInstalledGameFolder = "data/PSP_GAME";
#endif

// One line to standard error in one write.
void log_line(const std::string& text) {
  const std::string line = text + '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string hex(uint32_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

bool digest_equals(const fs::path& file, const char* expected) {
  const std::string digest = tervalo::sha256_file_hex(file);
  return digest.size() == 64 && digest == expected;
}

DiscIdentity disc_identity(const ProgramIdentity& identity) {
  return DiscIdentity{identity.boot_size, identity.boot_sha256, identity.param_sfo_sha256};
}

// Audio, window, GPU: the order in which the host services close. On the
// error path a failure here must not hide the error being reported.
void shut_down_host_services() {
  tervalo::shutdown_host_audio();
  tervalo::shutdown_host_display();
  tervalo::gpu_shutdown();
}

void shut_down_after_error() {
  try {
    shut_down_host_services();
  } catch (const std::exception& e) {
    log_line(std::string("[kestrin] shut-down after the error failed: ") + e.what());
  }
}

void write_ram_snapshot(const tervalo::Runtime& runtime) {
  const std::optional<std::string> path = tervalo::env_value("KESTRIN_RAM_SNAPSHOT");
  if (!path) return;
  tervalo::write_ram_snapshot_file(*path, runtime.memory.ram());
}

// Without a usable standard error (a start from a desktop) the log goes to
// "KestrinVigil.log" beside the executable, or, when that cannot be written,
// in the user's data directory; truncated at each start. When neither opens,
// standard error stays as it was.
void send_log_to_file(const fs::path& exe_dir) {
  if (platform::redirect_standard_error(exe_dir / "KestrinVigil.log")) return;
  const fs::path data = platform::user_data_directory("KestrinVigil");
  if (data.empty()) return;
  std::error_code ec;
  fs::create_directories(data, ec);
  platform::redirect_standard_error(data / "KestrinVigil.log");
}

// The error path: the message, the host services closed (so that captures are
// finalised), the message box, the HLE call histogram.
int report_error(bool installed, const StartupFailure& failure, const tervalo::Runtime* runtime) {
  log_line("[kestrin] ERROR: " + failure.log_message);
  // The GE worker may still be running a list on the runtime that the caller
  // is about to destroy: join it first.
  try {
    tervalo::ge_stop_worker();
  } catch (const std::exception& e) {
    log_line(std::string("[kestrin] stopping the GE worker failed: ") + e.what());
  }
  overrides::report_texture_source_caches();
  shut_down_after_error();
  show_startup_error(installed, failure);
  if (runtime != nullptr) runtime->print_hle_histogram(300);
  return kExitError;
}

// A [Graphics] WindowSize that the window would refuse is reported as the
// setting of `settings_file` it is, not as the variable it was exported to
// (only called when the environment did not set that variable itself).
void check_window_size_setting(const fs::path& settings_file) {
  const std::optional<std::string> size = tervalo::env_value("KESTRIN_OUTPUT_RESOLUTION");
  if (size && tervalo::host_window_enabled() && !tervalo::output_resolution_valid(*size)) {
    throw std::runtime_error(window_size_message(*size, settings_file));
  }
}

// Runs the program from the command line's decision on; every throw reaches
// program_main's single error path. `runtime` is owned by the caller so that
// the error path can still print its histogram.
int run_program(const CommandLine& command, const char* argv0,
                std::unique_ptr<tervalo::Runtime>& runtime) {
  const ProgramIdentity& identity = program_identity();
  fs::path boot_path = command.boot_path;
  fs::path disc_root = command.disc_root;
  fs::path settings_directory;
  // Whether the environment chose the backend before the settings files'
  // defaults were exported.
  const std::optional<std::string> backend_variable = tervalo::env_value("TERVALO_GE_BACKEND");
  const bool backend_from_environment = backend_variable && !backend_variable->empty();

  if (command.installed) {
    const fs::path exe_dir = platform::executable_directory(argv0);
    fs::current_path(exe_dir);
    if (!platform::standard_error_usable()) send_log_to_file(exe_dir);
    const bool resolution_given = tervalo::env_exists("KESTRIN_OUTPUT_RESOLUTION");
    load_config(exe_dir);
    if (!resolution_given) check_window_size_setting(exe_dir / "KestrinVigil.ini");
    disc_root = exe_dir / "data";
    boot_path = disc_root / "PSP_GAME" / "SYSDIR" / "BOOT.BIN";
    settings_directory = exe_dir;
  } else {
    settings_directory = fs::absolute(fs::path(argv0)).parent_path();
  }

  try {
    runtime = std::make_unique<tervalo::Runtime>(kGuestRamSize);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(
        memory_failure_message("the game's PSP memory", kGuestRamSize >> 20));
  }

  if (command.installed) {
    prepare_installed_data(platform::executable_directory(argv0), disc_identity(identity));
  }
  check_boot_identity(boot_path, identity);
  check_disc_root_identity(disc_root, identity);
  if (command.prepare_only) return kExitSuccess;

  uint64_t budget = command.installed ? kInstalledBudget : kExplicitBudget;
  if (command.budget_text) budget = parse_dispatch_budget(*command.budget_text);

  runtime->set_host_root(disc_root);
  // The extracted tree keeps the disc's spelling; match it as the file
  // handlers do, whatever case the names have on disk.
  tervalo::load_overlay_fonts(
      tervalo::match_host_case(disc_root, "PSP_GAME/USRDIR/GRAPHICS/FONTS.XRM"));
  tervalo::load_host_settings(settings_directory);
  tervalo::print_settings_warnings(tervalo::host_settings(), std::cerr);

  tervalo::PspExecutable executable = tervalo::load_psp_executable(boot_path);
  const tervalo::RelocationSummary relocations = executable.load(*runtime, identity.load_base);
  if (relocations.unsupported != 0 || relocations.invalid != 0) {
    throw std::runtime_error("Executable relocation was not fully supported");
  }
  log_line("[kestrin] verified QRVS40713 BOOT and SFO; relocations=" +
           std::to_string(relocations.relocations) + " invalid=0 unsupported=0");

  // A later registration of the same address, or module and NID, replaces an
  // earlier one: this order decides which handler wins.
  register_program(*runtime);
  register_callback_entries(*runtime);
  tervalo::provide_ge_component();
  tervalo::provide_media_components();
  connect_vblank_services();
  connect_host_services();
  connect_override_links();
  tervalo::provide_savedata_component();
  tervalo::savedata_links().report_save_failure = &tervalo::show_save_failure_notice;
  tervalo::provide_dialogs_component();
  tervalo::install_io_services();
  marl::install_profile(*runtime, identity.heap_start);
  // The title's hooks and probes sit at fixed addresses of the game's
  // executable; any other executable (the bundled demo) runs without them.
  tervalo::set_title_probes_enabled(identity.is_game);
  if (identity.is_game) {
    install_title_services(*runtime, unit_entry_for_page(kControlMapPage));
    tervalo::io_links().note_file_open = &pc_settings_note_file_open;
  }
  tervalo::install_nid_names(*runtime);
  install_platform_services(*runtime);
  install_psmf_services(*runtime, PsmfModuleIdentity{identity.psmf_prx_size, identity.psmf_prx_sha256});

  tervalo::AllegrexContext& cpu = runtime->cpu();
  cpu.gpr[tervalo::kGp] = 0;
  cpu.gpr[tervalo::kRa] = 0;
  cpu.gpr[tervalo::kA0] = 0;
  cpu.gpr[tervalo::kA1] = 0;

  std::string gpu_error;
  std::vector<std::string> gpu_lines;
  const bool gpu_started = tervalo::gpu_start_backend(
      backend_from_environment || tervalo::host_settings().backend_from_file, &gpu_error,
      &gpu_lines);
  for (const std::string& line : gpu_lines) log_line(line);
  if (!gpu_started) {
    // In the installed layout the game settings file chooses the backend (its
    // export wins over the runtime settings file).
    const fs::path settings_file = command.installed
                                       ? settings_directory / "KestrinVigil.ini"
                                       : fs::absolute(tervalo::host_settings().settings_path);
    throw std::runtime_error(renderer_error_message(gpu_error, settings_file));
  }
  const tervalo::GeBackendStatus started = tervalo::gpu_backend_status();
  log_line(std::string("[ge-backend] active=") + tervalo::gpu_backend_name(started.active_backend) +
           " target=" + std::to_string(started.render_width) + "x" +
           std::to_string(started.render_height) + " msaa=" + std::to_string(started.msaa) +
           " message=" + started.message);
  log_line("[kestrin] QRVS40713 native AOT bring-up; no gameplay acceptance claimed");

  // The game's modern controls record the vblank number as they sample it; a
  // program without the title's services never samples them, so the audit
  // asks the hub's vblank counter instead (the number they would record).
  tervalo::material_audit_begin(identity.is_game ? &modern_controls_frame : &hub_vblank_number);
  tervalo::material_audit_link =
      tervalo::material_audit_active() ? &tervalo::material_audit_record_draw : nullptr;
  const uint32_t entry = executable.entry_point(identity.load_base);
  log_line("[kestrin] entry=0x" + hex(entry));

  tervalo::install_progress_title_hook();
  marl::configure_scheduler_clock();
  tervalo::init_host_display();
  runtime->run(entry, budget);

  // End of run.
  log_line("[kestrin] STOP: " + runtime->stop_reason() + " pc=0x" + hex(cpu.pc) +
           " work=" + std::to_string(runtime->work));
  runtime->print_hle_histogram(300);
  tervalo::print_disc_read_summary();
  tervalo::print_exit_summaries();
  overrides::report_texture_source_caches();
  const tervalo::GeBackendStatus result = tervalo::gpu_backend_status();
  const tervalo::GeReplacementCounters replaced = tervalo::ge_replacement_counters();
  log_line("[ge-backend-result] frames=" + std::to_string(result.frames) +
           " draws=" + std::to_string(result.draws) +
           " missing_textures=" + std::to_string(result.missing_textures) +
           " uploads=" + std::to_string(result.uploads) +
           " replacement_draws=" + std::to_string(replaced.replacement_draws) +
           " replacement_uploads=" + std::to_string(replaced.replacement_uploads) +
           " original_alpha_uploads=" + std::to_string(replaced.original_alpha_uploads) +
           " largest_replacement=" + std::to_string(replaced.largest_width) + "x" +
           std::to_string(replaced.largest_height));
  write_ram_snapshot(*runtime);
  tervalo::material_audit_write_report();
  shut_down_host_services();
  const std::string reason = runtime->stop_reason();
  return exit_code_for_stop(reason);
}

}  // namespace

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine command;
  // "--prepare-data" and "--help" are modes of their own; beside other
  // arguments they are a usage error, never a path.
  for (const std::string& arg : args) {
    if ((arg == "--prepare-data" || arg == "--help") && args.size() != 1) return std::nullopt;
  }
  if (args.empty()) {
    command.installed = true;
  } else if (args.size() == 1 && args[0] == "--help") {
    command.help = true;
  } else if (args.size() == 1 && args[0] == "--prepare-data") {
    command.installed = true;
    command.prepare_only = true;
  } else if (args.size() == 2 || args.size() == 3) {
    command.boot_path = args[0];
    command.disc_root = args[1];
    if (args.size() == 3) command.budget_text = args[2];
  } else {
    return std::nullopt;
  }
  return command;
}

void write_usage(std::ostream& out) {
  out << "Usage: KestrinNative BOOT.BIN extracted-disc-root [max-dispatches]\n"
      << "       KestrinNative   (installed layout: " << kInstalledGameFolder
      << " beside the executable)\n"
      << "       KestrinNative --prepare-data   (installed layout: extract and check the game "
         "data, then exit)\n";
  out.flush();
}

uint64_t parse_dispatch_budget(std::string_view text) {
  const std::string value(text);
  // strtoull skips leading blanks and then takes a "-" as negation modulo
  // 2^64, so " -5" must be refused here just like "-5".
  const size_t first = value.find_first_not_of(" \t\n\v\f\r");
  const bool negative = first != std::string::npos && value[first] == '-';
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = negative ? 0 : std::strtoull(value.c_str(), &end, 10);
  if (!negative && end != value.c_str() && errno == ERANGE) {
    throw std::runtime_error(budget_message(value, " is larger than 18446744073709551615"));
  }
  if (negative || end == value.c_str() || *end != '\0' || parsed == 0) {
    throw std::runtime_error(budget_message(value, " is not one"));
  }
  return parsed;
}

int exit_code_for_stop(std::string_view reason) {
  if (reason.starts_with("VBlank diagnostic stop") ||
      reason.starts_with("Controller diagnostic stop") ||
      reason == "Display window closed by the user") {
    return kExitSuccess;
  }
  return kExitStopped;
}

std::string abbreviated_digest(std::string_view digest) {
  if (digest.size() < 16) return std::string(digest);
  return std::string(digest.substr(0, 8)) + "..." + std::string(digest.substr(digest.size() - 8));
}

void check_boot_identity(const fs::path& boot_path, const ProgramIdentity& identity) {
  // fs::status reports a missing file as not_found and throws ("status")
  // for any other failure.
  const bool matches = fs::is_regular_file(fs::status(boot_path)) &&
                       fs::file_size(boot_path) == identity.boot_size &&
                       digest_equals(boot_path, identity.boot_sha256);
  if (!matches) {
    throw GameDataError(
        "BOOT.BIN identity mismatch: this native build requires the original QRVS40713 "
        "executable (SHA-256 " +
        abbreviated_digest(identity.boot_sha256) + ")");
  }
}

void check_disc_root_identity(const fs::path& disc_root, const ProgramIdentity& identity) {
  const fs::path sfo = disc_root / "PSP_GAME" / "PARAM.SFO";
  const bool matches = fs::is_directory(fs::status(disc_root / "PSP_GAME" / "USRDIR")) &&
                       fs::is_regular_file(fs::status(sfo)) &&
                       digest_equals(sfo, identity.param_sfo_sha256);
  if (!matches) throw GameDataError(kDiscRootMessage);
}

std::string renderer_error_message(const std::string& gpu_error,
                                   const fs::path& settings_file) {
  if (!gpu_error.ends_with(kRendererHint)) return gpu_error;
  return gpu_error + " in " + settings_file.string();
}

bool startup_error_box_wanted(bool installed, const std::optional<std::string>& window) {
  return installed && !(window && *window == "0");
}

void show_startup_error(bool installed, const StartupFailure& failure) {
  if (!startup_error_box_wanted(installed, platform::get_environment_variable("TERVALO_WINDOW"))) {
    return;
  }
  const std::string text = startup_error_text(failure);
  if (!platform::show_error_message_box(kWindowTitle, text)) {
    log_line("[kestrin] the message box could not be shown; its text:\n" + text);
  }
}

int refuse_without_program_stack(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<CommandLine> command = parse_command_line(args);
  const std::string message =
      memory_failure_message("the program thread's stack", kEntryStackBytes >> 20);
  return report_error(command && command->installed, {message, message, false}, nullptr);
}

int program_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<CommandLine> command = parse_command_line(args);
  if (!command) {
    write_usage(std::cerr);
    return kExitUsage;
  }
  if (command->help) {
    write_usage(std::cout);
    return kExitSuccess;
  }
  const char* argv0 = argc > 0 ? argv[0] : "";
  platform::quiet_sound_library_messages();
  platform::exit_on_lost_display(
      kExitError,
      "[kestrin] ERROR: The connection to the display was lost (the X server is gone); the game "
      "stopped.\n");
  std::unique_ptr<tervalo::Runtime> runtime;
  try {
    return run_program(*command, argv0, runtime);
  } catch (const std::exception& e) {
    return report_error(command->installed, describe_failure(e), runtime.get());
  } catch (...) {
    return report_error(command->installed, {"unknown exception", "unknown exception", false},
                        runtime.get());
  }
}

}  // namespace kestrin
