// Text encodings of the Google traffic: form-URL encoding (queries, form
// bodies, client authentication), URL path segments, Base64 and its URL-safe
// unpadded form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellarin {

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay,
// a blank becomes "+", every other byte "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);
// "+" as a blank, "%XX" decoded; a "%" without two hex digits stays as it is.
std::string form_urldecode(std::string_view text);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// "k1=v1&k2=v2", each name and value form-URL-encoded, in the given order.
std::string form_encode(const FormFields& fields);

// One URL path segment: "/", "%", "?", "#", blanks, controls, non-ASCII and
// the other characters the path-segment set names are percent-encoded.
std::string path_segment_encode(std::string_view text);

std::string base64(std::span<const std::uint8_t> bytes);
std::string base64(std::string_view bytes);
std::string base64url_unpadded(std::span<const std::uint8_t> bytes);

}  // namespace vellarin
