/*
 * Turns the numeric result of a package identity query into an edition, or into an error message
 * that carries an unrecognised code.
 */
#include "app/services/edition.h"

#include <string>

#include "platform/process.h"

namespace vellarin {

std::uint32_t current_package_probe() { return current_package() ? 0 : 15700; }

Result<Edition> edition_test(const PackageProbe& probe) {
  std::uint32_t code = probe();
  if (code == 0 || code == 122) return Edition::packaged;
  if (code == 15700) return Edition::portable;
  return fail("Windowsのパッケージ識別情報を確認できません: " + std::to_string(code));
}

}  // namespace vellarin
