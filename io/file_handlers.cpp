/*
 * Serves the guest's file, directory and device calls: arguments come from the emulated registers,
 * and results go back in v0, or in v0 and v1 for the 64-bit seek. Opening a path puts a descriptor
 * into one of three tables, for host files, ranges of the virtual disc or empty raw ranges, and
 * read and close look the number up there. Directory listings have a table and calls of their own.
 * Listing a directory registers its files in the sector map, which lets a later raw-sector open
 * find them by sector number.
 */
#include "io/file_handlers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "hle/dispatch_hooks.h"
#include "hle/module_manager.h"
#include "hle/scheduler.h"
#include "io/file_overrides.h"
#include "io/io_table.h"
#include "io/psp_paths.h"
#include "platform/platform.h"
#include "runtime/environment.h"
#include "runtime/error.h"
#include "runtime/host_case.h"

namespace tervalo {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPathMaximum = 256;
constexpr uint32_t kDeviceMaximum = 128;
constexpr uint32_t kStatSize = 88;
constexpr uint32_t kDirEntrySize = 352;
// A directory entry begins with a stat record, so the name starts where kStatSize ends.
constexpr uint32_t kDirEntryName = 88;
constexpr uint32_t kDirEntryNameSize = 256;

void put(const std::string& line) { std::fputs(line.c_str(), stderr); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string hex_upper(uint32_t value) {
  std::ostringstream out;
  out << std::hex << std::uppercase << value;
  return out.str();
}

int32_t descriptor_of(const AllegrexContext& context) {
  return static_cast<int32_t>(context.gpr[kA0]);
}

void set_result(AllegrexContext& context, uint32_t value) { context.gpr[kV0] = value; }

// v0/v1 for sceIoLseek: a position, or an error sign-extended.
void set_result64(AllegrexContext& context, uint64_t value) {
  context.gpr[kV0] = static_cast<uint32_t>(value);
  context.gpr[kV1] = static_cast<uint32_t>(value >> 32);
}
// All ones in v1 make the pair negative as a signed 64-bit value, which no position can be, since
// sceIoLseek caps its targets at the largest int64_t.
void set_error64(AllegrexContext& context, uint32_t code) {
  context.gpr[kV0] = code;
  context.gpr[kV1] = 0xFFFFFFFF;
}

// The resolved host path, or none after writing "[io] rejected path" once per
// distinct path: a path that would leave the disc root fails like a missing
// file and the run goes on.
std::optional<fs::path> resolve_or_reject(const Runtime& runtime, const std::string& psp) {
  try {
    return resolve_psp_path(runtime, psp);
  } catch (const Error&) {
    if (io_reported().rejected_paths.insert(psp).second) put("[io] rejected path " + quoted(psp) + "\n");
    return std::nullopt;
  }
}

void note_file_open(Runtime& runtime, AllegrexContext& context, const std::string& path) {
  if (const auto note = io_links().note_file_open) note(runtime, context, path);
}

// Adds the host time since `start` to the frame's I/O time.
void account_read_time(std::chrono::steady_clock::time_point start) {
  const auto add = io_links().add_io_ns;
  if (add == nullptr) return;
  add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// Only logs; the caller sets the result. The first diagnostic reports each guest path once, the
// second reports each failure. A path is remembered as reported only while TERVALO_IO_DIAG exists,
// because the test short-circuits.
void open_failed(const std::string& psp, const fs::path& path, uint32_t flags) {
  if (env_exists("TERVALO_IO_DIAG") && io_reported().failed_opens.insert(psp).second) {
    put("[io] sceIoOpen failed psp=" + quoted(psp) + " native=" + quoted(path.string()) +
        " flags=" + format_hex32(flags) + "\n");
  }
  if (env_exists("TERVALO_FILE_OBJECT_DIAG")) {
    put("[fileobj-hle] open-fail path=" + quoted(psp) + " native=" + quoted(path.string()) +
        " flags=" + format_hex32(flags) + "\n");
  }
}

// Only a regular file opens: a directory is no file to read, and a FIFO or
// device would block the run or never end.
std::unique_ptr<OpenFile> open_read_only(const fs::path& path) {
  auto file = std::make_unique<OpenFile>();
  std::string ignored;
  // The reason for a failure is dropped: callers see just the null pointer and choose the guest's
  // error code themselves.
  if (!kestrin::platform::open_regular_file(path, file->stream, &ignored)) return nullptr;
  file->host_path = path;
  return file;
}

// origin + offset when it lies in [0, limit], computed without overflow.
std::optional<uint64_t> seek_target(uint64_t origin, int64_t offset, uint64_t limit) {
  if (offset < 0) {
    // The smallest int64_t has no positive counterpart, so negating it would overflow; its
    // magnitude, 2^63, is written out instead.
    const uint64_t back = offset == std::numeric_limits<int64_t>::min()
                              ? uint64_t{1} << 63
                              : static_cast<uint64_t>(-offset);
    // From origin 100, offset -100 gives 0 and -101 gives none, where an unsigned subtraction
    // would wrap to a huge position.
    if (back > origin) return std::nullopt;
    return origin - back;
  }
  const auto forward = static_cast<uint64_t>(offset);
  // Comparing `forward` with `limit` first keeps `limit - forward` from wrapping. With limit 100
  // and origin 90, offset 10 is accepted and 11 is refused.
  if (forward > limit || origin > limit - forward) return std::nullopt;
  return origin + forward;
}

std::optional<uint64_t> range_seek(const VirtualUmdRange& range, int64_t offset, uint32_t whence,
                                   uint64_t limit) {
  uint64_t origin;
  switch (whence) {
    case 0:
      origin = 0;
      break;
    case 1:
      origin = range.position;
      break;
    case 2:
      origin = range.size;
      break;
    default:
      return std::nullopt;
  }
  // The range's size caps a forward seek, so the position can reach the end but not pass it;
  // read_disc_bytes then delivers 0 bytes. For a 4096-byte range, whence 2 with offset -2048 gives
  // 2048. The range itself is not changed here; the caller stores the target.
  return seek_target(origin, offset, std::min(range.size, limit));
}

// Seeks an open file; the new position, or none (the position unchanged).
// REQUIRES: whence <= 2.
std::optional<uint64_t> file_seek(OpenFile& file, int64_t offset, uint32_t whence, uint64_t limit) {
  std::ifstream& stream = file.stream;
  // A read that ran into the end of the file leaves the stream failed, and tellg would then return
  // -1. Clearing first lets the guest seek back after reading to the end.
  stream.clear();
  const std::streamoff current = stream.tellg();
  if (current < 0) return std::nullopt;
  uint64_t origin = 0;
  if (whence == 1) origin = static_cast<uint64_t>(current);
  if (whence == 2) {
    // The end is found by going there, so the old position is restored before the target is
    // checked; otherwise a refused seek would leave the stream at the end.
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.clear();
    stream.seekg(current, std::ios::beg);
    if (end < 0) return std::nullopt;
    origin = static_cast<uint64_t>(end);
  }
  // `limit` is the widest value the caller can return, not the file's size, so a host file can be
  // positioned past its end, unlike a disc range.
  const auto target = seek_target(origin, offset, limit);
  if (!target) return std::nullopt;
  stream.seekg(static_cast<std::streamoff>(*target), std::ios::beg);
  if (stream.fail()) {
    stream.clear();
    stream.seekg(current, std::ios::beg);
    return std::nullopt;
  }
  return target;
}

// The table owns the file. The pointer holds until sceIoClose erases the descriptor or reset_io
// replaces the table, so it must not be kept across calls.
OpenFile* find_open_file(int32_t fd) {
  auto& files = io_table().open_files;
  const auto it = files.find(fd);
  return it != files.end() ? it->second.get() : nullptr;
}

VirtualUmdRange* find_range(int32_t fd) {
  auto& ranges = io_table().ranges;
  const auto it = ranges.find(fd);
  return it != ranges.end() ? &it->second : nullptr;
}

// The game's streaming thread (uid 5) keeps a pointer to its stream request
// at s6 + 0x1B04; this reports how its reads progress.
void umd_stream_line(const Runtime& runtime, const AllegrexContext& context, uint32_t request,
                     uint32_t asked, uint64_t got) {
  // Counted before the checks, so the numbers in the log also cover reads whose request could not
  // be looked at.
  const uint64_t count = ++io_reported().umd_stream_reads;
  // 52 bytes reach to the end of the last word read below, at offset 48.
  if (request == 0 || !runtime.memory.is_mapped(request, 52)) return;
  const GuestMemory& memory = runtime.memory;
  const uint32_t remaining = memory.read32(request + 24);
  const uint32_t progressed = memory.read32(request + 28);
  const uint32_t callback = memory.read32(request + 48);
  // The first 128 reads are logged; later ones only when they deliver at least `remaining`, have a
  // callback, or fall on a multiple of 4096. An unfinished read 200 without a callback is skipped,
  // while read 8192 is logged.
  if (count > 128 && got < remaining && callback == 0 && count % 4096 != 0) return;
  put("[umdstream] read#" + std::to_string(count) + " req=" + format_hex32(request) +
      " source=" + format_hex32(memory.read32(request + 16)) + " offset=" +
      std::to_string(memory.read32(request + 20)) + " remaining=" + std::to_string(remaining) +
      " progressed=" + std::to_string(progressed) + " callback=" + format_hex32(callback) +
      " asked=" + std::to_string(asked) + " got=" + std::to_string(got) +
      " return_pc=" + format_hex32(context.gpr[kRa]) + " release_hint=" + format_hex32(0) + "\n");
}

void read_virtual(Runtime& runtime, AllegrexContext& context, int32_t fd, VirtualUmdRange& range) {
  const uint32_t buffer = context.gpr[kA1];
  const uint32_t count = context.gpr[kA2];
  // The whole buffer must be mapped before anything is read, so a bad one leaves the range's
  // position where it was.
  uint8_t* destination = runtime.memory.is_mapped(buffer, count)
                             ? runtime.memory.host_pointer(buffer, count)
                             : nullptr;
  if (destination == nullptr) {
    set_result(context, kIoErrorBadDescriptor);
    return;
  }
  const IoDiagnostics& diagnostics = io_diagnostics();
  // Register 22 is s6 in the MIPS numbering. For another thread, or when the pointer's own word is
  // unmapped, `request` stays 0.
  const bool stream_thread = marl::scheduler().state.current_uid == 5 &&
                             runtime.memory.is_mapped(context.gpr[22] + 0x1B04, 4);
  const uint32_t request = stream_thread ? runtime.memory.read32(context.gpr[22] + 0x1B04) : 0;
  const auto start = std::chrono::steady_clock::now();
  const uint64_t got = read_disc_bytes(range, destination, count);
  if (diagnostics.frame_time) account_read_time(start);
  if (diagnostics.read_io) {
    put("[io] sceIoRead virtual fd=" + std::to_string(fd) + " size=" + std::to_string(count) +
        " -> " + std::to_string(got) + "\n");
  }
  if (diagnostics.umd_stream && stream_thread)
    umd_stream_line(runtime, context, request, count, got);
  // A read that delivered nothing, as at the range's end, sets 0 directly; one that delivered
  // bytes hands its count to the scheduler's io_handoff_yield instead of setting v0 here.
  if (got == 0) {
    set_result(context, 0);
    return;
  }
  marl::io_handoff_yield(runtime, context, static_cast<int32_t>(got), 0);
}

// A tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 are written as 2024
// and 3. Twelve bytes are written; what follows them in the slot keeps the caller's zeros.
void write_local_time(GuestMemory& memory, uint32_t record, const std::tm& local) {
  memory.write16(record + 0, static_cast<uint16_t>(local.tm_year + 1900));
  memory.write16(record + 2, static_cast<uint16_t>(local.tm_mon + 1));
  memory.write16(record + 4, static_cast<uint16_t>(local.tm_mday));
  memory.write16(record + 6, static_cast<uint16_t>(local.tm_hour));
  memory.write16(record + 8, static_cast<uint16_t>(local.tm_min));
  memory.write16(record + 10, static_cast<uint16_t>(local.tm_sec));
}

// The file's last-write time in the host's local time zone, or none.
std::optional<std::tm> local_write_time(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch depends on the implementation, so the time is moved to the system clock
  // before it is counted in seconds.
  const auto system = std::chrono::file_clock::to_sys(written);
  // floor rounds down where a cast would round toward zero: half a second before 1970 becomes -1,
  // not 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
  std::tm local{};
  if (!kestrin::platform::local_time(static_cast<int64_t>(seconds), &local)) return std::nullopt;
  return local;
}

bool device_is(const std::string& device, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return device == name; });
}

}  // namespace

