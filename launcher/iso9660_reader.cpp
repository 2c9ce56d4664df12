/*
 * Lists the PSP_GAME tree of an ISO9660 image and refuses an image whose structures are malformed
 * or whose names do not suit a host file system. read_file_list finds the primary volume
 * descriptor and passes its root record to walk_iso_directory, which reads one directory through
 * read_extent, checks and decodes its records, appends them to the shared list and recurses into
 * subdirectories. The image's visited set spans the whole walk and is not cleared here, so one
 * IsoImage yields its list once. File contents are not read; only their position and size are
 * checked against the image.
 */
#include "launcher/iso9660_reader.h"

#include <stdexcept>

#include "launcher/game_data_error.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// The reader's refusals. Each is raised in one place below.
constexpr char kCannotOpen[] = "Cannot open game ISO";
constexpr char kNotIso[] = "Not an ISO9660 PSP disc image";
constexpr char kSectorSize[] = "ISO sector size must be 2048";
constexpr char kNoPrimary[] = "ISO has no primary volume descriptor";
constexpr char kNoPspGame[] = "ISO has no PSP_GAME directory";
constexpr char kCyclic[] = "Invalid or cyclic ISO directory";
constexpr char kBadRecord[] = "Invalid ISO directory record";
constexpr char kBadNameLength[] = "Invalid ISO filename length";
constexpr char kUnsafeName[] = "Unsafe filename in game ISO";
constexpr char kReservedName[] = "Reserved filename in ISO";
constexpr char kUnsupported[] =
    "Unsupported ISO interleaving or multi-extent file";
constexpr char kBeyondImage[] = "ISO file exceeds image size";
constexpr char kTooMany[] = "Too many files in ISO";
constexpr char kOutsideFile[] = "ISO extent is outside the file";
constexpr char kCannotRead[] = "Cannot read game ISO";

[[noreturn]] void refuse(const char* message) {
  throw GameDataError(message);
}

// Volume descriptors are looked for in sectors 16..79.
constexpr uint32_t kFirstDescriptorSector = 16;
constexpr uint32_t kLastDescriptorSector = 79;
constexpr uint8_t kPrimaryDescriptor = 1;
constexpr uint8_t kSetTerminator = 255;
constexpr size_t kRootRecordOffset = 156;

// Directory record layout; the both-endian numbers are read from their
// little-endian half.
constexpr size_t kMinRecordLength = 34;
constexpr size_t kNameOffset = 33;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagMultiExtent = 0x80;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

struct DirectoryRecord {
  uint8_t length;
  uint8_t extended_attribute_length;
  uint32_t extent;
  uint32_t data_length;
  uint8_t flags;
  uint8_t file_unit_size;
  uint8_t interleave_gap;
  std::string_view name;
};

// REQUIRES: at least 33 bytes at `p`, and the name length byte's worth after.
DirectoryRecord decode_record(const uint8_t* p) {
  return DirectoryRecord{
      p[0],
      p[1],
      le32(p + 2),
      le32(p + 10),
      p[25],
      p[26],
      p[27],
      std::string_view(reinterpret_cast<const char*>(p + kNameOffset), p[32])};
}

bool is_forbidden_char(char c) {
  return std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_reserved_stem(std::string_view stem) {
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
    return true;
  }
  return stem.size() == 4 &&
         (stem.substr(0, 3) == "COM" || stem.substr(0, 3) == "LPT") &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

std::string normalize_iso_name(std::string_view raw) {
  std::string name(raw.substr(0, raw.find(';')));
  if (name.empty()) refuse(kUnsafeName);
  // One trailing dot is the empty extension of a name such as "README.;1". A second dot survives
  // and is refused below.
  if (name.back() == '.') name.pop_back();
  if (name.empty() || name == "." || name == "..") refuse(kUnsafeName);
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || is_forbidden_char(c)) {
      refuse(kUnsafeName);
    }
  }
  if (name.back() == ' ' || name.back() == '.') refuse(kUnsafeName);

  for (char& c : name) c = ascii_upper(c);
  // Only the part before the first dot counts, so "nul.txt" is refused too; the upper-casing above
  // must come first.
  if (is_reserved_stem(std::string_view(name).substr(0, name.find('.')))) {
    refuse(kReservedName);
  }
  return name;
}

IsoImage::IsoImage(const fs::path& path)
    : stream_(path, std::ios::binary), size_(fs::file_size(path)) {
  // file_size above throws its own filesystem_error for a missing file, so this refusal covers one
  // that exists but cannot be opened.
  if (!stream_.is_open()) refuse(kCannotOpen);
}

