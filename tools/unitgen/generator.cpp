// The order in which a program's files are produced.

#include "tools/unitgen/generator.h"

#include <cctype>
#include <cstdio>

#include "tools/unitgen/callback_writer.h"

namespace unitgen {
namespace {

// A C++ namespace name, nested ones ("a::b") allowed.
bool valid_namespace(const std::string& name) {
  if (name.empty()) return false;
  // True wherever a name part has yet to begin: a digit is refused there, and so is a colon or the
  // end of the text, since the part would be empty.
  bool start = true;
  for (size_t k = 0; k < name.size(); ++k) {
    // std::isalpha and std::isdigit are undefined for negative values, which a plain char can
    // hold.
    const unsigned char c = static_cast<unsigned char>(name[k]);
    if (c == ':') {
      // A colon counts only as the first of a pair after a non-empty part, so "::a", "a:b" and
      // "a:::b" are all refused.
      if (start || k + 1 >= name.size() || name[k + 1] != ':') return false;
      ++k;
      start = true;
      continue;
    }
    if (!(std::isalpha(c) || c == '_' || (!start && std::isdigit(c)))) return false;
    start = false;
  }
  // For "a::" the pair sets start again and the text ends there, so the result is false.
  return !start;
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Writes *error only on failure; the message gives the range with its last address included, hence
// range_end - 1.
bool inside(const GuestImage& image, uint32_t address, const char* what, std::string* error) {
  if (image.in_range(address)) return true;
  *error = std::string(what) + " " + hex(address) + " lies outside the translated range " +
           hex(image.range_start) + "-" + hex(image.range_end - 1);
  return false;
}

}  // namespace

// On false, *error says why. Hook sites and callback entries are checked before discovery runs; a
// failure at the page count comes after it, so result->plan is then already replaced while files
// and census keep their old contents.
bool generate(const GuestImage& image, const GeneratorOptions& options, Generation* result,
              std::string* error) {
  if (!valid_namespace(options.names.name_space)) {
    *error = "'" + options.names.name_space + "' is not a C++ namespace name";
    return false;
  }
  for (const HookSite& site : options.hooks) {
    if (!inside(image, site.address, "hook site", error)) return false;
  }
  for (const CallbackEntry& callback : options.callbacks) {
    for (uint32_t address : callback.resume_points) {
      if (!inside(image, address, "callback entry", error)) return false;
    }
  }
  // Working copies, because each hook site must reach both discovery and the writers. If an
  // address is listed twice, the later function wins in names.hooks.
  DiscoveryOptions discovery = options.discovery;
  OutputNames names = options.names;
  for (const HookSite& site : options.hooks) {
    discovery.hook_sites.push_back(site.address);
    names.hooks[site.address] = site.function;
  }
  result->plan = discover_resume_points(image, discovery);
  const ProgramPlan& plan = result->plan;
  const uint32_t pages = static_cast<uint32_t>(plan.units.size());
  // 0 means one source per page. With 5 pages and 8 sources, indices 5 to 7 get the unused-unit
  // text, so the build finds every file it expects.
  const uint32_t sources = options.unit_sources == 0 ? pages : options.unit_sources;
  if (pages > sources) {
    *error = "the translated range has " + std::to_string(pages) + " pages but the build expects " +
             std::to_string(sources) + " unit sources; raise the unit count of the build";
    return false;
  }
  // Both are added to below, so a reused result must start empty.
  result->files.clear();
  result->census.clear();
  for (uint32_t index = 0; index < sources; ++index) {
    const std::string name = "unit_" + unit_number(index) + ".cpp";
    const std::string text =
        index < pages ? write_unit_source(image, plan, plan.units[index], names, &result->census)
                      : write_unused_unit_source(index);
    result->files.push_back({name, text});
  }
  result->files.push_back({names.units_header, write_units_header(image, plan, names)});
  result->files.push_back({"program.h", write_program_header(image, plan, names, options.launcher)});
  result->files.push_back({"program.cpp", write_program_source(image, plan, names)});
  result->files.push_back({"import_thunks.cpp", write_thunks_source(image, names)});
  result->files.push_back({"callback_entries.cpp", write_callback_source(image, plan, options.callbacks,
                                                                         names, &result->census)});
  result->files.push_back({"unit_identity.cpp", write_identity_source(image, names, options.launcher)});
  ManifestFacts facts{image, plan, result->census, options.discovery.relocation_entries,
                      options.hooks, options.callbacks};
  // Comes last because it reports the census, which the unit and callback writers are handed
  // first.
  result->files.push_back({"manifest.txt", write_manifest(facts)});
  return true;
}

}  // namespace unitgen
