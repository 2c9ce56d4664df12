// unitgen: translates a PSP executable into C++ units at build time.
//
//   unitgen EXECUTABLE --output DIR [options]
//
// Writes one source per unit, the declarations of all units, the import
// thunks, the registration root, the identity and a manifest into DIR. A file
// whose text did not change is left untouched, so the build recompiles only
// what changed. Exit code 0 on success, 1 on any error (one line on stderr).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "runtime/environment.h"
#include "tools/unitgen/generator.h"

namespace {

// Printed on stderr only when parse() fails; later errors print their own line alone. The defaults
// quoted here are plain text, so a changed default has to be edited here too. The heap start, for
// example, also stands in apply_title and in LauncherInterface.
constexpr const char* kUsage =
    "usage: unitgen EXECUTABLE --output DIR [options]\n"
    "  --title FILE            the title file: layout, switches, hook sites, callback\n"
    "                          entries; the options below override or add to it\n"
    "  --namespace NAME        C++ namespace of the generated code (default translated_program)\n"
    "  --load-base ADDRESS     load base of the executable (default 0x08804000)\n"
    "  --range-end ADDRESS     end of the translated range (default: end of the loaded\n"
    "                          image rounded up to 0x2000)\n"
    "  --unit-sources N        number of unit sources the build expects (default: one per page)\n"
    "  --relocation-entries    take the code addresses named by relocations as entries\n"
    "  --always-taken-continuations  give branches that always take a not-taken\n"
    "                          continuation too (a per-title reading of the rule)\n"
    "  --no-register-cache     read and write every register in the context (slower)\n"
    "  --launcher-interface    also define the launcher's program interface\n"
    "  --param-sfo-sha256 HEX  PARAM.SFO digest for the launcher's identity\n"
    "  --game                  the executable is the supported game\n"
    "  --heap-start ADDRESS    start of the HLE heap (default 0x08C40000)\n";

// What parse() collects before the title file is read. The three optional numbers stay empty
// unless their option was given, which lets apply_title tell "not given" from a value that happens
// to equal the default. `load` gets its base and end only in apply_title, while parse() writes
// straight into `generator`.
struct CommandLine {
  std::filesystem::path executable;
  std::filesystem::path output;
  std::filesystem::path title;
  std::optional<uint32_t> load_base;
  std::optional<uint32_t> range_end;
  std::optional<uint32_t> heap_start;
  unitgen::LoadOptions load;
  unitgen::GeneratorOptions generator;
};

// On failure `*value` keeps what it held and `*error` names the option, so a caller can simply
// return false.
bool parse_number(const std::string& option, const char* text, uint32_t* value, std::string* error) {
  const std::optional<uint32_t> parsed = tervalo::parse_base0_u32(text);
  if (!parsed) {
    *error = option + " needs a number, not '" + text + "'";
    return false;
  }
  *value = *parsed;
  return true;
}

// Parses into a local first, so the optional becomes engaged only by a valid number. Being engaged
// is what makes the command line win over the title file.
bool parse_number(const std::string& option, const char* text, std::optional<uint32_t>* value,
                  std::string* error) {
  uint32_t number = 0;
  if (!parse_number(option, text, &number, error)) return false;
  *value = number;
  return true;
}

// Options and the executable may come in any order, and a repeated option overwrites its earlier
// value. Nothing is opened here; the title path is only stored for apply_title.
bool parse(int argc, char** argv, CommandLine* line, std::string* error) {
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    // Worked out before `k` moves on to the value. With argc 4, the argument at k = 3 has no value
    // because 3 + 1 < 4 is false.
    const bool has_value = k + 1 < argc;
    if (arg == "--relocation-entries") {
      line->generator.discovery.relocation_entries = true;
    } else if (arg == "--always-taken-continuations") {
      line->generator.discovery.always_taken_continuations = true;
    } else if (arg == "--no-register-cache") {
      line->generator.names.register_cache = false;
    } else if (arg == "--launcher-interface") {
      line->generator.launcher.enabled = true;
    } else if (arg == "--game") {
      line->generator.launcher.is_game = true;
    } else if (arg.rfind("--", 0) == 0) {
      // The switches without a value were matched above, so what is left needs one. This test
      // comes before the name is looked up, hence an unknown option in last place is reported as
      // needing a value.
      if (!has_value) {
        *error = arg + " needs a value";
        return false;
      }
      // Advancing `k` here keeps the value from being read as the executable on the next pass. The
      // value is taken whatever it looks like, even if it begins with two dashes.
      const char* value = argv[++k];
      if (arg == "--output") {
        line->output = value;
      } else if (arg == "--namespace") {
        line->generator.names.name_space = value;
      } else if (arg == "--param-sfo-sha256") {
        line->generator.launcher.param_sfo_sha256 = value;
      } else if (arg == "--title") {
        line->title = value;
      } else if (arg == "--load-base") {
        if (!parse_number(arg, value, &line->load_base, error)) return false;
      } else if (arg == "--range-end") {
        if (!parse_number(arg, value, &line->range_end, error)) return false;
      } else if (arg == "--heap-start") {
        if (!parse_number(arg, value, &line->heap_start, error)) return false;
      } else if (arg == "--unit-sources") {
        if (!parse_number(arg, value, &line->generator.unit_sources, error)) return false;
      } else {
        *error = "unknown option " + arg;
        return false;
      }
    } else if (line->executable.empty()) {
      // Anything that does not begin with two dashes lands here, including an argument with a
      // single dash.
      line->executable = arg;
    } else {
      *error = "more than one executable given";
      return false;
    }
  }
  // Can be checked only after the loop, because either one may be the last argument.
  if (line->executable.empty() || line->output.empty()) {
    *error = "an executable and --output are required";
    return false;
  }
  return true;
}

