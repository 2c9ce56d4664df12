/*
 * Writes the current settings into an existing ini file while keeping the lines it does not own. A
 * save reads the file into lines, collects the values from the guest slots and the bridge, merges
 * them section by section, and replaces the file through a temporary one. Each stage reports
 * failure through a bool and an error text, and a failed read stops the save before anything is
 * written.
 */
#include "host/title/pc_settings_ini.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/title/pc_settings.h"
#include "platform/platform.h"

namespace kestrin {
namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, independent of the locale; other bytes pass through, so names with
// accented letters match only when spelled alike.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Without leading and trailing blanks and tabs.
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool blank(const std::string& line) { return trim(line).empty(); }

// A section header's name (between the brackets, untrimmed), or false.
bool header_name(const std::string& line, std::string* name) {
  const std::string t = trim(line);
  // A header followed by a comment, such as "[Mouse] ; note", does not end in ']' and is treated
  // as an ordinary line. "[ Mouse ]" is a header, but its name keeps the blanks and so differs
  // from "Mouse".
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  *name = t.substr(1, t.size() - 2);
  return true;
}

// The body of `section`: from the line after its last header to the next
// header, or appended at the end when there is none.
void find_body(std::vector<std::string>& lines, const std::string& section, size_t* begin,
               size_t* end) {
  // `begin` and `end` are line indices, with `end` one past the body. For the lines [Mouse], a,
  // [Graphics], b, [mouse], c the section Mouse gives 5 and 6: the later header overrides the
  // earlier one, and case does not matter.
  const std::string wanted = lower(section);
  bool found = false;
  bool open = false;
  std::string name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!header_name(lines[i], &name)) continue;
    if (lower(name) == wanted) {
      *begin = i + 1;
      *end = lines.size();
      found = open = true;
    } else if (open) {
      *end = i;
      open = false;
    }
  }
  if (found) return;
  // A blank line separates the new section from text before it. Three lines ending in a non-blank
  // one become five, and the empty body starts and ends at 5.
  if (!lines.empty() && !blank(lines.back())) lines.emplace_back();
  lines.push_back("[" + section + "]");
  *begin = *end = lines.size();
}

void put_key(std::vector<std::string>& lines, size_t begin, size_t* end, const IniSetting& s) {
  // Replaces the first line in the body that has this key, or inserts a new one. Further lines
  // with the same key stay as they are.
  const std::string wanted = lower(s.key);
  for (size_t i = begin; i < *end; ++i) {
    std::string& line = lines[i];
    const size_t equals = line.find('=');
    // The text before '=' must be the key alone, so a commented-out "; Bloom=true" has the key ";
    // Bloom" and is left untouched.
    if (equals == std::string::npos || lower(trim(line.substr(0, equals))) != wanted) continue;
    std::string replaced = s.key + "=" + s.value;
    // The old trailing comment is carried over: "bloom = false ; slow" becomes "Bloom=true  ;
    // slow". The key takes the spelling of the setting, and blanks around '=' are dropped.
    const size_t comment = line.find_first_of(";#", equals);
    if (comment != std::string::npos) replaced += "  " + line.substr(comment);
    line = replaced;
    return;
  }
  size_t at = begin;
  for (size_t i = begin; i < *end; ++i) {
    if (!blank(lines[i])) at = i + 1;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), s.key + "=" + s.value);
  // The body has grown by one line; without this the next key of the same section would miss the
  // body's last line.
  ++*end;
}

std::string system_reason(int error) { return std::generic_category().message(error); }

}  // namespace

std::string format_ini_bool(bool value) { return value ? "true" : "false"; }

std::string format_ini_float(float value) {
  char text[32];
  // Four significant digits without trailing zeros: 0.35 stays "0.35" and 1.23456 becomes "1.235".
  std::snprintf(text, sizeof text, "%.4g", static_cast<double>(value));
  return text;
}

