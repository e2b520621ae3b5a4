// vellarin-pack-assets DIST OUT
//
// Packs every file below DIST (the page's build output) into the asset blob
// OUT that the executable carries. Paths become "/" + the path below DIST.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "app/startup/embedded_assets.h"

namespace fs = std::filesystem;

// Gathers the regular files below DIST in memory, sorts them by path and hands them to
// pack_assets, then writes the returned blob to a temporary file that is renamed to OUT. Failures
// that are checked before the rename return early, so OUT keeps its previous content.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vellarin-pack-assets DIST OUT\n";
    return 2;
  }
  fs::path dist = argv[1];
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec)) {
    std::cerr << "vellarin-pack-assets: " << dist.string()
              << " holds no built page (index.html is missing). Build the page first: "
                 "cd ui && npm ci && npm run build\n";
    return 1;
  }
  std::vector<vellarin::AssetFile> files;
  // An iteration error ends the loop just as reaching the end does; the check of ec afterwards
  // tells them apart.
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A failed open shows up here. An empty file sets failbit on bytes, not in, so it is still
    // packed.
    if (!in) {
      std::cerr << "vellarin-pack-assets: cannot read " << it->path().string() << '\n';
      return 1;
    }
    // With DIST "dist", dist/js/a.js becomes "/js/a.js".
    files.push_back({"/" + it->path().lexically_relative(dist).generic_string(), bytes.str()});
  }
  if (ec) {
    std::cerr << "vellarin-pack-assets: " << ec.message() << '\n';
    return 1;
  }
  // Directory iteration order is unspecified; sorting makes the input order repeatable.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  auto blob = vellarin::pack_assets(files);
  if (!blob) {
    std::cerr << "vellarin-pack-assets: " << blob.error() << '\n';
    return 1;
  }
  fs::path tmp = fs::path(argv[2]).concat(".tmp");
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *blob;
    if (!out) {
      std::cerr << "vellarin-pack-assets: cannot write " << tmp.string() << '\n';
      return 1;
    }
  }
  fs::rename(tmp, argv[2]);
  return 0;
}
