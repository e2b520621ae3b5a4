/*
 * Finds a ZIP's central directory with positioned reads and takes the stored member names from it,
 * then lets libzip read the same file with false UTF-8 marks hidden. find_directory searches back
 * from the end of the file, and read_central_directory walks the entries it points to, collecting
 * names and the offsets of flag bytes to hide. Those offsets go to zip_source_without_flags, whose
 * callback clears the flag in the bytes it hands out while the file on disk stays as it was. The
 * offsets must be ascending, and the descriptor belongs to the source from that call on.
 */
#include "backup/zip_names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/utf8.h"

namespace vellarin {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
// Lengths of the records' fixed parts. Names, extra fields and comments come after them and have
// to be added from the length fields.
constexpr std::size_t kEndLength = 22;
constexpr std::size_t kEnd64LocatorLength = 20;
constexpr std::size_t kEnd64Length = 56;
constexpr std::size_t kCentralLength = 46;
constexpr std::size_t kLocalLength = 30;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::uint16_t kUnicodePathField = 0x7075;

// ZIP numbers are little-endian whatever the host is, so they are put together byte by byte: 50 4B
// 01 02 reads as 0x02014b50. The caller must have checked that the bytes are there.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// Exactly `length` bytes at `offset`.
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  // pread may deliver less than asked, so the loop goes on until the whole length is in. Reaching
  // the end of the file first is a failure, and `out` then holds partly filled bytes.
  out.resize(length);
  std::size_t have = 0;
  while (have < length) {
    ssize_t n = ::pread(fd, out.data() + have, length - have, static_cast<off_t>(offset + have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

// Unsigned, so that bytes from 0x80 up are not sign-extended when u16 and u32 combine them.
const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct DirectoryPlace {
  std::uint64_t entries = 0, offset = 0, length = 0;
  std::uint64_t end = 0;  // where the directory must have ended by
};

// The last end record whose comment fits in the file, and the 64-bit end
// record it points to, if any.
Result<DirectoryPlace> find_directory(int fd, std::uint64_t size) {
  const int no_zip = ZIP_ER_NOZIP, inconsistent = ZIP_ER_INCONS;
  if (size < kEndLength) return fail(zip_error_text(no_zip));
  // The end record may be followed by a comment of up to 65535 bytes and preceded by a 20-byte
  // locator, so the last 22 + 65535 + 20 = 65577 bytes are enough to hold them all.
  std::size_t tail_length = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, kEndLength + 0xFFFF + kEnd64LocatorLength));
  std::uint64_t tail_start = size - tail_length;
  std::string tail;
  if (!read_at(fd, tail_start, tail_length, tail)) return fail(zip_error_text(ZIP_ER_READ));
  const unsigned char* t = bytes_of(tail);
  // Runs from the last place a whole end record fits down to 0. With a 22-byte tail, `at` starts
  // at 1 and the body sees only 0.
  for (std::size_t at = tail_length - kEndLength + 1; at-- > 0;) {
    if (u32(t + at) != kEndSignature) continue;
    // The signature can also turn up by chance inside a comment; a candidate whose own comment
    // would run past the file is passed over. Bytes left after the comment are tolerated.
    if (at + kEndLength + u16(t + at + 20) > tail_length) continue;
    DirectoryPlace place{u16(t + at + 10), u32(t + at + 16), u32(t + at + 12), tail_start + at};
    if (at >= kEnd64LocatorLength && u32(t + at - kEnd64LocatorLength) == kEnd64LocatorSignature) {
      std::uint64_t end64 = u64(t + at - kEnd64LocatorLength + 8);
      std::string record;
      // The size is compared first so that the subtraction cannot wrap, which would let a wild
      // offset through.
      if (size < kEnd64Length || end64 > size - kEnd64Length ||
          !read_at(fd, end64, kEnd64Length, record) || u32(bytes_of(record)) != kEnd64Signature)
        return fail(zip_error_text(inconsistent));
      const unsigned char* r = bytes_of(record);
      // The 64-bit record replaces all the values of the short one, and the directory must now end
      // before that record instead of before the end record.
      place = {u64(r + 32), u64(r + 48), u64(r + 40), end64};
    }
    // Compared by subtraction because 64-bit values from the file could overflow in offset +
    // length. This also bounds the length by the file size, which the caller relies on when it
    // allocates.
    if (place.offset > place.end || place.length > place.end - place.offset)
      return fail(zip_error_text(inconsistent));
    return place;
  }
  return fail(zip_error_text(no_zip));
}

// The local header's offset: from the 64-bit field when the header says so.
std::uint64_t local_offset(const unsigned char* entry, std::string_view extra) {
  std::uint64_t offset = u32(entry + 42);
  // All ones is the marker for a value kept in the 64-bit extra field; anything else is the offset
  // itself.
  if (offset != 0xFFFFFFFF) return offset;
  auto p = reinterpret_cast<const unsigned char*>(extra.data());
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    std::uint16_t id = u16(p + at), length = u16(p + at + 2);
    if (at + 4 + length > extra.size()) break;
    if (id == kZip64Field) {
      // The field holds only the values whose 32-bit slots are all ones, sizes first. With both
      // sizes marked, the offset sits 16 bytes into the field's data; with neither, at its start.
      std::size_t field = at + 4;
      if (u32(entry + 24) == 0xFFFFFFFF) field += 8;  // uncompressed size
      if (u32(entry + 20) == 0xFFFFFFFF) field += 8;  // compressed size
      if (field + 8 <= at + 4 + length) return u64(p + field);
      break;
    }
    at += 4 + length;
  }
  // No usable 64-bit field: the marker itself is returned, and the caller's range check decides
  // whether it lies inside the file.
  return offset;
}

bool has_field(std::string_view extra, std::uint16_t wanted) {
  auto p = reinterpret_cast<const unsigned char*>(extra.data());
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    std::uint16_t id = u16(p + at), length = u16(p + at + 2);
    if (id == wanted) return true;
    // Each step moves at least the 4 header bytes, so the walk ends even on fields of length zero.
    at += 4 + length;
  }
  return false;
}