// Entries of one section must stay next to each other, because merge_ini_lines handles them as
// runs. Float values come from `applied`, so the file receives the clamped number in force and not
// the raw slot.
std::vector<IniSetting> pc_settings_ini_values(const tervalo::Runtime& runtime) {
  const PcSettingsBridge& bridge = pc_settings_bridge();
  const auto b = [&](int slot) { return format_ini_bool(pc_setting_bool(runtime, slot)); };
  const auto f = [&](int slot) { return format_ini_float(bridge.applied[slot]); };
  const int32_t size = static_cast<int32_t>(pc_setting_u32(runtime, kSlotResolution));
  // If the start text was "1234x700", the slot began at 0 and that text is written back; once the
  // slot moves to 1 the file gets "1366x768".
  const std::string window_size =
      !bridge.unmatched_size.empty() && size == 0 ? bridge.unmatched_size : resolution_label(size);
  // The cap is written as a whole number, so 59.94 is saved as 60.
  const long cap = std::lround(bridge.applied[kSlotFrameRateCap]);
  return {
      {"Graphics", "WindowSize", window_size},
      {"Graphics", "Fullscreen", b(kSlotFullscreen)},
      {"Graphics", "FrameRateCap", std::to_string(cap)},
      {"Graphics", "PerPixelLighting", b(kSlotPerPixelLighting)},
      {"Graphics", "Shadows", b(kSlotShadows)},
      {"Graphics", "Bloom", b(kSlotBloom)},
      {"Graphics", "SmoothFog", b(kSlotSmoothFog)},
      {"Controller", "Scheme",
       pc_setting_u32(runtime, kSlotControlScheme) != 0 ? "legacy" : "modern"},
      {"Controller", "LookSensitivityX", f(kSlotLookX)},
      {"Controller", "LookSensitivityY", f(kSlotLookY)},
      {"Controller", "InvertY", b(kSlotInvertY)},
      {"Controller", "LeftDeadzone", f(kSlotLeftDeadzone)},
      {"Controller", "RightDeadzone", f(kSlotRightDeadzone)},
      {"Controller", "ViewCentering", b(kSlotViewCentering)},
      {"Controller", "SprintToggle",
       format_ini_bool(pc_setting_u32(runtime, kSlotSprintToggle) != 0)},
      {"Mouse", "Sensitivity", f(kSlotMouseSensitivity)},
      {"Mouse", "InvertY", b(kSlotMouseInvertY)},
  };
}

std::vector<std::string> merge_ini_lines(std::vector<std::string> lines,
                                         const std::vector<IniSetting>& values) {
  size_t i = 0;
  // Each pass of the outer loop takes one run of equal section names and finds its body once.
  // put_key moves `end` as it inserts, which keeps the range right for the rest of the run.
  while (i < values.size()) {
    const std::string& section = values[i].section;
    size_t begin = 0;
    size_t end = 0;
    find_body(lines, section, &begin, &end);
    for (; i < values.size() && values[i].section == section; ++i) {
      put_key(lines, begin, &end, values[i]);
    }
  }
  return lines;
}

bool read_ini_lines(const fs::path& path, std::vector<std::string>* lines, std::string* err) {
  lines->clear();
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) {
    // A file that does not exist counts as empty, so the first save creates it.
    if (errno == ENOENT) return true;
    *err = system_reason(errno);
    return false;
  }
  std::string text;
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  // fread returns 0 both at the end and on an error, so only ferror tells them apart. errno is
  // copied before fclose can overwrite it.
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    *err = system_reason(error);
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    std::string line = text.substr(start, stop - start);
    // Dropping the carriage return lets header_name see ']' as the last character. The file is
    // written back with plain line feeds. A line feed at the very end adds no empty line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    start = stop + 1;
  }
  return true;
}

bool write_ini_lines(const fs::path& path, const std::vector<std::string>& lines,
                     std::string* err) {
  std::error_code ec;
  // Checked up front because a rename can replace a file that lacks write permission. A missing
  // file is not a regular file and passes.
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_regular_file(status) &&
      (status.permissions() & (fs::perms::owner_write | fs::perms::group_write |
                               fs::perms::others_write)) == fs::perms::none) {
    *err = "the file is read-only";
    return false;
  }
  // The temporary file sits beside the target, so the rename stays within one directory. Until
  // that rename the old file is untouched, whatever fails before it.
  fs::path temporary = path;
  temporary += ".tmp";
  std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
  if (file == nullptr) {
    *err = system_reason(errno);
    return false;
  }
  bool ok = true;
  for (const std::string& line : lines) {
    ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size() &&
         std::fputc('\n', file) != EOF;
  }
  int error = ok ? 0 : errno;
  // Buffered data may reach the disk only at the close, so a full disk can first show here. An
  // earlier write error keeps its own reason.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) *err = system_reason(error);
  // The contents are synced before the rename, so that the final name does not come to refer to
  // data not yet stored.
  if (ok) ok = platform::sync_file(temporary, err);
  if (ok) {
    fs::rename(temporary, path, ec);
    if (ec) {
      ok = false;
      *err = ec.message();
    }
  }
  if (!ok) {
    fs::remove(temporary, ec);
    return false;
  }
  // The new file is already in place, so a failed directory sync does not turn the save into an
  // error. A bare file name has no parent path, and "." stands in for it.
  std::string ignored;
  platform::sync_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                           &ignored);
  return true;
}

void pc_settings_save_ini(const tervalo::Runtime& runtime) {
  const fs::path& path = pc_settings_ini_path();
  if (path.empty()) return;
  std::vector<std::string> lines;
  std::string err;
  // The order of the && matters: if the file exists but can't be read, it is not overwritten with
  // the settings alone. After a failure the poll does not retry until a slot changes again.
  if (read_ini_lines(path, &lines, &err) &&
      write_ini_lines(path, merge_ini_lines(std::move(lines), pc_settings_ini_values(runtime)),
                      &err)) {
    pc_settings_log("saved " + path.string());
    return;
  }
  pc_settings_log("could not save " + path.string() + ": " + err);
}

}  // namespace kestrin