// Applies the title file under the command line: values given on the
// command line win, switches given there are added.
bool apply_title(CommandLine* line, std::string* error) {
  // Without a title file this stays default-constructed, and each value_or below falls through to
  // the built-in default.
  unitgen::TitleConfig title;
  if (!line->title.empty() && !unitgen::read_title_file(line->title, &title, error)) return false;
  unitgen::GeneratorOptions& generator = line->generator;
  // Read from the outside in: command line, title file, default. If the title says 0x08900000 and
  // --load-base says 0x08A00000, the outer optional is engaged and 0x08A00000 is used.
  line->load.load_base = line->load_base.value_or(title.load_base.value_or(unitgen::kDefaultLoadBase));
  // 0 stands for "no end given" by either source.
  line->load.range_end = line->range_end.value_or(title.range_end.value_or(0));
  generator.launcher.heap_start = line->heap_start.value_or(title.heap_start.value_or(0x08C40000));
  // Switches are combined with "or": either source can turn one on, and a false in the title file
  // does not cancel one given on the command line.
  generator.launcher.is_game = generator.launcher.is_game || title.game.value_or(false);
  generator.launcher.psmf_prx_size = title.psmf_prx_size.value_or(0);
  generator.launcher.psmf_prx_sha256 = title.psmf_prx_sha256.value_or("");
  generator.discovery.relocation_entries =
      generator.discovery.relocation_entries || title.relocation_entries.value_or(false);
  generator.discovery.always_taken_continuations =
      generator.discovery.always_taken_continuations ||
      title.always_taken_continuations.value_or(false);
  generator.hooks = title.hooks;
  generator.callbacks = title.callbacks;
  return true;
}

// Writes the file unless it already holds exactly this text.
bool write_if_changed(const std::filesystem::path& path, const std::string& text, std::string* error) {
  {
    // The inner scope closes the reader before the same path is opened for truncation. Binary mode
    // on both streams keeps newlines untranslated, so the comparison is byte for byte. A file that
    // cannot be opened counts as changed.
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream current;
      current << in.rdbuf();
      if (current.str() == text) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test flushes the buffer, so a write that fails only at that point still
  // sets the stream's error state.
  out.close();
  if (!out) {
    *error = "cannot write '" + path.string() + "'";
    return false;
  }
  return true;
}

}  // namespace

// Each step needs the result of the one before: options, title, image, generation, files. The
// output directory is not touched until generation has succeeded, so an error up to there leaves
// the previous output as it was.
int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  CommandLine line;
  std::string error;
  if (!parse(argc, argv, &line, &error)) {
    std::cerr << "unitgen: " << error << "\n" << kUsage;
    return 1;
  }
  if (!apply_title(&line, &error)) {
    std::cerr << "unitgen: " << error << "\n";
    return 1;
  }
  unitgen::GuestImage image;
  if (!unitgen::load_guest_image(line.executable, line.load, &image, &error)) {
    std::cerr << "unitgen: " << error << "\n";
    return 1;
  }
  unitgen::Generation generation;
  if (!unitgen::generate(image, line.generator, &generation, &error)) {
    std::cerr << "unitgen: " << image.source_name << ": " << error << "\n";
    return 1;
  }
  // create_directories returns false for a directory that already exists, so success is judged by
  // the error code. This overload also reports file system errors without throwing.
  std::error_code code;
  std::filesystem::create_directories(line.output, code);
  if (code) {
    std::cerr << "unitgen: cannot create '" << line.output.string() << "': " << code.message() << "\n";
    return 1;
  }
  // Stops at the first failure; files written before it stay. Files in the directory that this run
  // does not generate are not removed.
  for (const unitgen::GeneratedFile& file : generation.files) {
    if (!write_if_changed(line.output / file.name, file.text, &error)) {
      std::cerr << "unitgen: " << error << "\n";
      return 1;
    }
  }
  // The census counts trap sites per reason; the summary line shows only their sum.
  uint32_t traps = 0;
  for (const auto& [reason, count] : generation.census) traps += count;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::cout << "unitgen: " << image.source_name << ": " << generation.plan.units.size() << " units, "
            << generation.plan.total_resume_points << " resume points ("
            << generation.plan.relocation_entry_count << " relocation entries), "
            << image.imports.size() << " imports, " << traps << " trap sites, "
            << elapsed.count() << " ms\n";
  return 0;
}