// One process-wide instance. note_file_open and add_io_ns are tested for null at each use here, so
// either may be left unset.
IoLinks& io_links() {
  static IoLinks links;
  return links;
}

// Tries a raw-sector reading of the path first, then a plain open. A raw path becomes an empty
// descriptor for size 0, a host file when it names the first sector of a known one, or a range
// when it fits the disc. If none of these applies, the same path goes on to the plain open and its
// access checks.
void sceIoOpen(Runtime& runtime, AllegrexContext& context) {
  const std::string psp = runtime.memory.read_c_string(context.gpr[kA0], kPathMaximum);
  const uint32_t flags = context.gpr[kA1];
  note_file_open(runtime, context, psp);
  const std::optional<fs::path> host = resolve_or_reject(runtime, psp);
  if (!host) {
    set_result(context, kIoErrorNotFound);
    return;
  }
  // Used by the plain open only. A raw open takes its path from the sector map, where sceIoDread
  // has already put the override's path.
  const fs::path path = find_override_file(runtime, *host);
  IoTable& table = io_table();

  if (const std::optional<RawSectorPath> raw = parse_raw_sector_path(psp)) {
    // Must come before the sector lookup: find_disc_file_by_lbn accepts any file when the size is
    // 0, so an empty request would open a whole file.
    if (raw->size == 0) {
      const int32_t fd = table.take_descriptor();
      table.empty_raw_descriptors.insert(fd);
      set_result(context, static_cast<uint32_t>(fd));
      return;
    }
    // For a 5000-byte file at sector 0x10000, sizes up to 5000 match here, while its
    // sector-rounded size of 6144 does not and becomes a range below.
    if (const DiscFileEntry* entry = table.disc.find_disc_file_by_lbn(raw->lbn, raw->size)) {
      const fs::path file_path = entry->host_path;
      // The second note carries the host path; the guest's raw path was reported at the top of the
      // call.
      note_file_open(runtime, context, file_path.string());
      if (auto file = open_read_only(file_path)) {
        const int32_t fd = table.take_descriptor();
        table.open_files.emplace(fd, std::move(file));
        if (env_exists("TERVALO_IO_DIAG")) {
          put("[io] raw UMD open lbn=" + std::to_string(raw->lbn) + " size=" +
              std::to_string(raw->size) + " native=" + quoted(file_path.string()) + "\n");
        }
        set_result(context, static_cast<uint32_t>(fd));
        return;
      }
    }
    const uint64_t disc = table.disc.byte_size();
    // The size is compared first so that `disc - raw->size` cannot wrap. With one 5000-byte file
    // registered the disc has 0x10003 sectors, 134223872 bytes; lbn 0x10000 with size 6144 ends
    // exactly there and fits, and 6145 does not.
    if (raw->size > disc || uint64_t{raw->lbn} * kSectorSize > disc - raw->size) {
      if (env_exists("TERVALO_IO_DIAG")) {
        put("[io] unresolved raw UMD open lbn=" + std::to_string(raw->lbn) +
            " size=" + std::to_string(raw->size) + " path=" + quoted(psp) + "\n");
      }
    } else {
      const int32_t fd = table.take_descriptor();
      // The range is kept in bytes from the start of the disc, with its position at 0. No host
      // file is opened until read_disc_bytes needs one.
      table.ranges.emplace(fd, VirtualUmdRange{uint64_t{raw->lbn} * kSectorSize, raw->size, 0});
      if (env_exists("TERVALO_IO_DIAG")) {
        put("[io] virtual UMD range fd=" + std::to_string(fd) + " lbn=" + std::to_string(raw->lbn) +
            " size=" + std::to_string(raw->size) + " disc_size=" + std::to_string(disc) + "\n");
      }
      set_result(context, static_cast<uint32_t>(fd));
      return;
    }
  }

  // The disc is a read-only file system: a write open changes nothing there.
  const uint32_t access = flags & 3;
  // On the PSP, bit 0 of the flags asks for reading and bit 1 for writing, so an open for both is
  // refused as well, even when the file exists.
  if (access == 2 || access == 3) {
    open_failed(psp, path, flags);
    set_result(context, kIoErrorReadOnly);
    return;
  }
  // Flags with neither access bit set open nothing and end as not found.
  std::unique_ptr<OpenFile> file = access == 1 ? open_read_only(path) : nullptr;
  if (file == nullptr) {
    open_failed(psp, path, flags);
    set_result(context, kIoErrorNotFound);
    return;
  }
  // The descriptor is taken after the file has opened, so a failed open uses up no number.
  const int32_t fd = table.take_descriptor();
  table.open_files.emplace(fd, std::move(file));
  if (env_exists("TERVALO_FILE_OBJECT_DIAG")) {
    put("[fileobj-hle] open-ok fd=" + std::to_string(fd) + " path=" + quoted(psp) +
        " native=" + quoted(path.string()) + " flags=" + format_hex32(flags) + "\n");
  }
  set_result(context, static_cast<uint32_t>(fd));
}

