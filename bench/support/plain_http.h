// The floor of the Google benchmarks: one request sent plainly with libcurl
// on a new handle, its reply body kept.
#pragma once

#include <string>

namespace vellarin::bench {

// A GET, or a POST of `body` when it is not null, with one extra header.
std::string plain_request(const std::string& url, const char* body, const char* header);

}  // namespace vellarin::bench