// Three bytes are the longest form needed, since the values come from the 16-bit table below, none
// of them a surrogate. 0x00E9 becomes C3 A9 and 0x2592 becomes E2 96 92.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code page 437 from 0x80 on; below it is ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The source of zip_source_without_flags.
struct FlagClearingFile {
  int fd;
  std::uint64_t size;
  // The read callback does a binary search here, so the order matters.
  std::vector<std::uint64_t> clear;  // ascending
  std::uint64_t position = 0;
  zip_error_t error;
};

zip_int64_t flag_clearing_callback(void* state, void* data, zip_uint64_t length,
                                   zip_source_cmd_t command) {
  auto* file = static_cast<FlagClearingFile*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      file->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Limited to the size given at creation, so bytes appended to the file later are not shown.
      std::uint64_t want = std::min<std::uint64_t>(length, file->size - file->position);
      auto* out = static_cast<unsigned char*>(data);
      std::uint64_t have = 0;
      while (have < want) {
        ssize_t n =
            ::pread(file->fd, out + have, want - have, static_cast<off_t>(file->position + have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          zip_error_set(&file->error, ZIP_ER_READ, errno);
          return -1;
        }
        if (n == 0) break;
        have += static_cast<std::uint64_t>(n);
      }
      // Offsets are absolute in the file, the buffer starts at `position`. With position 100, 50
      // bytes read and offsets 90, 120 and 160, only out[20] is changed. Going by offset makes the
      // result the same however libzip splits its reads.
      auto first = std::lower_bound(file->clear.begin(), file->clear.end(), file->position);
      for (auto at = first; at != file->clear.end() && *at < file->position + have; ++at)
        out[*at - file->position] &= static_cast<unsigned char>(~(kUtf8Flag >> 8));
      file->position += have;
      return static_cast<zip_int64_t>(have);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = file->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file->error, data, length);
    // The last command: it gives up the descriptor and the state, so nothing may use `file`
    // afterwards. CLOSE leaves both alone because the source may be opened again.
    case ZIP_SOURCE_FREE:
      ::close(file->fd);
      zip_error_fini(&file->error);
      delete file;
      return 0;
    case ZIP_SOURCE_SEEK: {
      zip_int64_t to =
          zip_source_seek_compute_offset(file->position, file->size, data, length, &file->error);
      if (to < 0) return -1;
      file->position = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(file->position);
    // No write commands are listed, which makes the source read-only for libzip. The -1 ends the
    // argument list.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&file->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// The text is copied before zip_error_fini, which frees the buffer the library's string may live
// in.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Result<CentralDirectory> read_central_directory(int fd, std::uint64_t size) {
  auto place = find_directory(fd, size);
  if (!place) return fail(place.error());
  const std::string inconsistent = zip_error_text(ZIP_ER_INCONS);
  // Each entry takes at least its fixed part: a count the directory cannot
  // hold is refused before anything is set aside for it.
  if (place->entries > place->length / kCentralLength) return fail(inconsistent);
  std::string directory;
  // The whole directory is read at once; find_directory has already confined its length to the
  // file.
  if (!read_at(fd, place->offset, static_cast<std::size_t>(place->length), directory))
    return fail(zip_error_text(ZIP_ER_READ));

  CentralDirectory out;
  out.names.reserve(static_cast<std::size_t>(place->entries));
  const unsigned char* d = bytes_of(directory);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < place->entries; ++i) {
    // `at` never passes the end, because `whole` was checked before each advance, so the
    // subtraction cannot wrap.
    if (directory.size() - at < kCentralLength || u32(d + at) != kCentralSignature)
      return fail(inconsistent);
    const unsigned char* entry = d + at;
    std::size_t name_length = u16(entry + 28), extra_length = u16(entry + 30),
                comment_length = u16(entry + 32);
    std::size_t whole = kCentralLength + name_length + extra_length + comment_length;
    if (directory.size() - at < whole) return fail(inconsistent);
    std::string_view name(directory.data() + at + kCentralLength, name_length);
    std::string_view extra(directory.data() + at + kCentralLength + name_length, extra_length);
    out.names.push_back({std::string(name), has_field(extra, kUnicodePathField)});
    if ((u16(entry + 8) & kUtf8Flag) && !valid_utf8(name)) {
      // The flags start at byte 8 of the central header and byte 6 of the local one, low byte
      // first, so the high bytes are at 9 and 7. Both copies are noted.
      out.false_utf8_flags.push_back(place->offset + at + 9);
      std::uint64_t local = local_offset(entry, extra);
      if (size >= kLocalLength && local <= size - kLocalLength)
        out.false_utf8_flags.push_back(local + 7);
    }
    at += whole;
  }
  // Each entry adds a central offset and mostly a much smaller local one, so the list is out of
  // order until here.
  std::sort(out.false_utf8_flags.begin(), out.false_utf8_flags.end());
  return out;
}