void sceIoRead(Runtime& runtime, AllegrexContext& context) {
  const int32_t fd = descriptor_of(context);
  IoTable& table = io_table();
  // Ranges go to read_virtual, which can yield to the scheduler; the host file path below sets its
  // result directly.
  if (VirtualUmdRange* range = find_range(fd)) {
    read_virtual(runtime, context, fd, *range);
    return;
  }
  if (table.empty_raw_descriptors.count(fd) != 0) {
    set_result(context, 0);
    return;
  }
  OpenFile* file = find_open_file(fd);
  const uint32_t buffer = context.gpr[kA1];
  const uint32_t count = context.gpr[kA2];
  // A descriptor without a file also leaves `destination` null, so it shares one error with an
  // unmapped buffer.
  uint8_t* destination = file != nullptr && runtime.memory.is_mapped(buffer, count)
                             ? runtime.memory.host_pointer(buffer, count)
                             : nullptr;
  if (destination == nullptr) {
    set_result(context, kIoErrorBadDescriptor);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  file->stream.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(count));
  if (io_diagnostics().frame_time) account_read_time(start);
  // With 100 bytes left, a request for 300 returns 100. The stream is then in a failed state, so
  // further reads return 0 until file_seek clears it.
  set_result(context, static_cast<uint32_t>(file->stream.gcount()));
}

