// Large calendar-like JSON documents that carry their own number, so a test
// can tell from a file's content which document it is and rebuild it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellarin::testing {

inline std::string numbered_document(long number, int events = 400) {
  std::string text =
      "{\n  \"version\": 5,\n  \"number\": " + std::to_string(number) + ",\n  \"events\": [";
  for (int i = 0; i < events; ++i) {
    text += i ? ",\n    {" : "\n    {";
    text += "\"id\": \"event-" + std::to_string(number) + "-" + std::to_string(i) +
            "\", \"title\": \"会議 " + std::to_string(i) +
            "\", \"date\": \"2026-12-17\", \"notes\": \"" + std::string(200, 'n') + "\"}";
  }
  return text + "\n  ]\n}";
}

// The number a document carries, when the text is a whole document.
inline std::optional<long> document_number(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.contains("number")) return std::nullopt;
  return value["number"].get<long>();
}

}  // namespace vellarin::testing
