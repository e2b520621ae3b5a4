// The page's files carried inside the executable: one blob holding an index
// and every file brotli-compressed. The build packs ui/dist into it; the
// shell serves each request by exact path, decompressed byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellarin {

struct AssetFile {
  std::string path;  // "/index.html", "/assets/..."
  std::string bytes;
};

// The blob of `files`, in the order given.
Result<std::string> pack_assets(const std::vector<AssetFile>& files);

class EmbeddedAssets {
 public:
  // Reads the index of a blob made by pack_assets; the blob must outlive
  // the set.
  static Result<EmbeddedAssets> open(std::string_view blob);

  std::size_t size() const { return index_.size(); }
  std::vector<std::string> paths() const;
  // The file's bytes; nothing for a path outside the set (or a damaged
  // entry).
  std::optional<std::string> read(std::string_view path) const;

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::string_view compressed;
  };
  std::map<std::string, Entry, std::less<>> index_;
};

// The type a file is served with: by its leading bytes where they reveal one
// (fonts, sounds, images), else by the name's extension. Scripts are
// "text/javascript" and stylesheets "text/css" exactly, as module scripts
// need.
std::string asset_content_type(std::string_view path, std::string_view bytes);

}  // namespace vellarin
