#include "records/parse_failure.h"

#include <string_view>

namespace vellarin {

std::string parse_failure_text(const nlohmann::detail::exception& failure) {
  std::string_view what = failure.what();
  if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos)
    what.remove_prefix(end + 2);
  // The library quotes what it last read ("…; last read: '<bytes>'", maybe
  // followed by what it expected) and the digits of a number too large
  // ("number overflow parsing '<digits>'"): everything from the quote on
  // goes. Its names of tokens ("unexpected '}'") carry no input and stay.
  if (auto at = what.find("; last read: "); at != what.npos) what = what.substr(0, at);
  constexpr std::string_view kOverflow = "number overflow parsing";
  if (what.starts_with(kOverflow)) what = kOverflow;
  return std::string(what);
}

}  // namespace vellarin
