/*
 * Answers guest requests to load, start, stop and unload one known module and to query movie
 * headers, using host state held in one MediaState. A load checks the file and records a uid as
 * not started, and start and stop only flip that flag. Once some module is started, set_psmf
 * parses a header, fills a guest object of eight words and keeps the summary under the header's
 * address. A stream query follows the address stored in that object back to the summary. Unloading
 * clears the summaries, so movies must then be set again.
 */
#include "media/psmf_services.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "hle/platform_services.h"
#include "io/psp_paths.h"
#include "runtime/sha256.h"

namespace kestrin {

namespace {

using tervalo::AllegrexContext;
using tervalo::Runtime;

// These codes have the top bit set, so a guest reading v0 as signed sees a negative value, while
// uids count up from 4096.
constexpr uint32_t kErrorFileNotFound = 0x80010002;
constexpr uint32_t kErrorBadPointer = 0x800200D3;
constexpr uint32_t kErrorUnknownModule = 0x8002012E;
constexpr uint32_t kErrorModuleStarted = 0x8002013B;
constexpr uint32_t kErrorRefusedModule = 0x80020148;
constexpr uint32_t kErrorInvalidPsmf = 0x80615001;
constexpr uint32_t kPsmfHeaderBytes = 2048;
// The last of 119 entries ends at 130 + 16 * 119 = 2034, inside the 2048-byte header; a 120th
// would end at 2050.
constexpr uint32_t kMaxStreamEntries = 119;

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

uint32_t arg(const AllegrexContext& c, int reg) { return c.gpr[reg]; }
void result(AllegrexContext& c, uint32_t value) { c.gpr[tervalo::kV0] = value; }

// Builds the value from the most significant byte down, whatever the host's byte order: bytes 00
// 00 08 00 give 2048.
uint32_t read_guest_u32_be(Runtime& runtime, uint32_t address) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) value = value << 8 | runtime.memory.read_byte_checked(address + i);
  return value;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The file name as the guest spelled it: the comparison with "PSMF.PRX" is
// case-sensitive, as on a host whose file system keeps the guest's spelling.
std::string guest_file_name(const std::string& psp_path) {
  // The colon also counts as a separator, so "disc0:PSMF.PRX" yields "PSMF.PRX". A path ending in
  // a separator yields an empty name, which load_module cannot match.
  const size_t cut = psp_path.find_last_of("/\\:");
  return cut == std::string::npos ? psp_path : psp_path.substr(cut + 1);
}

void load_module(MediaState& state, Runtime& runtime, AllegrexContext& c) {
  const std::string guest_path = runtime.memory.read_c_string(arg(c, tervalo::kA0), 1024);
  const std::filesystem::path host_path = tervalo::resolve_psp_path(runtime, guest_path);
  print_line("[module] requested path=" + guest_path + " native=" + quoted(host_path.string()));
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(host_path, error);
  // A missing file can set the error code too, so only other failures throw. A missing path or a
  // directory falls through to the file-not-found code.
  if (error && status.type() != std::filesystem::file_type::not_found) {
    throw std::filesystem::filesystem_error("status", host_path, error);
  }
  if (!std::filesystem::is_regular_file(status)) return result(c, kErrorFileNotFound);
  bool accepted = false;
  if (guest_file_name(guest_path) == "PSMF.PRX" &&
      state.identity.sha256.size() == 64) {
    const uint64_t size = std::filesystem::file_size(host_path);  // throws "file_size"
    // The size is compared first, so a file of another length is refused without being hashed.
    accepted = size == state.identity.size &&
               tervalo::sha256_file_hex(host_path) == state.identity.sha256;
  }
  if (!accepted) {
    runtime.stop("Unsupported or mismatched guest module: " + guest_path);
    return result(c, kErrorRefusedModule);
  }
  // Loading the same file twice gives two uids, 4096 and then 4097; unloading does not hand a uid
  // back for reuse.
  const uint32_t uid = state.next_module_uid++;
  state.modules[uid] = false;
  print_line("[module] identified PSMF.PRX: host header API implementation; guest PRX not executed; uid=" +
             std::to_string(uid));
  result(c, uid);
}

// Serves both handlers. Start returns the uid and stop returns 0, and repeating either one on the
// same module succeeds again.
void start_or_stop_module(MediaState& state, bool start, Runtime& runtime, AllegrexContext& c) {
  const uint32_t uid = arg(c, tervalo::kA0);
  const uint32_t argument_size = arg(c, tervalo::kA1);
  const uint32_t argument = arg(c, tervalo::kA2);
  const uint32_t status_out = arg(c, tervalo::kA3);
  const auto module = state.modules.find(uid);
  if (module == state.modules.end()) return result(c, kErrorUnknownModule);
  // Both pointers are checked before the flag changes, so a failed call leaves the module as it
  // was. A zero status pointer or argument size means that item is absent. The argument block is
  // checked but not read, since no guest entry point runs.
  if ((status_out != 0 && !runtime.memory.is_mapped(status_out, 4)) ||
      (argument_size != 0 && !runtime.memory.is_mapped(argument, argument_size))) {
    return result(c, kErrorBadPointer);
  }
  module->second = start;
  if (status_out != 0) runtime.memory.write32(status_out, 0);
  result(c, start ? uid : 0);
}

void unload_module(MediaState& state, Runtime&, AllegrexContext& c) {
  const auto module = state.modules.find(arg(c, tervalo::kA0));
  if (module == state.modules.end()) return result(c, kErrorUnknownModule);
  // A started module must be stopped before it can be unloaded.
  if (module->second) return result(c, kErrorModuleStarted);
  state.modules.erase(module);
  // Summaries are not tied to a uid, so unloading any module drops them all. Guest objects keep
  // their words, but a stream query on them gets kErrorInvalidPsmf until set_psmf runs again.
  state.psmf_streams.clear();
  result(c, 0);
}

void set_psmf(MediaState& state, Runtime& runtime, AllegrexContext& c) {
  const uint32_t object = arg(c, tervalo::kA0);
  const uint32_t header = arg(c, tervalo::kA1);
  if (!runtime.memory.is_mapped(object, 32) || !runtime.memory.is_mapped(header, kPsmfHeaderBytes)) {
    return result(c, kErrorBadPointer);
  }
  bool any_started = false;
  for (const auto& [uid, started] : state.modules) any_started = any_started || started;
  if (!any_started) return result(c, kErrorUnknownModule);
  PsmfStreamInfo info;
  // The parser's different failures become one guest code here, and only the log keeps the reason.
  // The object is written after parsing succeeds, so a bad header leaves it untouched.
  try {
    info = parse_guest_psmf_header(runtime, header);
  } catch (const tervalo::Error& error) {
    print_line(std::string("[psmf] ") + error.what());
    return result(c, kErrorInvalidPsmf);
  }
  // The third word, at object + 8, is the key number_of_specific_streams uses to find the summary,
  // so its position must not move.
  const uint32_t words[8] = {info.version_code, 2048, header, info.stream_size, info.stream_offset, 0, 0, 0};
  for (uint32_t i = 0; i < 8; ++i) runtime.memory.write32(object + 4 * i, words[i]);
  // Setting the same header address again replaces the old summary. Later guest writes to the
  // header do not change the stored counts.
  state.psmf_streams[header] = info;
  char address[16];
  std::snprintf(address, sizeof address, "%x", header);
  print_line(std::string("[psmf] header=0x") + address + " AVC=" + std::to_string(info.video_streams) +
             " ATRAC=" + std::to_string(info.atrac_streams) + " PCM=" + std::to_string(info.pcm_streams));
  result(c, 0);
}

void number_of_specific_streams(MediaState& state, Runtime& runtime, AllegrexContext& c) {
  const uint32_t object = arg(c, tervalo::kA0);
  if (!runtime.memory.is_mapped(object, 32)) return result(c, kErrorBadPointer);
  // The lookup goes by header address, not object address, so a copy of the object elsewhere in
  // guest memory works as well.
  const auto info = state.psmf_streams.find(runtime.memory.read32(object + 8));
  if (info == state.psmf_streams.end()) return result(c, kErrorInvalidPsmf);
  switch (arg(c, tervalo::kA1)) {
    case 0: return result(c, info->second.video_streams);
    case 1: return result(c, info->second.atrac_streams);
    case 2: return result(c, info->second.pcm_streams);
    // Kind 15 asks for both audio kinds together: two ATRAC and one PCM stream give 3. An unlisted
    // kind gives 0 rather than an error.
    case 15: return result(c, info->second.atrac_streams + info->second.pcm_streams);
    default: return result(c, 0);
  }
}

}  // namespace

