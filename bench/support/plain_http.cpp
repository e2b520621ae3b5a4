/*
 * Sends one request and gathers the reply body into a string that the write callback fills while
 * the transfer runs.
 */
#include "support/plain_http.h"

#include <curl/curl.h>

namespace vellarin::bench {

namespace {

std::size_t keep(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Any other count tells libcurl that the write failed and ends the transfer.
  return size * count;
}

}  // namespace

std::string plain_request(const std::string& url, const char* body, const char* header) {
  std::string reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, header);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  // libcurl keeps this pointer and measures the text up to its zero byte.
  if (body != nullptr) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
  curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace vellarin::bench
