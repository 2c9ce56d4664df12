// Build-time tool of the entry tests: writes a small extracted disc tree
// (PSP_GAME/SYSDIR/BOOT.BIN, PSP_GAME/PARAM.SFO, PSP_GAME/USRDIR/DATA.BIN)
// and a header with its identity, for the stand-in program of
// entry_fixture_program.cpp.
//
// BOOT.BIN is a relocatable PSP module (e_type 0xFFA0) with one loadable
// segment of 0x20 bytes (0x40 in memory) and one R_MIPS_32 relocation of the
// word at segment offset 0x10, which holds 0x10; loaded at 0x08804000 that
// word becomes 0x08804010.
//
// Usage: entry_fixture_writer <disc-dir> <header>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/sha256.h"

namespace {

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> boot_bin() {
  constexpr size_t kPhoff = 52, kSegment = 0x60, kReloc = 0x80, kShoff = 0x90;
  std::vector<uint8_t> elf(kShoff + 2 * 40, 0);
  elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F';
  elf[4] = 1, elf[5] = 1, elf[6] = 1;
  put16(elf, 16, 0xFFA0);  // e_type: relocatable PSP module
  put16(elf, 18, 8);       // e_machine: MIPS
  put32(elf, 20, 1);
  put32(elf, 24, 0);       // e_entry
  put32(elf, 28, kPhoff);
  put32(elf, 32, kShoff);
  put16(elf, 40, 52);
  put16(elf, 42, 32);
  put16(elf, 44, 1);
  put16(elf, 46, 40);
  put16(elf, 48, 2);
  put16(elf, 50, 0);
  // PT_LOAD: file 0x60..0x80 at address 0, 0x40 bytes in memory.
  const uint32_t ph[8] = {1, kSegment, 0, 0, 0x20, 0x40, 7, 16};
  for (int i = 0; i < 8; ++i) put32(elf, kPhoff + 4 * i, ph[i]);
  for (uint32_t i = 0; i < 8; ++i) put32(elf, kSegment + 4 * i, 0x4B560000 + i);  // markers
  put32(elf, kSegment + 0x10, 0x10);  // the relocated word
  // One R_MIPS_32 entry: offset 0x10 from segment 0, value base segment 0.
  put32(elf, kReloc, 0x10);
  put32(elf, kReloc + 4, 2);
  // Section 1: the relocation section.
  const uint32_t sh[10] = {0, 0x700000A0, 0, 0, kReloc, 8, 0, 0, 4, 8};
  for (int i = 0; i < 10; ++i) put32(elf, kShoff + 40 + 4 * i, sh[i]);
  return elf;
}

void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: entry_fixture_writer <disc-dir> <header>\n");
    return 2;
  }
  const std::filesystem::path disc = argv[1];
  const std::vector<uint8_t> boot = boot_bin();
  const std::string sfo_text = "PSF stand-in of the entry tests";
  const std::vector<uint8_t> sfo(sfo_text.begin(), sfo_text.end());
  write(disc / "PSP_GAME" / "SYSDIR" / "BOOT.BIN", boot);
  write(disc / "PSP_GAME" / "PARAM.SFO", sfo);
  write(disc / "PSP_GAME" / "USRDIR" / "DATA.BIN", {1, 2, 3, 4});

  std::ofstream header(argv[2], std::ios::trunc);
  header << "#pragma once\n// Written by entry_fixture_writer.\n#include <cstdint>\n"
         << "namespace entry_fixture {\n"
         << "inline constexpr uint64_t kBootSize = " << boot.size() << ";\n"
         << "inline constexpr const char* kBootSha256 = \"" << tervalo::sha256_hex(boot) << "\";\n"
         << "inline constexpr const char* kParamSfoSha256 = \"" << tervalo::sha256_hex(sfo) << "\";\n"
         << "}  // namespace entry_fixture\n";
  return header ? 0 : 1;
}