PsmfStreamInfo parse_guest_psmf_header(Runtime& runtime, uint32_t address) {
  // This one check covers the reads below: with 119 entries the furthest byte read is at offset
  // 130 + 16 * 118 + 1 = 2019.
  if (!runtime.memory.is_mapped(address, kPsmfHeaderBytes)) {
    throw tervalo::Error("PSMF header crosses guest memory boundary");
  }
  uint8_t magic[8];
  runtime.memory.copy_out(address, magic);
  if (std::memcmp(magic, "PSMF", 4) != 0) throw tervalo::Error("Invalid PSMF magic");
  PsmfStreamInfo info;
  info.header_address = address;
  static constexpr struct {
    const char* text;
    uint32_t code;
  } kVersions[] = {{"0012", 15}, {"0013", 31}, {"0014", 47}, {"0015", 63}};
  for (const auto& version : kVersions) {
    if (std::memcmp(magic + 4, version.text, 4) == 0) info.version_code = version.code;
  }
  // Zero can stand for "no match" because no entry in kVersions has code 0.
  if (info.version_code == 0) throw tervalo::Error("Unsupported PSMF version");
  info.stream_offset = read_guest_u32_be(runtime, address + 8);
  info.stream_size = read_guest_u32_be(runtime, address + 12);
  // The count is big-endian too: bytes 00 03 mean three entries.
  info.entries = uint32_t{runtime.memory.read8(address + 128)} * 256 + runtime.memory.read8(address + 129);
  // Streams must begin after the header and on a 2048-byte boundary: 4096 passes, 3000 does not.
  // Bounding the count here keeps the loop inside the header.
  if (info.stream_offset < 2048 || info.stream_offset % 2048 != 0 || info.entries > kMaxStreamEntries) {
    throw tervalo::Error("Invalid PSMF stream directory");
  }
  for (uint32_t i = 0; i < info.entries; ++i) {
    const uint32_t entry = address + 130 + 16 * i;
    const uint8_t id = runtime.memory.read8(entry);
    const uint8_t private_id = runtime.memory.read8(entry + 1);
    // Ids 0xE0 to 0xEF are video. For id 0xBD the second byte decides: 0x00 to 0x0F is ATRAC, 0x10
    // to 0x1F is PCM. The order matters, because the PCM test relies on the ATRAC test having
    // taken the lower values. One other entry rejects the whole header.
    if ((id & 0xF0) == 0xE0) {
      ++info.video_streams;
    } else if (id == 0xBD && private_id < 0x10) {
      ++info.atrac_streams;
    } else if (id == 0xBD && private_id < 0x20) {
      ++info.pcm_streams;
    } else {
      throw tervalo::Error("Unsupported PSMF stream descriptor");
    }
  }
  return info;
}

