// Reads on the virtual disc: each byte comes from the disc file whose sectors
// cover it, or is zero where no file lies (below the first file, in the tail
// of a file's last sector, between files, past the last file, and past the
// end of a file that shrank after it was listed).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/disc_read_summary.h"
#include "io/io_table.h"
#include "platform/platform.h"
#include "runtime/environment.h"

namespace tervalo {
namespace {

void disc_read_line(const std::string& line) {
  if (io_diagnostics().disc_read) std::fputs(line.c_str(), stderr);
}

// Opens the cached stream of `key` when it is closed, closing the least
// recently used stream beyond the limit; marks it most recently used.
CachedDiscHandle& use_handle(IoTable& table, const std::string& key, const DiscFileEntry& entry) {
  CachedDiscHandle& handle = table.disc_handles[key];
  if (handle.stream.is_open()) {
    table.open_disc_handles.splice(table.open_disc_handles.begin(), table.open_disc_handles,
                                   handle.open_order);
    return handle;
  }
  while (table.open_disc_handles.size() >= kMaxOpenDiscHandles) {
    CachedDiscHandle& oldest = table.disc_handles[table.open_disc_handles.back()];
    oldest.stream.close();
    oldest.stream.clear();
    oldest.good = false;
    table.open_disc_handles.pop_back();
  }
  handle.stream.clear();
  std::string ignored;  // a file that is no longer regular fails like a missing one
  kestrin::platform::open_regular_file(entry.host_path, handle.stream, &ignored);
  handle.position = 0;
  handle.good = handle.stream.is_open() && handle.stream.good();
  if (handle.stream.is_open()) {
    table.open_disc_handles.push_front(key);
    handle.open_order = table.open_disc_handles.begin();
  }
  return handle;
}

}  // namespace

uint64_t read_disc_bytes(VirtualUmdRange& range, uint8_t* destination, uint64_t count) {
  if (range.position >= range.size || count == 0) return 0;
  IoTable& table = io_table();
  DiscReadCounters& counters = disc_read_counters();
  const uint64_t want = std::min(count, range.size - range.position);
  // The first `want` bytes of the destination end up zero wherever no file
  // byte was delivered: gaps are zeroed as they are met, and the rest after a
  // stopped loop at the end. Zeroing everything first would cost a second
  // pass over every request.
  uint64_t done = 0;
  while (done < want) {
    const uint64_t abs = range.base + range.position + done;
    const uint64_t sector64 = abs / kSectorSize;
    const auto sector = static_cast<uint32_t>(std::min<uint64_t>(sector64, 0xFFFFFFFF));
    const DiscFileEntry* file =
        sector64 <= 0xFFFFFFFF ? table.disc.file_at_or_below(sector) : nullptr;
    const uint64_t file_start = file != nullptr ? uint64_t{file->first_sector} * kSectorSize : 0;
    if (file != nullptr && abs < file_start + file->size) {
      const uint64_t offset = abs - file_start;
      const uint64_t k = std::min(file->size - offset, want - done);
      const std::string key = *table.disc.key_at(file->first_sector);
      CachedDiscHandle& handle = use_handle(table, key, *file);
      if (!handle.stream.is_open() || handle.stream.fail()) {
        ++counters.open_failures;
        handle.good = false;
        disc_read_line("[disc-read] open failed path=\"" + file->host_path.string() + "\"\n");
        break;
      }
      if (!handle.good || handle.position != offset) {
        handle.stream.clear();
        handle.stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        if (handle.stream.fail()) {
          ++counters.short_reads;
          handle.good = false;
          handle.stream.clear();
          break;
        }
        handle.position = offset;
        handle.good = true;
      }
      handle.stream.read(reinterpret_cast<char*>(destination + done),
                         static_cast<std::streamsize>(k));
      const auto got = static_cast<uint64_t>(handle.stream.gcount());
      handle.position += got;
      done += got;
      counters.from_files += got;
      if (got < k) {
        // The file shrank or turned into something unreadable since it was
        // listed: the rest of this read stays zero and uncounted.
        ++counters.short_reads;
        handle.stream.clear();
        handle.good = false;
        disc_read_line("[disc-read] short read path=\"" + file->host_path.string() +
                       "\" wanted=" + std::to_string(k) + " got=" + std::to_string(got) +
                       " file_offset=" + std::to_string(offset) + "\n");
        break;
      }
      continue;
    }
    // A gap: zeros up to the next file's first byte or the range's end.
    uint64_t end = range.base + range.size;
    if (sector64 <= 0xFFFFFFFF) {
      if (const auto next = table.disc.next_file_sector_above(sector)) {
        end = std::min(end, uint64_t{*next} * kSectorSize);
      }
    }
    const uint64_t c = std::min(abs < end ? end - abs : 1, want - done);
    std::memset(destination + done, 0, c);
    done += c;
    counters.zero_filled += c;
    ++counters.zero_fill_events;
    if (io_diagnostics().disc_read && counters.zero_fill_lines < 40) {
      ++counters.zero_fill_lines;
      disc_read_line("[disc-read] zero-filled bytes=" + std::to_string(c) +
                     " absolute=" + std::to_string(abs) + " sector=" + std::to_string(sector64) +
                     " handle_base=" + std::to_string(range.base) +
                     " handle_pos=" + std::to_string(range.position) + "\n");
    }
  }
  std::memset(destination + done, 0, want - done);  // after a stop: not delivered, zero
  range.position += done;
  return done;
}

}  // namespace tervalo
