/*
 * Copies guest memory to files at chosen vblanks along two paths, a snapshot and a dump. The hub
 * steps keep their settings in function statics and pass them with the hub's counter to the
 * functions that test whether a file is due. Both paths share the due test and the file writer but
 * part on failure: the snapshot reports it and carries on, the dump throws.
 */
#include "diagnostics/ram_dumps.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host/vblank_hub.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/stderr_line.h"

namespace tervalo {
namespace {

// The vblank in decimal, zero-filled to at least six digits.
std::string six_digits(uint64_t vblank) {
  std::string digits = std::to_string(vblank);
  // 42 becomes "000042", so names sort in vblank order up to 999999; a longer number is left
  // whole.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return digits;
}

bool due(uint64_t first, uint64_t last, uint64_t interval, uint64_t vblank) {
  // The lower bound is tested first so that the unsigned subtraction cannot wrap. The interval
  // must not be 0, which both parsers ensure. With first 100, last 200 and interval 50, the
  // vblanks 100, 150 and 200 are due.
  return first <= vblank && vblank <= last && (vblank - first) % interval == 0;
}

// Writes the bytes; on failure returns false with the system's reason.
bool write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, bool* opened,
                 std::string* reason) {
  // Cleared so that an error left by an earlier call is not reported as this file's reason.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  *opened = static_cast<bool>(out);
  if (out) {
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes and sets the stream's fail state if that fails, so the
    // test below also catches a late write error. Left to the destructor, it would go unnoticed.
    out.close();
  }
  if (out) return true;
  *reason = errno != 0 ? std::strerror(errno) : "the file could not be written";
  return false;
}

}  // namespace

RamSnapshotSchedule parse_ram_snapshot_schedule() {
  RamSnapshotSchedule schedule;
  const std::optional<std::string> text = env_value("KESTRIN_RAM_SNAPSHOT_AT");
  if (!text) return schedule;
  // The order here is the order of the pieces in the text: "600:60:900" gives start 600, interval
  // 60 and last 900. "600" alone leaves last at 0, so no snapshot is taken.
  uint64_t* const fields[] = {&schedule.start, &schedule.interval, &schedule.last};
  std::stringstream pieces(*text);
  std::string piece;
  for (uint64_t* field : fields) {
    // Fields not reached keep their defaults. An empty piece in the middle, as in "600::900", is
    // still read and makes std::stoull throw.
    if (!std::getline(pieces, piece, ':')) break;
    *field = std::stoull(piece, nullptr, 10);
  }
  // The due test takes a remainder by the interval, so 0 must not get through.
  if (schedule.interval == 0) schedule.interval = 1;
  return schedule;
}

bool write_ram_snapshot_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  bool opened = false;
  std::string reason;
  if (write_bytes(path, bytes, &opened, &reason)) return true;
  std::ostringstream line;
  line << "[ram-snapshot] failed path=" << path.string() << " error=" << reason << '\n';
  flush_to_stderr(line);
  return false;
}

void take_due_ram_snapshot(const Runtime& runtime, const RamSnapshotSchedule& schedule,
                           uint64_t vblank) {
  // Last is tested on its own because a window of 0 to 0 would otherwise be due at vblank 0.
  if (schedule.last == 0 || !due(schedule.start, schedule.last, schedule.interval, vblank)) return;
  const std::filesystem::path directory = env_value("KESTRIN_RAM_SNAPSHOT_DIR").value_or(".");
  // The result is dropped on purpose of the rule that a failed snapshot does not stop the run. The
  // directory is not created here, so a missing one ends in the failure line.
  write_ram_snapshot_file(directory / ("ram_" + std::to_string(vblank) + ".bin"),
                          runtime.memory.ram());
}

void ram_snapshot_vblank(Runtime& runtime) {
  static const RamSnapshotSchedule schedule = parse_ram_snapshot_schedule();
  if (schedule.last == 0) return;
  take_due_ram_snapshot(runtime, schedule, vblank_hub_state().vblank_count);
}

RamDumpConfig read_ram_dump_config() {
  RamDumpConfig config;
  if (!env_nonempty("TERVALO_RAM_DUMP_DIR")) return config;
  config.enabled = true;
  config.directory = *env_value("TERVALO_RAM_DUMP_DIR");
  config.first_vblank = diag_env_u64("TERVALO_RAM_DUMP_START_VBLANK", 0);
  // With only a start of 300 the window is 300 to 300, which gives a single dump.
  config.last_vblank = diag_env_u64("TERVALO_RAM_DUMP_END_VBLANK", config.first_vblank);
  config.interval = diag_env_u64("TERVALO_RAM_DUMP_INTERVAL", 1);
  if (config.interval < 2) config.interval = 1;
  config.dump_edram = diag_env_u64("TERVALO_RAM_DUMP_VRAM", 0) != 0;
  return config;
}

void write_ram_dump_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  bool opened = false;
  std::string reason;
  if (write_bytes(path, bytes, &opened, &reason)) return;
  // The flag set right after opening tells a file that could not be created from one that failed
  // while being written.
  throw Error(std::string(opened ? "Unable to write" : "Unable to create") +
              " RAM diagnostic dump: " + path.string());
}

void write_due_ram_dump(const Runtime& runtime, const RamDumpConfig& config, uint64_t vblank) {
  if (!config.enabled || !due(config.first_vblank, config.last_vblank, config.interval, vblank)) {
    return;
  }
  std::filesystem::create_directories(config.directory);
  const std::string stem = "ram_vblank_" + six_digits(vblank);
  const std::filesystem::path ram_path = config.directory / (stem + ".bin");
  write_ram_dump_file(ram_path, runtime.memory.ram());
  if (config.dump_edram) {
    write_ram_dump_file(config.directory / (stem + ".vram.bin"), runtime.memory.edram());
  }
  // Reached once the files above are complete, since a failed write throws; the line therefore
  // vouches for the RAM file it names.
  std::ostringstream line;
  line << "[ram-dump] vblank=" << vblank << " path=" << ram_path.string()
       << " bytes=" << runtime.memory.ram().size() << '\n';
  flush_to_stderr(line);
}

void ram_dump_vblank(Runtime& runtime) {
  static const RamDumpConfig config = read_ram_dump_config();
  if (!config.enabled) return;
  write_due_ram_dump(runtime, config, vblank_hub_state().vblank_count);
}

}  // namespace tervalo
