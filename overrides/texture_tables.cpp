/*
 * Fills two maps from table files and then answers, from those maps alone, which paths may hold
 * the replacement for one texture. Loading reads each file whole, parses it into the state's map
 * and refuses names that would leave the textures folder, so later lookups join the stored names
 * without testing them again. A lookup gives base paths, and a second step turns each base into
 * the file names to try; neither step touches the disk. The tables must be loaded before
 * candidates are asked for, since with empty maps only the path made from `v1` comes back.
 */
#include "overrides/texture_tables.h"

#include <fstream>
#include <mutex>
#include <regex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "runtime/host_case.h"

namespace kestrin::overrides {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTableFileLimit = uint64_t{64} << 20;

void report_outside(std::string_view name) {
  write_override_line("[overrides] texture name outside the textures folder ignored: " +
                      std::string(name));
}

// The whole text of a table file; nothing when it is missing, not a regular
// file or cannot be read, or (with a line) larger than 64 MiB.
std::optional<std::string> read_table_file(const fs::path& path) {
  // The error_code overload keeps status from throwing: a path that cannot be examined yields a
  // type that is not a regular file and ends here, as a folder does.
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 after a failure. The test has to come before the cast below, which would turn
  // -1 into a huge size and report the file as too large.
  if (size < 0) return std::nullopt;
  if (static_cast<uint64_t>(size) > kTableFileLimit) {
    write_override_line("[overrides] " + path.string() + " exceeds 64 MiB; ignored");
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(size), '\0');
  in.seekg(0);
  // A file that became shorter after it was measured fails this read and is dropped whole, so no
  // half-read table reaches a parser.
  if (!in.read(text.data(), size)) return std::nullopt;
  return text;
}

// strtoul in base 10, narrowed to 32 bits: leading white space, an optional
// sign ("-" negates modulo 2^32), digits up to the first other byte; no
// digits give 0 and an overflow 4294967295.
uint32_t parse_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // `value` is at most 4294967295 before each step, so the 64-bit sum cannot wrap. The sign is
    // not applied on this path: "-99999999999" gives 4294967295 too.
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

// A file name from the tables as a path below T: "\" is a separator too.
fs::path name_path(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return fs::path(text);
}

// Collects every (key, string value) pair of a JSON text, at any depth.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ManifestReader(std::unordered_map<std::string, std::string>& manifest)
      : manifest_(manifest) {}

  bool key(string_t& key) override {
    key_ = std::move(key);
    has_key_ = true;
    return true;
  }
  bool string(string_t& value) override {
    // A string without a pending key is an array element or the top-level value and is passed
    // over. In {"a": ["x", "y"], "b": "z"} the start of the array uses up "a", so only b -> z is
    // stored.
    if (has_key_) {
      if (texture_name_inside(value)) {
        manifest_[key_] = std::move(value);
      } else {
        report_outside(value);
      }
    }
    return other_value();
  }
  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t) override { return other_value(); }
  bool number_unsigned(number_unsigned_t) override { return other_value(); }
  bool number_float(number_float_t, const string_t&) override { return other_value(); }
  bool binary(binary_t&) override { return other_value(); }
  bool start_object(std::size_t) override { return other_value(); }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return other_value(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    write_override_line(std::string("[overrides] texture manifest: ") + error.what());
    return false;
  }

 private:
  // Every value consumes the key before it.
  bool other_value() {
    has_key_ = false;
    return true;
  }

  std::unordered_map<std::string, std::string>& manifest_;
  std::string key_;
  bool has_key_ = false;
};

}  // namespace

// Joining an absolute path with operator/ would discard the folder on its left, and ".." would
// climb out of it. Whole elements are compared, so "a..b" passes, while "a/../b" is refused even
// though it would end up inside.
bool texture_name_inside(std::string_view name) {
  const fs::path path = name_path(name);
  if (path.has_root_path()) return false;
  for (const fs::path& element : path) {
    if (element == "..") return false;
  }
  return true;
}