void sceIoLseek(Runtime&, AllegrexContext& context) {
  const int32_t fd = descriptor_of(context);
  // A 64-bit argument starts at an even register, so a1 is skipped: a2 holds the low half, a3 the
  // high half, and whence follows in t0. Ones in both halves give -1.
  const auto offset =
      static_cast<int64_t>(uint64_t{context.gpr[kA2]} | uint64_t{context.gpr[kA3]} << 32);
  const uint32_t whence = context.gpr[kT0];
  constexpr auto kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (VirtualUmdRange* range = find_range(fd)) {
    const auto target = range_seek(*range, offset, whence, kLimit);
    if (!target) {
      set_error64(context, kIoErrorInvalid);
      return;
    }
    range->position = *target;
    set_result64(context, *target);
    if (env_exists("TERVALO_IO_DIAG")) {
      put("[io] sceIoLseek virtual fd=" + std::to_string(fd) + " -> " + std::to_string(*target) +
          "\n");
    }
    return;
  }
  OpenFile* file = find_open_file(fd);
  // file_seek requires whence <= 2, so larger values stop here with the bad-descriptor error. For
  // a range, range_seek refuses them itself and the guest gets kIoErrorInvalid.
  if (file == nullptr || whence > 2) {
    if (env_exists("TERVALO_IO_DIAG")) {
      put("[io] sceIoLseek rejected fd=" + std::to_string(fd) +
          " offset=" + std::to_string(offset) + " whence=" + std::to_string(whence) +
          " open=" + (file != nullptr ? "1" : "0") + "\n");
    }
    set_error64(context, kIoErrorBadDescriptor);
    return;
  }
  const auto target = file_seek(*file, offset, whence, kLimit);
  if (!target) {
    set_error64(context, kIoErrorInvalid);
    return;
  }
  set_result64(context, *target);
  if (env_exists("TERVALO_IO_DIAG")) {
    put("[io] sceIoLseek fd=" + std::to_string(fd) + " offset=" + std::to_string(offset) +
        " whence=" + std::to_string(whence) + " -> " + std::to_string(*target) + "\n");
  }
}

