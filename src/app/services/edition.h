// Which edition is running: the packaged one (installed from a package) or
// the portable one. Asked afresh by every command that depends on it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/result.h"

namespace vellarin {

enum class Edition { packaged, portable };

// The raw result of the package identity query: 0 (or 122) for a packaged
// process, 15700 for one without a package, anything else a failure.
using PackageProbe = std::function<std::uint32_t()>;

// The query answered from the package stand-in (current_package()).
std::uint32_t current_package_probe();

// The edition, or "Windowsのパッケージ識別情報を確認できません: " + the code.
Result<Edition> edition_test(const PackageProbe& probe);

}  // namespace vellarin
