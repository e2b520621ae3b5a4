/*
 * Packs files into one blob and serves them from it again. Packing builds the index and the
 * compressed data side by side and joins them at the end. Opening walks the index first and then
 * cuts the data into one view per file, without decompressing; that work is done on each read. The
 * content type is found separately, from the bytes and name the caller passes in.
 */
#include "app/startup/embedded_assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstring>

namespace vellarin {

namespace {

// Layout: the magic, the count, then per file its path length, path, size
// and compressed size (little-endian), then the compressed files in order.
constexpr std::string_view kMagic = "VLASSET1";

// Lowest byte first, whatever the machine's own order: 300 is written as 2c 01 and six zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Consumes the eight bytes it reads, so successive calls walk the index. With fewer than eight
// left it returns false and leaves both arguments as they were.
bool get_u64(std::string_view& in, std::uint64_t& v) {
  if (in.size() < 8) return false;
  v = 0;
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // higher bits.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(8);
  return true;
}

}  // namespace

namespace {

// The output is allocated at its largest expected size and then cut to what the encoder wrote.
std::optional<std::string> compress(const std::string& bytes, int quality) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
  // The bound is 0 when brotli cannot express it in a size_t; the input size plus some room is
  // tried instead.
  std::string out(bound == 0 ? bytes.size() + 1024 : bound, '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(out_size);
  return out;
}

}  // namespace

Result<std::string> pack_assets(const std::vector<AssetFile>& files) {
  std::string index(kMagic);
  std::string data;
  put_u64(index, files.size());
  for (const AssetFile& file : files) {
    // A quick pass tells files that are compressed already (fonts, sounds,
    // images), which the slow best setting would not shrink either.
    auto compressed = compress(file.bytes, 1);
    // For 1000 bytes, a quick result of 899 is compressed again at the best setting, while 900 is
    // kept as it is. An empty file keeps its quick result, as no size is below 0.
    if (compressed && compressed->size() < file.bytes.size() * 9 / 10)
      compressed = compress(file.bytes, BROTLI_MAX_QUALITY);
    if (!compressed) return fail("cannot compress " + file.path);
    put_u64(index, file.path.size());
    index += file.path;
    put_u64(index, file.bytes.size());
    put_u64(index, compressed->size());
    data += *compressed;
  }
  return index + data;
}

// The entries point into `blob`, while paths are copied. Bytes after the last file's data are
// ignored.
Result<EmbeddedAssets> EmbeddedAssets::open(std::string_view blob) {
  if (blob.substr(0, kMagic.size()) != kMagic) return fail("the asset blob has no index");
  std::string_view in = blob.substr(kMagic.size());
  std::uint64_t count = 0;
  if (!get_u64(in, count)) return fail("the asset blob's index is cut short");
  struct Pending {
    std::string path;
    std::uint64_t size, compressed;
  };
  std::vector<Pending> pending;
  // The count is not used to reserve memory: one that is too large ends in an error as soon as the
  // index runs out.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t path_size = 0, size = 0, compressed = 0;
    // The length is checked before the path is cut, since substr would quietly return a shorter
    // one and remove_prefix must not go past the end.
    if (!get_u64(in, path_size) || in.size() < path_size)
      return fail("the asset blob's index is cut short");
    std::string path(in.substr(0, path_size));
    in.remove_prefix(path_size);
    if (!get_u64(in, size) || !get_u64(in, compressed))
      return fail("the asset blob's index is cut short");
    pending.push_back({std::move(path), size, compressed});
  }
  EmbeddedAssets assets;
  // A second pass is needed because the data starts only after the last index record, where `in`
  // now stands. Files carry no offsets, so their order in the index alone decides which bytes
  // belong to which path.
  for (Pending& p : pending) {
    if (in.size() < p.compressed) return fail("the asset blob is cut short at " + p.path);
    // When a path occurs twice, the later file replaces the earlier one.
    assets.index_.insert_or_assign(std::move(p.path), Entry{p.size, in.substr(0, p.compressed)});
    in.remove_prefix(p.compressed);
  }
  return assets;
}

// The paths come out in the map's sorted order, not in the order they were packed.
std::vector<std::string> EmbeddedAssets::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, entry] : index_) out.push_back(path);
  return out;
}

// The lookup takes a string_view without building a string, which the map's std::less<> allows.
std::optional<std::string> EmbeddedAssets::read(std::string_view path) const {
  auto it = index_.find(path);
  if (it == index_.end()) return std::nullopt;
  const Entry& entry = it->second;
  std::string out(entry.size, '\0');
  std::size_t out_size = out.size();
  auto status = BrotliDecoderDecompress(
      entry.compressed.size(), reinterpret_cast<const std::uint8_t*>(entry.compressed.data()),
      &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  // The decoder fails if the data needs more room than the recorded size; the second test catches
  // data that yields less.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) return std::nullopt;
  return out;
}

// Leading bytes win over the name: a file called notes.txt that starts with %PDF- is served as
// application/pdf.
std::string asset_content_type(std::string_view path, std::string_view bytes) {
  // The signature that starts with a zero byte needs its explicit length: measured as a C string
  // it would be empty, and an empty prefix matches every file.
  static const std::pair<std::string_view, const char*> signatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"OggS", "audio/ogg"},
      {"fLaC", "audio/flac"},
      {"ID3", "audio/mpeg"},
      {"MThd", "audio/midi"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OTTO", "font/otf"},
      {std::string_view("\x00\x01\x00\x00", 4), "application/font-sfnt"},
      {"%PDF-", "application/pdf"},
  };
  for (auto [magic, type] : signatures)
    if (bytes.starts_with(magic)) return type;
  // A RIFF file names its format in bytes 8 to 11, after a four-byte size, so at least 12 bytes
  // are needed to tell.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF")) {
    if (bytes.substr(8, 4) == "WAVE") return "audio/wav";
    if (bytes.substr(8, 4) == "WEBP") return "image/webp";
  }

  static const std::pair<std::string_view, const char*> extensions[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "application/font-sfnt"}, {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
      {".txt", "text/plain"},        {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
  };
  // Only the last path segment is searched, so a dot in a folder name is not taken for an
  // extension: /v1.2/readme has none.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The last dot counts, so app.min.js gives .js. The comparison is case-sensitive, and .PNG
    // finds no match here.
    std::string_view ext = name.substr(dot);
    for (auto [e, type] : extensions)
      if (ext == e) return type;
  }
  return "application/octet-stream";
}

}  // namespace vellarin