void sceIoLseek32(Runtime&, AllegrexContext& context) {
  const int32_t fd = descriptor_of(context);
  // Going through int32_t keeps the sign: 0xFFFFFFF0 becomes -16, not 4294967280.
  const auto offset = static_cast<int64_t>(static_cast<int32_t>(context.gpr[kA1]));
  const uint32_t whence = context.gpr[kA2];
  if (VirtualUmdRange* range = find_range(fd)) {
    // The cap refuses forward seeks to positions whose 32-bit value would read as negative, which
    // the guest could not tell from an error.
    const auto target = range_seek(*range, offset, whence, 0x7FFFFFFF);
    if (!target) {
      set_result(context, kIoErrorInvalid);
      return;
    }
    range->position = *target;
    set_result(context, static_cast<uint32_t>(*target));
    return;
  }
  OpenFile* file = find_open_file(fd);
  if (file == nullptr || whence > 2) {
    set_result(context, kIoErrorBadDescriptor);
    return;
  }
  const auto target = file_seek(*file, offset, whence, 0x7FFFFFFF);
  set_result(context, target ? static_cast<uint32_t>(*target) : kIoErrorInvalid);
}

void sceIoClose(Runtime&, AllegrexContext& context) {
  const int32_t fd = descriptor_of(context);
  IoTable& table = io_table();
  // The chain stops at the first table that held the descriptor. Erasing an open file destroys its
  // stream and so closes the host file. Directory descriptors are not looked up here; sceIoDclose
  // handles them.
  const bool closed = table.open_files.erase(fd) != 0 ||
                      table.empty_raw_descriptors.erase(fd) != 0 || table.ranges.erase(fd) != 0;
  if (env_exists("TERVALO_FILE_OBJECT_DIAG")) {
    put("[fileobj-hle] close fd=" + std::to_string(fd) + " closed=" + (closed ? "1" : "0") + "\n");
  }
  set_result(context, closed ? 0 : kIoErrorBadDescriptor);
}