// Either way the result is valid UTF-8, and a NUL survives for the name check to see. A lone byte
// 0x82 is not valid UTF-8, takes table entry 2 and becomes U+00E9.
std::string zip_name_text(std::string_view raw) {
  if (valid_utf8(raw)) return std::string(raw);
  std::string out;
  out.reserve(raw.size() * 2);
  for (char c : raw) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out += c;
    else
      append_utf8(out, kCp437High[byte - 0x80]);
  }
  return out;
}

zip_source_t* zip_source_without_flags(int fd, std::uint64_t size,
                                       std::vector<std::uint64_t> clear_utf8_flags,
                                       zip_error_t* error) {
  auto* file = new (std::nothrow) FlagClearingFile{fd, size, std::move(clear_utf8_flags), 0, {}};
  if (file == nullptr) {
    ::close(fd);
    zip_error_set(error, ZIP_ER_MEMORY, 0);
    return nullptr;
  }
  zip_error_init(&file->error);
  zip_source_t* source = zip_source_function_create(flag_clearing_callback, file, error);
  // A failed create never sends the FREE command, so the descriptor and the state are released by
  // hand.
  if (source == nullptr) {
    ::close(fd);
    zip_error_fini(&file->error);
    delete file;
  }
  return source;
}

}  // namespace vellarin
