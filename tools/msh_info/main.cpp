// Prints an MSH model file's models, segments, stream counts and flags, or
// its error message and exit code 1.
//   msh_info FILE

#include <cstdio>
#include <string>

#include "overrides/msh_file.h"

// A wrong command line ends with exit code 2 and a usage line on standard error, so a script can
// tell it from a file that could not be read, which gives 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: msh_info FILE\n");
    return 2;
  }
  kestrin::overrides::MshFile file;
  std::string error;
  // The message goes to standard output, where the listing would otherwise appear, and nothing
  // else is printed in that case.
  if (!kestrin::overrides::read_msh_file(argv[1], &file, &error)) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  std::printf("materials=%zu models=%zu animated=%d cloth=%d shadow=%d\n", file.materials.size(),
              file.models.size(), file.animated, file.cloth, file.shadow);
  for (const auto& model : file.models) {
    std::printf("model %s index=%u parent=%s type=%u flags=%u segments=%zu envelope=%zu\n", model.name.c_str(),
                model.index, model.parent.c_str(), model.type, model.flags, model.segments.size(),
                model.envelope.size());
    // Segments are numbered by position, starting again at 0 for each model. An empty stream
    // prints as 0.
    for (size_t i = 0; i < model.segments.size(); ++i) {
      const auto& s = model.segments[i];
      std::printf("  segment %zu material=%u positions=%zu normals=%zu uvs=%zu colors=%zu weights=%zu triangles=%zu\n",
                  i, s.material, s.positions.size(), s.normals.size(), s.uvs.size(), s.colors.size(),
                  s.weights.size(), s.triangles.size());
    }
  }
  return 0;
}