std::shared_ptr<MediaState> install_psmf_services(Runtime& runtime, const PsmfModuleIdentity& identity) {
  // The lambdas below capture this pointer by value, so the state outlives this call even if the
  // caller drops the returned pointer.
  auto state = std::make_shared<MediaState>();
  state->identity = identity;
  struct Row {
    const char* module;
    uint32_t nid;
    const char* name;
    tervalo::HleHandler handler;
  };
  const Row rows[] = {
      {"ModuleMgrForUser", 0x977DE386, "sceKernelLoadModule",
       [state](Runtime& r, AllegrexContext& c) { load_module(*state, r, c); }},
      {"ModuleMgrForUser", 0xB7F46618, "sceKernelLoadModuleByID",
       [](Runtime& r, AllegrexContext& c) {
         // Needs no state and does not look at the descriptor: the call is refused whatever it
         // names.
         r.stop("Module-by-descriptor is not implemented; refusing a fictitious module load");
         result(c, kErrorRefusedModule);
       }},
      {"ModuleMgrForUser", 0x50F0C1EC, "sceKernelStartModule",
       [state](Runtime& r, AllegrexContext& c) { start_or_stop_module(*state, true, r, c); }},
      {"ModuleMgrForUser", 0xD1FF982A, "sceKernelStopModule",
       [state](Runtime& r, AllegrexContext& c) { start_or_stop_module(*state, false, r, c); }},
      {"ModuleMgrForUser", 0x2E0911AA, "sceKernelUnloadModule",
       [state](Runtime& r, AllegrexContext& c) { unload_module(*state, r, c); }},
      {"scePsmf", 0xC22C8327, "scePsmfSetPsmf",
       [state](Runtime& r, AllegrexContext& c) { set_psmf(*state, r, c); }},
      {"scePsmf", 0x68D42328, "scePsmfGetNumberOfSpecificStreams",
       [state](Runtime& r, AllegrexContext& c) { number_of_specific_streams(*state, r, c); }},
  };
  for (const Row& row : rows) register_named_hle(runtime, row.module, row.nid, row.name, row.handler);
  return state;
}

}  // namespace kestrin