// Reads the whole directory before taking a descriptor, so sceIoDread walks a snapshot: files that
// appear later are not in it, and a failure leaves nothing behind in the table.
void sceIoDopen(Runtime& runtime, AllegrexContext& context) {
  DirectoryListing listing;
  try {
    const std::string psp = runtime.memory.read_c_string(context.gpr[kA0], kPathMaximum);
    const fs::path host = resolve_psp_path(runtime, psp);
    std::error_code ec;
    if (!fs::is_directory(fs::status(host, ec)) || ec) {
      set_result(context, kIoErrorNotFound);
      return;
    }
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
      // Entries that cannot be opened (FIFOs, devices, dangling links) are
      // left out, as sceIoOpen and sceIoGetstat refuse them.
      std::error_code entry_ec;
      // The entry has its own error code; with `ec`, one dangling link would end the loop and fail
      // the whole listing.
      const fs::file_status status = fs::status(it->path(), entry_ec);
      if (fs::is_directory(status) || fs::is_regular_file(status)) {
        listing.entries.push_back({it->path(), fs::is_directory(status)});
      }
    }
    // An error while advancing also ends the loop, so this check is what keeps a half-read listing
    // from being handed out.
    if (ec) {
      set_result(context, kIoErrorNotFound);
      return;
    }
  } catch (const std::exception&) {  // string, traversal and host errors alike
    set_result(context, kIoErrorNotFound);
    return;
  }
  // Hosts return directory entries in no fixed order. Sorting by name, byte by byte ("B.DAT"
  // before "a.dat"), gives the guest a stable order, and sceIoDread hands out first sectors in the
  // order it visits the files, so the sector numbers depend on it too.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const DirectoryListing::Entry& a, const DirectoryListing::Entry& b) {
              return a.host_path.filename().string() < b.host_path.filename().string();
            });
  IoTable& table = io_table();
  const int32_t fd = table.take_descriptor();
  table.listings.emplace(fd, std::move(listing));
  set_result(context, static_cast<uint32_t>(fd));
}