std::vector<uint8_t> IsoImage::read_extent(uint64_t offset, uint32_t length) {
  // The first comparison keeps the subtraction from wrapping, and offset + length is not formed,
  // as that sum could overflow.
  if (size_ < offset || size_ - offset < length) refuse(kOutsideFile);
  std::vector<uint8_t> bytes(length);
  // A failed earlier read leaves its flags set, and with them seekg would fail.
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(offset));
  stream_.read(reinterpret_cast<char*>(bytes.data()),
               static_cast<std::streamsize>(length));
  if (!stream_) refuse(kCannotRead);
  return bytes;
}

std::vector<IsoEntry> IsoImage::read_file_list() {
  for (uint32_t sector = kFirstDescriptorSector;
       sector <= kLastDescriptorSector; ++sector) {
    const std::vector<uint8_t> d =
        read_extent(uint64_t{sector} * kIsoBlockSize, kIsoBlockSize);
    if (std::string_view(reinterpret_cast<const char*>(d.data() + 1), 5) !=
            "CD001" ||
        d[6] != 1) {
      refuse(kNotIso);
    }
    if (d[0] == kSetTerminator) break;
    if (d[0] != kPrimaryDescriptor) continue;

    const uint32_t block_size = uint32_t{d[128]} | uint32_t{d[129]} << 8;
    if (block_size != kIsoBlockSize) refuse(kSectorSize);
    const DirectoryRecord root = decode_record(d.data() + kRootRecordOffset);
    std::vector<IsoEntry> list;
    walk_iso_directory(*this, root.extent, root.data_length, fs::path(), list,
                       0);
    if (list.empty()) refuse(kNoPspGame);
    return list;
  }
  refuse(kNoPrimary);
}

// A directory is listed ahead of its contents, in the order of the records. The listed paths are
// relative and start with PSP_GAME.
void walk_iso_directory(IsoImage& image, uint32_t lba, uint32_t length,
                        const fs::path& parent, std::vector<IsoEntry>& list,
                        int depth) {
  // The set refuses a block reached twice, so two records sharing one directory are refused as
  // well as a true loop; the depth limit bounds the recursion.
  if (depth > kIsoMaxDepth || length > kIsoMaxDirectoryBytes ||
      !image.visited.insert(lba).second) {
    refuse(kCyclic);
  }
  const std::vector<uint8_t> data =
      image.read_extent(uint64_t{lba} * kIsoBlockSize, length);

  // Records never cross a 2048-byte block; a zero length byte pads the rest
  // of the block.
  size_t offset = 0;
  while (offset < data.size()) {
    const size_t record_length = data[offset];
    if (record_length == 0) {
      offset = (offset / kIsoBlockSize + 1) * kIsoBlockSize;
      continue;
    }
    // Must pass before decode_record, which reads 33 fixed bytes. At offset 2020 a 40-byte record
    // would end at 2060, past the block, and is refused.
    if (record_length < kMinRecordLength ||
        record_length > data.size() - offset ||
        offset % kIsoBlockSize + record_length > kIsoBlockSize) {
      refuse(kBadRecord);
    }
    const DirectoryRecord record = decode_record(data.data() + offset);
    // A 40-byte record has room for a 7-byte name; a length byte of 8 is refused before the name
    // is read.
    if (record_length < kNameOffset + record.name.size()) {
      refuse(kBadNameLength);
    }
    // Advanced before the continue statements below, or a skipped record would be read again
    // forever.
    offset += record_length;

    // The directory itself and its parent.
    if (record.name.size() == 1 &&
        (record.name[0] == '\0' || record.name[0] == '\1')) {
      continue;
    }
    const std::string name = normalize_iso_name(record.name);
    // The name is normalized first, so "psp_game" matches, and an unacceptable name in the root
    // refuses the image even outside PSP_GAME.
    if (parent.empty() && name != "PSP_GAME") continue;

    if (record.extended_attribute_length != 0 || record.file_unit_size != 0 ||
        record.interleave_gap != 0 || (record.flags & kFlagMultiExtent) != 0) {
      refuse(kUnsupported);
    }
    IsoEntry entry;
    entry.path = parent / name;
    entry.lba = record.extent;
    entry.size = record.data_length;
    entry.is_directory = (record.flags & kFlagDirectory) != 0;
    // Widened to 64 bits because a block number times 2048 can exceed 32 bits: block 2097152
    // already starts at byte 4294967296.
    if (uint64_t{entry.lba} * kIsoBlockSize + entry.size > image.size()) {
      refuse(kBeyondImage);
    }
    list.push_back(entry);
    if (list.size() > kIsoMaxEntries) refuse(kTooMany);
    if (entry.is_directory) {
      // Passes the local entry's path, not that of the copy in the list, because the recursion
      // appends to the list and may move its elements.
      walk_iso_directory(image, entry.lba, entry.size, entry.path, list,
                         depth + 1);
    }
  }
}

}  // namespace kestrin
