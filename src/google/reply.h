// Reading Google's replies: a strict JSON reading (a key given twice in one
// object is refused), the text at "/error/message", and the one rule that
// turns a reply into a record or a message.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "google/http_client.h"

namespace vellarin {

// One JSON value followed by nothing but white space; a key repeated inside
// one object is refused naming the key. The error is an English description.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// The text at "/error/message" when that value is a JSON string.
std::optional<std::string> api_error_message(const nlohmann::json& value);

// What stands after ": " for a reply that is not a success: Google's
// "/error/message" when the body holds one, else "HTTP 404 Not Found".
std::string reply_error_detail(const HttpReply& reply);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// Reads a record from the reply's body.
template <class T>
using ReplyReader = std::function<Result<T>(std::string_view body)>;

inline constexpr std::string_view kApiErrorPrefix = "Google Calendar APIでエラーが発生しました: ";
inline constexpr std::string_view kApiUnreadablePrefix =
    "Google Calendar APIの応答を読み取れません: ";

// A 2xx reply read as the record ("Google Calendar APIの応答を読み取れません: "
// and the reader's description when it does not fit); any other status
// "Google Calendar APIでエラーが発生しました: " and the detail above.
template <class T>
Result<T> decode_reply(const HttpReply& reply, const ReplyReader<T>& read) {
  if (!is_success(reply.status))
    return fail(std::string(kApiErrorPrefix) + reply_error_detail(reply));
  auto record = read(reply.body);
  if (!record) return fail(std::string(kApiUnreadablePrefix) + record.error());
  return record;
}

// Field readers over a strictly parsed object, for the small reply records.
// Each answers the reading failure naming the key.
Result<std::string> required_text(const nlohmann::json& object, std::string_view key);
Result<std::string> optional_text(const nlohmann::json& object, std::string_view key);
Result<bool> optional_bool(const nlohmann::json& object, std::string_view key);

}  // namespace vellarin
