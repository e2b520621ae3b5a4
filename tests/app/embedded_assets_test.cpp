/*
 * Packs files into one blob, opens it again and checks that each path gives back the same bytes,
 * both through the functions and through the packing program. Opening checks the blob as a whole
 * and refuses a damaged one, and reading looks a path up exactly as it is written. The content
 * type is worked out separately, from the path and the leading bytes.
 */
#include "app/startup/embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/program.h"

namespace vellarin {
namespace {

// Makes repeatable bytes that look irregular: 0, 239, 222 and so on. The factor is odd, so each
// run of 256 bytes holds every value once, zero and line ends included.
std::string binary(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((i * 7919) & 0xff));
  return out;
}

TEST(EmbeddedAssets, ServesEveryFileByteForByteByExactPath) {
  // The empty file is there because it must be found and read as empty, which is not the same as a
  // path that is unknown.
  std::vector<AssetFile> files = {
      {"/index.html", "<!doctype html><html lang=\"ja\"></html>"},
      {"/assets/app.js", "export const x = '日本語';\n"},
      {"/assets/empty.txt", ""},
      {"/assets/noise.bin", binary(300'000)},
  };
  auto blob = pack_assets(files);
  ASSERT_TRUE(blob) << blob.error();
  auto assets = EmbeddedAssets::open(*blob);
  ASSERT_TRUE(assets) << assets.error();
  EXPECT_EQ(assets->size(), files.size());
  for (const AssetFile& f : files) {
    auto bytes = assets->read(f.path);
    ASSERT_TRUE(bytes) << f.path;
    EXPECT_EQ(*bytes, f.bytes) << f.path;
  }
  // Paths are not normalised: case, a missing or extra slash, ".." and a query all make a lookup
  // fail, even where the path would lead to a packed file.
  for (const char* outside : {"/", "/Index.html", "index.html", "/assets/app.js/", "/assets/",
                              "/assets/../index.html", "/index.html?x=1"}) {
    EXPECT_FALSE(assets->read(outside)) << outside;
  }
}

TEST(EmbeddedAssets, RefusesADamagedBlob) {
  auto blob = pack_assets({{"/index.html", binary(5000)}});
  ASSERT_TRUE(blob);
  EXPECT_FALSE(EmbeddedAssets::open(""));
  EXPECT_FALSE(EmbeddedAssets::open("not a blob at all"));
  // With its last ten bytes gone, the blob has to be refused on opening and not later, when a file
  // is read.
  EXPECT_FALSE(EmbeddedAssets::open(std::string_view(*blob).substr(0, blob->size() - 10)));
}

TEST(EmbeddedAssets, ContentTypeBySignatureThenExtension) {
  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  };
  // The signature wins over the name, so logo.bin with PNG bytes is image/png. Without a known
  // signature the extension decides, and its case counts: x.JS gets the general type. The explicit
  // length on the TTF head is needed because it starts with a zero byte.
  const Case cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/index-abc.js", "import x from './y.js';", "text/javascript"},
      {"/assets/index-abc.css", "body{}", "text/css"},
      {"/assets/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
      {"/assets/logo.bin", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"/assets/chime.ogg", "OggS\0\x02", "audio/ogg"},
      {"/assets/font.ttf", std::string("\0\1\0\0\0\x10", 6), "application/font-sfnt"},
      {"/assets/font.woff2", "wOF2\0\1", "font/woff2"},
      {"/assets/font.woff", "wOFF\0\1", "font/woff"},
      {"/assets/song.mid", "MThd\0\0\0\6", "audio/midi"},
      {"/assets/beep.wav", "RIFF\x24\0\0\0WAVEfmt ", "audio/wav"},
      {"/assets/icon.svg", "<svg/>", "image/svg+xml"},
      {"/assets/data", "plain", "application/octet-stream"},
      {"/assets/x.JS", "code", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
}

TEST(PackAssetsTool, PacksAFolderAndStopsWithoutABuiltPage) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart, and the removal clears what an earlier run
  // with the same id may have left.
  fs::path root = fs::temp_directory_path() / ("vellarin-pack-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "dist" / "assets");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // on disk before the packer starts.
  std::ofstream(root / "dist" / "index.html") << "<html></html>";
  std::ofstream(root / "dist" / "assets" / "a.css") << "body{color:red}";

  {
    testing::Program pack(VELLARIN_PACK_ASSETS_BIN, {(root / "dist").string(),
                                                     (root / "blob").string()});
    EXPECT_EQ(pack.wait(), 0);
  }
  std::ifstream in(root / "blob", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string blob = bytes.str();
  auto assets = EmbeddedAssets::open(blob);
  ASSERT_TRUE(assets) << assets.error();
  // Paths are relative to the packed folder, start with a slash and come out sorted, whatever
  // order the folder was read in.
  EXPECT_EQ(assets->paths(), (std::vector<std::string>{"/assets/a.css", "/index.html"}));
  EXPECT_EQ(assets->read("/assets/a.css"), "body{color:red}");

  // The stylesheet is still there, so it is the missing index.html that stops the tool. It has to
  // fail without leaving an output file behind.
  fs::remove(root / "dist" / "index.html");
  testing::Program pack(VELLARIN_PACK_ASSETS_BIN,
                        {(root / "dist").string(), (root / "blob2").string()});
  EXPECT_EQ(pack.wait(), 1);
  EXPECT_FALSE(fs::exists(root / "blob2"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vellarin
