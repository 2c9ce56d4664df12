// Reading the per-title configuration file.

#include "tools/unitgen/title_file.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "runtime/environment.h"

namespace unitgen {
namespace {

// Turns the text of a title file into a TitleConfig, one line at a time. read_title_file loads the
// bytes and passes them to parse_title, which resets the result and feeds each numbered line to a
// single Parser; the parser chooses a handler by the line's first word. The first failure ends the
// run, leaving the settings of earlier lines in the config. Duplicate hooks and callbacks are
// found by searching what the config already holds, so it has to start empty.
constexpr uint32_t kPage = 0x2000;
constexpr size_t kLargestFile = 1 << 20;  // a title file is a few lines

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// C identifiers: registry names of callback units become part of C++ names.
bool valid_identifier(const std::string& name) {
  // An empty name fails here, which is also how valid_cpp_name refuses "a::" and "::a". The cast
  // matters because isdigit is undefined for negative char values.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

// Parsing state of one file: every failure is one sentence with the place.
class Parser {
 public:
  Parser(const std::string& source, TitleConfig* title, std::string* error)
      : source_(source), title_(title), error_(error) {}

  bool line(uint32_t number, const std::string& text) {
    number_ = number;
    // The cut is made before any key is known, so a title cannot contain '#' either.
    std::string content = text.substr(0, text.find('#'));
    const std::vector<std::string> words = words_of(content);
    if (words.empty()) return true;
    const std::string& key = words[0];
    const std::vector<std::string> values(words.begin() + 1, words.end());
    // These two keys are handled before seen_ is consulted, which is what lets them repeat.
    if (key == "hook") return hook(values);
    if (key == "callback") return callback(values);
    if (!seen_.insert(key).second) return fail("'" + key + "' is given twice");
    if (key == "title") {
      // The title is cut from the line itself, not rebuilt from the words, so spacing inside it
      // survives.
      const size_t start = content.find_first_not_of(" \t", content.find(key) + key.size());
      const size_t end = content.find_last_not_of(" \t\r");
      title_->title = start == std::string::npos ? "" : content.substr(start, end - start + 1);
      return true;
    }
    if (key == "load_base") return number_value(key, values, &title_->load_base);
    if (key == "range_end") return number_value(key, values, &title_->range_end);
    if (key == "heap_start") return number_value(key, values, &title_->heap_start);
    if (key == "game") return switch_value(key, values, &title_->game);
    if (key == "relocation_entries") return switch_value(key, values, &title_->relocation_entries);
    if (key == "psmf_prx_size") return number_value(key, values, &title_->psmf_prx_size);
    if (key == "psmf_prx_sha256") {
      // Upper-case digits are refused, not folded, so a digest has just one stored spelling.
      if (values.size() != 1 || values[0].size() != 64 ||
          values[0].find_first_not_of("0123456789abcdef") != std::string::npos) {
        return fail("'psmf_prx_sha256' takes 64 lower-case hexadecimal digits");
      }
      title_->psmf_prx_sha256 = values[0];
      return true;
    }
    if (key == "always_taken_continuations") {
      return switch_value(key, values, &title_->always_taken_continuations);
    }
    return fail("unknown key '" + key + "'");
  }

 private:
  // Always returns false, so a handler can report and leave in one statement.
  bool fail(const std::string& message) {
    *error_ = source_ + ":" + std::to_string(number_) + ": " + message;
    return false;
  }

  bool number(const std::string& text, uint32_t* value) {
    const std::optional<uint32_t> parsed = tervalo::parse_base0_u32(text);
    if (!parsed) return fail("'" + text + "' is not a number");
    *value = *parsed;
    return true;
  }

  bool address(const std::string& text, uint32_t* value) {
    if (!number(text, value)) return false;
    // Instructions are four bytes long, so the low two bits must be zero: 0x08804002 leaves 2 and
    // is refused.
    if ((*value & 3) != 0) return fail("address " + hex(*value) + " is not word-aligned");
    return true;
  }

  bool number_value(const std::string& key, const std::vector<std::string>& values,
                    std::optional<uint32_t>* target) {
    if (values.size() != 1) return fail("'" + key + "' takes one number");
    // Parsed into a local first, so the optional stays unset when the text is bad.
    uint32_t value = 0;
    if (!number(values[0], &value)) return false;
    *target = value;
    return true;
  }

  bool switch_value(const std::string& key, const std::vector<std::string>& values,
                    std::optional<bool>* target) {
    if (values.size() != 1 || (values[0] != "yes" && values[0] != "no")) {
      return fail("'" + key + "' takes yes or no");
    }
    *target = values[0] == "yes";
    return true;
  }

  bool hook(const std::vector<std::string>& values) {
    if (values.size() != 2) return fail("'hook' takes a guest address and a function name");
    HookSite site;
    if (!address(values[0], &site.address)) return false;
    if (!valid_cpp_name(values[1])) return fail("'" + values[1] + "' is not a C++ function name");
    site.function = values[1];
    // Numbers are compared, not text, so two spellings of one address collide. Several sites may
    // share a function.
    for (const HookSite& other : title_->hooks) {
      if (other.address == site.address) return fail("hook site " + hex(site.address) + " is given twice");
    }
    title_->hooks.push_back(site);
    return true;
  }

  bool callback(const std::vector<std::string>& values) {
    if (values.size() < 2) return fail("'callback' takes a name and at least one resume point");
    CallbackEntry entry;
    entry.name = values[0];
    if (!valid_identifier(entry.name)) return fail("'" + entry.name + "' is not a valid callback name");
    // rfind with position 0 tests for a prefix only; the same text later in a name is allowed.
    if (entry.name.rfind("recomp_unit_", 0) == 0) {
      return fail("callback name '" + entry.name + "' is reserved for page units");
    }
    for (const CallbackEntry& other : title_->callbacks) {
      if (other.name == entry.name) return fail("callback '" + entry.name + "' is given twice");
    }
    for (size_t k = 1; k < values.size(); ++k) {
      uint32_t point = 0;
      if (!address(values[k], &point)) return false;
      // Being strict, this also refuses a point repeated within the callback.
      if (!entry.resume_points.empty() && point <= entry.resume_points.back()) {
        return fail("resume points of callback '" + entry.name + "' must ascend");
      }
      // Division gives the page number: 0x08A2E2E4 and 0x08A2E310 both give 0x4517, while
      // 0x08A30000 gives 0x4518. Comparing with the first point suffices, as each stored point has
      // passed this test.
      if (!entry.resume_points.empty() && point / kPage != entry.resume_points.front() / kPage) {
        return fail("resume points of callback '" + entry.name + "' must lie in one page");
      }
      // An address may belong to one callback only. The entry being built is not in this list yet.
      for (const CallbackEntry& other : title_->callbacks) {
        for (uint32_t taken : other.resume_points) {
          if (taken == point) return fail(hex(point) + " is an entry of callback '" + other.name + "' already");
        }
      }
      entry.resume_points.push_back(point);
    }
    // Stored only once every point has passed, so a failed line leaves no partial callback.
    title_->callbacks.push_back(std::move(entry));
    return true;
  }

  // A reference, so the caller's string must outlive the parser.
  const std::string& source_;
  TitleConfig* title_;
  std::string* error_;
  uint32_t number_ = 0;
  std::set<std::string> seen_;
};

}  // namespace

// Checks the piece before each "::" in turn. For "a::b" it tests "a", moves start to 3 and tests
// "b"; a single colon stays inside a piece and fails there.
bool valid_cpp_name(const std::string& name) {
  size_t start = 0;
  while (true) {
    const size_t end = name.find("::", start);
    if (!valid_identifier(name.substr(start, end == std::string::npos ? std::string::npos : end - start))) {
      return false;
    }
    if (end == std::string::npos) return true;
    start = end + 2;
  }
}

bool parse_title(const std::string& text, const std::string& source_name, TitleConfig* title,
                 std::string* error) {
  *title = TitleConfig{};
  Parser parser(source_name, title, error);
  std::istringstream in(text);
  std::string line;
  uint32_t number = 0;
  while (std::getline(in, line)) {
    if (!parser.line(++number, line)) return false;
  }
  return true;
}

bool read_title_file(const std::filesystem::path& path, TitleConfig* title, std::string* error) {
  const std::string name = path.filename().string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the title file '" + path.string() + "'";
    return false;
  }
  std::string text;
  char buffer[4096];
  // The last, short block makes read fail but still has a count. A 5000-byte file gives 4096, then
  // 904, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Tested per block, so an oversized file is abandoned early; exactly 1 MiB still passes.
    if (text.size() > kLargestFile) {
      *error = "the title file '" + path.string() + "' is larger than 1 MiB";
      return false;
    }
  }
  return parse_title(text, name, title, error);
}

}  // namespace unitgen
