// Writes the seeds of the MSH fuzzer into the folder given as argument:
// writer-made files (the smallest one, a full segment, strips, a hierarchy,
// a material with images) each followed by option text, so the fuzzer
// starts from every branch.

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/overrides/msh_writer.h"

namespace {

using msh_writer::Bytes;

// The fuzzer splits its input by this prefix: a 4-byte length, that many bytes of MSH, then
// whatever is left as option text. The length must therefore count the MSH alone, without the
// prefix or the options.
void seed(const std::filesystem::path& folder, const std::string& name, const Bytes& msh, const std::string& options) {
  Bytes bytes = msh_writer::u32(static_cast<uint32_t>(msh.size()));
  bytes.insert(bytes.end(), msh.begin(), msh.end());
  bytes.insert(bytes.end(), options.begin(), options.end());
  msh_writer::write(folder / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: msh_seed_writer SEEDS_DIR\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  using msh_writer::leaf;
  using msh_writer::node;
  // Built from bare chunks instead of a File, so it can stop at one model that has a name and an
  // index but no segment.
  const msh_writer::Chunk minimal =
      node("HEDR", {node("MSH2", {node("MODL", {leaf("NAME", msh_writer::str("a")), leaf("MNDX", msh_writer::u32(1))})})});
  seed(folder, "minimal", msh_writer::encode(minimal), "-bump");

  msh_writer::File full = msh_writer::grid_file(6, "rock.tga");
  auto& segment = full.models[0].segments[0];
  segment.colors.assign(segment.positions.size(), 0xFF336699);
  full.models[0].tran = std::array<float, 10>{2, 2, 2, 0, 0, 0.7071068f, 0.7071068f, 0, 0, 5};
  full.models[0].envelope = {1};
  // The copy is taken after the colours, transform and envelope are set, so the child inherits all
  // three. The weights come later and stay on the child only.
  msh_writer::Model child = full.models[0];
  child.name = "child", child.parent = "root", child.index = 2;
  child.segments[0].weights.assign(child.segments[0].positions.size(), {{{0, 1.0f}, {0, 0}, {0, 0}, {0, 0}}});
  // Growing the vector may move the models, so the segment reference must not be used after this.
  full.models.push_back(child);
  seed(folder, "full", msh_writer::encode(full), "-bumpscale 2.5 -bumpmap");

  msh_writer::File strips = msh_writer::grid_file(1);
  // With the triangle list emptied, only the strips describe faces: indices 0, 1, 2 twice, the
  // first two with the top bit set.
  strips.models[0].segments[0].triangles.clear();
  strips.models[0].segments[0].strips = {0x8000, 0x8001, 2, 0x8000, 0x8001, 2};
  strips.models[0].segments[0].clrb = 0x80FFFFFF;
  seed(folder, "strips", msh_writer::encode(strips), "-bumpscale abc");

  msh_writer::File materials = msh_writer::grid_file(2, "d.tga");
  materials.materials[0].render_type = 28;
  materials.materials[0].images[1] = "n.tga";
  materials.materials[0].data = std::array<float, 13>{1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 1, 30};
  materials.animated = false;
  seed(folder, "materials", msh_writer::encode(materials), "");
  return 0;
}