void parse_texture_names(std::string_view text,
                         std::unordered_map<std::string, TextureNameEntry>& names) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // back() needs a non-empty line, hence the test above; a line holding only "\r" becomes empty
    // here, hence the second test below.
    if (line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t first_tab = line.find('\t');
    if (first_tab == std::string_view::npos || first_tab + 1 >= line.size()) continue;
    const size_t second_tab = line.find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos) continue;
    const std::string_view name = line.substr(first_tab + 1, second_tab - first_tab - 1);
    if (!texture_name_inside(name)) {
      report_outside(name);
      continue;
    }
    // The line "ab12\twood\t3" stores {"wood", 3} under "ab12". Further columns do no harm,
    // because parse_number stops at the next tab. A refused name never gets here, so an earlier
    // entry for the same identity stays.
    names[std::string(line.substr(0, first_tab))] =
        TextureNameEntry{std::string(name), parse_number(line.substr(second_tab + 1))};
  }
  write_override_line("[overrides] texture names: " + std::to_string(names.size()) + " IDs");
}

void parse_texture_manifest(std::string_view text,
                            std::unordered_map<std::string, std::string>& manifest) {
  ManifestReader reader(manifest);
  // The returned bool is not needed: parse_error has already written the message, and the pairs
  // stored before it remain. Strict mode makes text after the top-level value an error too.
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/true);
  write_override_line("[overrides] texture manifest: " + std::to_string(manifest.size()) +
                      " entries");
}

// The maps are added to, not cleared, so a second load lays its entries over the first and the
// printed counts include those already there.
void load_texture_tables(TextureOverrideState& state) {
  if (const auto text = read_table_file(tervalo::match_host_case(state.textures, "names.tsv"))) {
    parse_texture_names(*text, state.names);
  }
  if (const auto text = read_table_file(tervalo::match_host_case(state.textures, "manifest.json"))) {
    parse_texture_manifest(*text, state.manifest);
  }
}

TextureCandidates texture_override_candidates(const TextureOverrideState& state,
                                              const std::string& v1, const std::string& idx,
                                              const std::string& rgb) {
  TextureCandidates candidates;
  candidates.paths.push_back(state.textures / v1);
  auto entry = state.names.find(v1);
  if (entry == state.names.end() && !idx.empty()) {
    entry = state.names.find(idx);
    // A failed lookup sets the flag back to false and leaves `entry` at end(), which is what lets
    // `rgb` have its turn.
    candidates.matched_by_secondary = entry != state.names.end();
  }
  if (entry == state.names.end() && !rgb.empty()) {
    entry = state.names.find(rgb);
    candidates.matched_by_secondary = entry != state.names.end();
  }
  if (entry == state.names.end()) return candidates;
  const TextureNameEntry& named = entry->second;
  // With the entry {"wood", 3} and a manifest that knows only "wood" -> "w/oak.dds", the result is
  // T/v1, T/wood~3, T/w/oak.dds, T/wood: the numbered key goes before the plain one, and a
  // manifest file before the key's own path.
  std::vector<std::string> keys;
  if (named.number > 1) keys.push_back(named.name + "~" + std::to_string(named.number));
  keys.push_back(named.name);
  for (const std::string& key : keys) {
    if (const auto file = state.manifest.find(key); file != state.manifest.end()) {
      candidates.paths.push_back(state.textures / name_path(file->second));
    }
    candidates.paths.push_back(state.textures / name_path(key));
  }
  return candidates;
}

std::string texture_path_extension(const fs::path& path) {
  const std::string element = path.filename().string();
  // Without this test, ".." would yield "." as its extension, since its last dot is not at the
  // first byte.
  if (element == "." || element == "..") return "";
  const size_t dot = element.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return element.substr(dot);
}

std::vector<fs::path> probe_texture_file(const fs::path& base, std::string_view suffix) {
  const std::string extension = texture_path_extension(base);
  if (!extension.empty() && suffix.empty()) return {base};
  std::string stem = base.string();
  // The extension is the tail of the path text, so cutting by length is enough. Base "T/wood.png"
  // with suffix "_a" gives T/wood_a.dds, T/wood_a.tga and T/wood_a.png; the old ".png" does not
  // limit the types tried.
  stem.resize(stem.size() - extension.size());
  stem += suffix;
  return {fs::path(stem + ".dds"), fs::path(stem + ".tga"), fs::path(stem + ".png")};
}

std::optional<bool> parse_alpha_policy(std::string_view text) {
  // Compiled once, on the first call; initialising a local static is thread-safe, and matching
  // only reads the pattern.
  static const std::regex pattern(
      R"re(^\s*\{\s*"alpha"\s*:\s*"(original|replacement)"\s*\}\s*$)re", std::regex::ECMAScript);
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, pattern)) return std::nullopt;
  return match[1].str() == "original";
}

}  // namespace kestrin::overrides
