// Writes the seeds of the texture fuzzers into two folders given as
// arguments: the tables' (a leading byte 0 names.tsv, 1 manifest.json,
// 2 alpha policy) and the images' (a leading byte 0 DDS, 1 TGA, 2 PNG), each
// small and valid, so the fuzzer starts from every branch.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/overrides/image_files.h"

namespace {

using image_files::Bytes;

void seed(const std::filesystem::path& folder, const std::string& name, uint8_t kind, const Bytes& body) {
  Bytes bytes = {kind};
  bytes.insert(bytes.end(), body.begin(), body.end());
  image_files::write_file(folder / name, bytes);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: texture_seed_writer TABLES_DIR IMAGES_DIR\n");
    return 2;
  }
  const std::filesystem::path tables = argv[1];
  const std::filesystem::path images = argv[2];
  seed(tables, "names", 0, text("# names\ntex-v1-aa\thud\t2\r\ntex-idx-bb\tui\\icon\t-1\nbad line\n"));
  seed(tables, "manifest", 1, text("// mod\n{\"hud~2\": \"UI\\\\hud.dds\", \"o\": {\"icon\": \"i.png\", \"n\": [1, {\"x\": \"y\"}]}}"));
  seed(tables, "policy", 2, text("{ \"alpha\" : \"original\" }\n"));

  Bytes pixels;
  for (uint32_t i = 0; i < 4 * 3; ++i) pixels.insert(pixels.end(), {uint8_t(i * 20), uint8_t(255 - i), 7, uint8_t(i * 9)});
  Bytes dxt1 = image_files::dxt1_block(0xF800);
  Bytes dxt5 = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
  dxt5.insert(dxt5.end(), dxt1.begin(), dxt1.end());
  seed(images, "dxt1", 0, image_files::dds(4, 4, "DXT1", dxt1));
  seed(images, "dxt5", 0, image_files::dds(4, 4, "DXT5", dxt5));
  seed(images, "tga_top", 1, image_files::tga(4, 3, pixels, true, false));
  seed(images, "tga_runs", 1, image_files::tga(4, 3, pixels, false, true));
  seed(images, "png_rgba", 2, image_files::png_rgba(4, 3, pixels));
  seed(images, "png_palette", 2, image_files::png(2, 1, 3, 8, {0, 1}, {255, 0, 0, 0, 0, 255}, {0x80}));
  seed(images, "png_grey16", 2, image_files::png(2, 1, 0, 16, {0x12, 0x34, 0xFF, 0xFF}));
  return 0;
}
