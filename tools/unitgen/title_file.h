#pragma once

// The per-title configuration of the generator: a small text file, one
// setting per line, '#' starting a comment, for example
//
//   title QRVS40713
//   load_base 0x08804000
//   range_end 0x08B20000
//   heap_start 0x08C40000
//   game yes
//   relocation_entries yes
//   always_taken_continuations yes
//   hook 0x088267D4 kestrin::overrides::trace_model_name
//   callback kestrin_callback_08A2E2E4 0x08A2E2E4 0x08A2E310
//
// Keys: title (free text, for comments), load_base, range_end, heap_start
// (numbers in base-0 notation), game, relocation_entries,
// always_taken_continuations (yes or no), hook (a guest address and the C++
// function the units call there with the runtime and the context; may
// repeat), callback (a registry name and the resume points of one
// callback-entry unit, ascending and inside one page; may repeat),
// psmf_prx_size (a number) and psmf_prx_sha256 (64 lower-case hexadecimal
// digits): the PSMF.PRX the title loads from its disc. Each other key is
// given at most once.
//
// Pure functions; a malformed file gives a whole sentence naming the file
// and line, never a crash.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace unitgen {

// A call of `function` (runtime, context) right after the case label of the
// resume point at `address`.
struct HookSite {
  uint32_t address = 0;
  std::string function;  // a C++ name, "name" or "namespace::name"
};

// A callback-entry unit: bound under `name` at each of its resume points,
// which are numbered 1..N in the given (ascending) order.
struct CallbackEntry {
  std::string name;
  std::vector<uint32_t> resume_points;
};

struct TitleConfig {
  std::string title;
  std::optional<uint32_t> load_base;
  std::optional<uint32_t> range_end;
  std::optional<uint32_t> heap_start;
  std::optional<bool> game;
  std::optional<bool> relocation_entries;
  std::optional<bool> always_taken_continuations;
  std::optional<uint32_t> psmf_prx_size;
  std::optional<std::string> psmf_prx_sha256;
  std::vector<HookSite> hooks;          // in file order
  std::vector<CallbackEntry> callbacks; // in file order
};

// Parses the text of a title file; `source_name` names it in messages
// ("demo.title:3: unknown key 'heap'"). Returns false with *error set.
bool parse_title(const std::string& text, const std::string& source_name, TitleConfig* title,
                 std::string* error);

// Reads and parses a title file. Returns false with *error set when the
// file cannot be read or is malformed.
bool read_title_file(const std::filesystem::path& path, TitleConfig* title, std::string* error);

// True for a C++ name: identifiers joined by "::" ("a", "a::b").
bool valid_cpp_name(const std::string& name);

}  // namespace unitgen
