/*
 * Reads and writes the manifest of a backup archive and computes the SHA-256 digests it holds.
 * Member contents are hashed in memory, while archive files are hashed in chunks from one
 * descriptor; both go through the same digest class, so their texts compare directly.
 */
#include "backup/manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "platform/os_error.h"
#include "records/codec.h"

namespace vellarin::record_codec {

template <>
struct Schema<Manifest::Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(VELLARIN_FIELD(Manifest::Entry, size, true),
                                                 VELLARIN_FIELD(Manifest::Entry, sha256, true));
};

// Manifest holds a map of Entry values, so the Entry schema is specialised first.
template <>
struct Schema<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::make_tuple(
      VELLARIN_FIELD(Manifest, format, true), VELLARIN_FIELD(Manifest, version, true),
      VELLARIN_FIELD(Manifest, createdAt, true), VELLARIN_FIELD(Manifest, files, true));
};

}  // namespace vellarin::record_codec

namespace vellarin {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Feed it with update as often as needed, then call hex once: that call finalises the context,
// which takes no more data afterwards.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      // Each byte gives two digits, high half first, so 0xaf becomes "af" and the 32 bytes become
      // 64 characters.
      text.push_back(kDigits[digest[i] >> 4]);
      text.push_back(kDigits[digest[i] & 15]);
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
};

}  // namespace

Result<Manifest> read_manifest(std::string_view text) {
  return record_codec::read_document<Manifest>(text);
}

std::string write_manifest_pretty(const Manifest& manifest) {
  return record_codec::write_document(manifest, true);
}

std::map<std::string, Manifest::Entry> hash_backup_members(const MemberMap& members) {
  std::map<std::string, Manifest::Entry> entries;
  for (const auto& [name, content] : members) {
    // The members come in key order, so each new entry belongs at the end and the hint spares a
    // search.
    entries.emplace_hint(entries.end(), name, Manifest::Entry{content.size(), sha256_hex(content)});
  }
  return entries;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  // Not blocking: opening a pipe for reading would wait for a writer while
  // the caller holds the storage lock.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(last_os_error_text());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The checks ask the open descriptor, not the path, so they concern the very file that is read
  // even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(last_os_error_text());
  // A pipe, device or folder is no archive, and is never read.
  if (!S_ISREG(info.st_mode)) return fail("VellarinのZIPを読み込めません");
  // Refuses a file that is already too large before any of it is read; exactly 268435456 bytes
  // still pass.
  if (static_cast<std::uint64_t>(info.st_size) > kArchiveLimit) return fail("ZIPが大きすぎます");
  Sha256 digest;
  std::uint64_t total = 0;
  std::array<char, 1 << 16> chunk;
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      // A signal interrupted the read before it delivered data, so it is simply repeated.
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // The file grew while it was read.
    if (total > kArchiveLimit) return fail("ZIPが大きすぎます");
    digest.update(chunk.data(), static_cast<std::size_t>(got));
  }
  return digest.hex();
}

bool file_has_sha256(const std::filesystem::path& path, std::string_view expected) {
  auto digest = file_sha256_hex(path);
  // A file that cannot be read counts as not matching. The comparison is exact, so an expected
  // digest in upper case never matches.
  return digest && *digest == expected;
}

}  // namespace vellarin