void sceIoDread(Runtime& runtime, AllegrexContext& context) {
  IoTable& table = io_table();
  const auto it = table.listings.find(descriptor_of(context));
  const uint32_t record = context.gpr[kA1];
  // Checked before the position moves, so a call with a bad record does not lose an entry.
  if (it == table.listings.end() || !runtime.memory.is_mapped(record, kDirEntrySize)) {
    set_result(context, kIoErrorBadDescriptor);
    return;
  }
  DirectoryListing& listing = it->second;
  // The guest's loop ends on this 0; an entry delivered returns 1.
  if (listing.position >= listing.entries.size()) {
    set_result(context, 0);
    return;
  }
  const DirectoryListing::Entry& entry = listing.entries[listing.position++];
  GuestMemory& memory = runtime.memory;
  memory.zero(record, kDirEntrySize);
  memory.write32(record, entry.directory ? 0x1000 : 0x2000);
  const std::string name = entry.host_path.filename().string();
  if (!entry.directory) {
    // Registering gives the file its sectors on first sight and the same ones later. The
    // override's path is registered, so size and sector describe the file that a raw open will
    // read. If registration fails, both fields stay zero and the entry is still returned.
    if (const DiscFileEntry* file =
            table.disc.register_disc_file(find_override_file(runtime, entry.host_path))) {
      memory.write32(record + 8, static_cast<uint32_t>(file->size));
      memory.write32(record + 12, static_cast<uint32_t>(file->size >> 32));
      memory.write32(record + 64, file->first_sector);
      if (env_exists("TERVALO_IO_DIAG")) {
        put("[io] sceIoDread file=" + quoted(name) + " sector=" +
            std::to_string(file->first_sector) + " size=" + std::to_string(file->size) + "\n");
      }
    }
  }
  std::vector<uint8_t> bytes(name.begin(), name.end());
  bytes.push_back(0);
  bytes.resize(std::min<size_t>(bytes.size(), kDirEntryNameSize));
  // The name field ends at 88 + 256 = 344, inside the 352 bytes checked above.
  memory.copy_in(record + kDirEntryName, bytes);
  set_result(context, 1);
}

void sceIoDclose(Runtime&, AllegrexContext& context) {
  const bool closed = io_table().listings.erase(descriptor_of(context)) != 0;
  set_result(context, closed ? 0 : kIoErrorBadDescriptor);
}

void sceIoGetstat(Runtime& runtime, AllegrexContext& context) {
  const std::string psp = runtime.memory.read_c_string(context.gpr[kA0], kPathMaximum);
  const uint32_t record = context.gpr[kA1];
  // Tested before the path is resolved, so a bad record gives the invalid error whether or not the
  // file exists.
  if (record == 0 || !runtime.memory.is_mapped(record, kStatSize)) {
    set_result(context, kIoErrorInvalid);
    return;
  }
  const std::optional<fs::path> host = resolve_or_reject(runtime, psp);
  std::error_code ec;
  // A rejected path keeps a status of no type, which is neither directory nor file, and so ends as
  // not found.
  const fs::file_status status = host ? fs::status(*host, ec) : fs::file_status();
  const bool directory = host && !ec && fs::is_directory(status);
  const bool regular = host && !ec && fs::is_regular_file(status);
  if (!directory && !regular) {
    set_result(context, kIoErrorNotFound);
    return;
  }
  GuestMemory& memory = runtime.memory;
  memory.zero(record, kStatSize);
  // The 0x1000 and 0x2000 bits tell directory from file just as in sceIoDread.
  memory.write32(record + 0, directory ? 0x11FF : 0x21FF);
  memory.write32(record + 4, directory ? 0x10 : 0x20);
  uint64_t size = 0;
  if (regular) {
    const uintmax_t bytes = fs::file_size(*host, ec);
    size = ec ? ~uint64_t{0} : static_cast<uint64_t>(bytes);
  }
  memory.write32(record + 8, static_cast<uint32_t>(size));
  memory.write32(record + 12, static_cast<uint32_t>(size >> 32));
  // The last-write time fills all three time slots, 16 bytes apart; the last write ends at 48 + 12
  // = 60, inside the record. Without a time they stay zero.
  if (const std::optional<std::tm> local = local_write_time(*host)) {
    for (const uint32_t at : {16u, 32u, 48u}) write_local_time(memory, record + at, *local);
  }
  set_result(context, 0);
}

