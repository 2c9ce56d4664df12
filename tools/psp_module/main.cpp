// psp_module: turns a guest program linked at 0 with --emit-relocs into a
// relocatable PSP module (see module_converter.h).
//
//   psp_module <linked.elf> <module.prx>
//
// Exit status 0 on success; 1 with one "psp_module: ..." line on standard
// error otherwise, in which case no output file is left behind.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/psp_module/module_converter.h"

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Written beside the target and renamed over it, so a reader never sees a
// half-written module.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::path partial = path;
  partial += ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: psp_module <linked.elf> <module.prx>\n";
    return 1;
  }
  const std::filesystem::path input = argv[1];
  const std::filesystem::path output = argv[2];
  try {
    std::filesystem::remove(output);
    const psp_module::ConvertedModule module =
        psp_module::convert_to_psp_module(read_file(input), input.filename().string());
    write_file(output, module.bytes);
  } catch (const std::exception& error) {
    std::cerr << "psp_module: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
