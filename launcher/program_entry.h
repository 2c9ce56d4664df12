#pragma once

// The program entry: command line, installed layout, identity checks of the
// game files, the start-up order of every registration, the run, the
// end-of-run reports, the shut-down order and the exit code.
//
// program_main is the whole program; main.cpp only gives it a large stack.
// The other declarations are its decisions, kept apart so that they can be
// tested without starting a process. Main thread (the thread that runs the
// guest) only.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/startup_failure.h"
#include "translated/program.h"

namespace kestrin {

// Exit codes of the process.
inline constexpr int kExitSuccess = 0;  // prepared, or a run that ended as asked
inline constexpr int kExitUsage = 2;
inline constexpr int kExitError = 3;    // an error ended the start or the run
inline constexpr int kExitStopped = 4;  // any other stop, the dispatch limit included

// Dispatch budgets: the installed layout and two explicit paths.
inline constexpr uint64_t kInstalledBudget = 1000000000000ULL;
inline constexpr uint64_t kExplicitBudget = 10000000;

inline constexpr uint32_t kGuestRamSize = 0x2000000;
// The host stack the guest runs on: translated code nests host calls deeply.
inline constexpr size_t kEntryStackBytes = size_t{64} << 20;

// What the command line asks for.
struct CommandLine {
  bool installed = false;     // no argument, or "--prepare-data" alone
  bool prepare_only = false;  // "--prepare-data"
  bool help = false;          // "--help" alone: the usage text, exit 0
  std::string boot_path;      // explicit paths only
  std::string disc_root;      // explicit paths only
  std::optional<std::string> budget_text;  // the third explicit argument
};

// `args` are the arguments after the program name. Nothing for a usage
// error: one argument other than "--prepare-data" or "--help" (compared
// whole, case sensitive), or four or more.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The three usage lines (explicit paths, the installed layout, and
// "--prepare-data"); the installed layout's folder is written with the host's
// separator ("data/PSP_GAME" on Linux).
void write_usage(std::ostream& out);

// The third explicit argument as a dispatch budget. Throws
// std::runtime_error "Dispatch budget must be a positive integer: "<text>" is
// not one; give the largest number of dispatches to run as the third
// argument, for example 10000000." for an empty text, a "-" after any leading
// blanks, a text without digits or not consumed whole, or 0; above 64 bits
// the same with " is larger than 18446744073709551615" in place of " is not
// one". Leading blanks and a "+" are accepted.
uint64_t parse_dispatch_budget(std::string_view text);

// 0 for a stop reason that begins with "VBlank diagnostic stop" or
// "Controller diagnostic stop" or is exactly "Display window closed by the
// user"; 4 for every other reason.
int exit_code_for_stop(std::string_view reason);

// The first eight digits, "...", the last eight.
std::string abbreviated_digest(std::string_view digest);

// Throws std::runtime_error "BOOT.BIN identity mismatch: this native build
// requires the original QRVS40713 executable (SHA-256 <abbreviated>)" unless
// `boot_path` (links followed) is a regular file of exactly the expected size
// with the expected digest. The size is read only for a regular file, the
// digest only at the right size. A failure to query the status or size for
// any reason but absence throws the file-system error ("status",
// "file_size").
void check_boot_identity(const std::filesystem::path& boot_path, const ProgramIdentity& identity);

// Throws std::runtime_error "Disc-root identity mismatch: expected extracted
// QRVS40713 PSP_GAME directory" unless disc_root/"PSP_GAME/USRDIR" is a
// directory and disc_root/"PSP_GAME/PARAM.SFO" a regular file with the
// expected digest (each tested only when the one before passed).
void check_disc_root_identity(const std::filesystem::path& disc_root,
                              const ProgramIdentity& identity);

// The message of a failed GPU start. When the backend says the selected
// renderer is not built into the program (its message ends with "; set
// [Rendering] Backend = Software"), " in " and the full path of
// `settings_file` follow, so that the player knows which file to change;
// any other message is returned as it is.
std::string renderer_error_message(const std::string& gpu_error,
                                   const std::filesystem::path& settings_file);

// Whether a fatal error is also shown in a message box: only in the
// installed layout, and not when TERVALO_WINDOW (`window`) is exactly "0".
bool startup_error_box_wanted(bool installed, const std::optional<std::string>& window);

// Shows the fatal error in a message box (startup_error_text,
// startup_failure.h) when startup_error_box_wanted says so. When no box can
// be shown (no display), writes "[kestrin] the message box could not be
// shown; its text:" and the text to standard error instead.
void show_startup_error(bool installed, const StartupFailure& failure);

// The refusal to start when the thread with the kEntryStackBytes stack that
// program_main needs cannot be created: "[kestrin] ERROR: Not enough memory:
// the program thread's stack could not be allocated (64 MiB). ..." on
// standard error, the message box as for any error, exit code 3. The main
// thread's own stack is too small for the guest's deep chains of host calls,
// so the program never runs on it.
int refuse_without_program_stack(int argc, char** argv);

// The whole program; returns the exit code. Never throws: every error, also
// one before the runtime exists, ends with "[kestrin] ERROR: <message>" on
// standard error and exit code 3, after the audio output, the window and the
// GPU backend were shut down.
int program_main(int argc, char** argv);

}  // namespace kestrin