void sceIoDevctl(Runtime& runtime, AllegrexContext& context) {
  const uint32_t device_address = context.gpr[kA0];
  const std::string device =
      device_address != 0 ? runtime.memory.read_c_string(device_address, kDeviceMaximum) : "";
  const uint32_t command = context.gpr[kA1];
  const uint32_t input = context.gpr[kA2];
  const uint32_t input_length = context.gpr[kA3];
  const uint32_t output = context.gpr[kT0];
  const uint32_t output_length = context.gpr[kT1];
  GuestMemory& memory = runtime.memory;
  // `output_ok` asks for a mapped word; `output_sized` also needs the guest to have passed a
  // length of at least 4.
  const bool output_ok = output != 0 && memory.is_mapped(output, 4);
  const bool output_sized = output_ok && output_length >= 4;
  const bool memory_stick = device_is(device, {"fatms0:", "ms0:"});
  // Reports the word that the next command sets; reset_io starts it at 1.
  if (command == 0x02425823 && memory_stick) {
    if (!output_ok) return set_result(context, kIoErrorInvalid);
    memory.write32(output, io_table().memory_stick_word);
    return set_result(context, 0);
  }
  if (command == 0x02415823 && memory_stick) {
    if (input == 0 || input_length < 4 || !memory.is_mapped(input, 4)) {
      return set_result(context, kIoErrorInvalid);
    }
    // Stored as 0 or 1, so an input of 7 is reported back as 1.
    io_table().memory_stick_word = memory.read32(input) != 0 ? 1 : 0;
    return set_result(context, 0);
  }
  if (command == 0x02425824 && memory_stick) {
    if (!output_sized) return set_result(context, kIoErrorInvalid);
    memory.write32(output, 0);
    return set_result(context, 0);
  }
  if (command == 0x02025806 && device_is(device, {"mscmhc0:", "ms0:"})) {
    if (!output_sized) return set_result(context, kIoErrorInvalid);
    memory.write32(output, 1);
    return set_result(context, 0);
  }
  if (env_exists("TERVALO_TRACE")) {
    put("[hle] unsupported sceIoDevctl device=" + device + " cmd=0x" + hex_upper(command) +
        " in=0x" + hex_upper(input) + "/" + std::to_string(input_length) + " out=0x" +
        hex_upper(output) + "/" + std::to_string(output_length) + "\n");
  }
  set_result(context, kIoErrorInvalid);
}

void sceUmdGetDriveStat(Runtime&, AllegrexContext& context) { set_result(context, kUmdDriveStat); }

HleHandler io_handler(Runtime&, std::string_view function, marl::Variant) {
  // Names must match exactly, and a new guest call needs a row here to be found. The empty result
  // below stands for a name this component does not serve.
  static const std::pair<std::string_view, void (*)(Runtime&, AllegrexContext&)> kHandlers[] = {
      {"sceIoOpen", sceIoOpen},
      {"sceIoRead", sceIoRead},
      {"sceIoLseek", sceIoLseek},
      {"sceIoLseek32", sceIoLseek32},
      {"sceIoClose", sceIoClose},
      {"sceIoDopen", sceIoDopen},
      {"sceIoDread", sceIoDread},
      {"sceIoDclose", sceIoDclose},
      {"sceIoGetstat", sceIoGetstat},
      {"sceIoDevctl", sceIoDevctl},
      {"sceUmdGetDriveStat", sceUmdGetDriveStat},
  };
  for (const auto& [name, handler] : kHandlers) {
    if (name == function) return handler;
  }
  return {};
}

void reset_io(Runtime&, marl::ProfileStep step, uint32_t) {
  if (step == marl::ProfileStep::kFileSystem) {
    // Replacing the table drops open files, listings and sector assignments together, so pointers
    // into it must not outlive this step.
    io_table() = IoTable{};
    reset_host_case_cache();
  }
  // Were the file-system step to run after this one, the fresh table would replace this 1 with its
  // own initial value.
  if (step == marl::ProfileStep::kTablesAndGuards) io_table().memory_stick_word = 1;
}

void install_io_services() {
  marl::provide_component(marl::Component::kIo, {&io_handler, &reset_io});
  marl::module_links().is_module_file = &is_module_file_descriptor;
}

}  // namespace tervalo
