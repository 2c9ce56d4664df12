#pragma once

// The generator as a whole: from a loaded guest image to the text of every
// source file of the translated program. Deterministic: the same image and
// options always give the same files, in the same order.
//
//   decoder.h         instruction words to operations and trap reasons
//   resume_points.h   control-flow discovery: the resume points of every page
//   body_writer.h     unit bodies; lower_integer/memory/fpu/transfer.cpp
//   unit_writer.h     one unit's source, the declarations of all units
//   callback_writer.h the callback-entry units and their registration
//   program_writer.h  thunks, registration root, identity, manifest
//   guest_image.h     loading the executable with the runtime's loader
//   title_file.h      the per-title configuration file

#include <string>
#include <vector>

#include "tools/unitgen/guest_image.h"
#include "tools/unitgen/program_writer.h"
#include "tools/unitgen/resume_points.h"
#include "tools/unitgen/title_file.h"
#include "tools/unitgen/unit_writer.h"

namespace unitgen {

struct GeneratorOptions {
  OutputNames names{"translated_program", "units.h"};
  DiscoveryOptions discovery;
  LauncherInterface launcher;
  // From the title file: hook sites (made resume points, their hooks called
  // after the case label) and callback-entry units.
  std::vector<HookSite> hooks;
  std::vector<CallbackEntry> callbacks;
  // Number of unit sources the build expects (unit_0000.cpp onwards); 0 means
  // exactly one per page. Numbers beyond the range get a placeholder source.
  uint32_t unit_sources = 0;
};

struct GeneratedFile {
  std::string name;  // file name inside the output directory
  std::string text;
};

struct Generation {
  std::vector<GeneratedFile> files;
  ProgramPlan plan;
  TrapCensus census;
};

// Returns false with a whole sentence in *error when the options cannot be
// honoured (more pages than unit sources, a namespace that is no identifier,
// a hook site or callback entry outside the translated range).
bool generate(const GuestImage& image, const GeneratorOptions& options, Generation* result,
              std::string* error);

}  // namespace unitgen
