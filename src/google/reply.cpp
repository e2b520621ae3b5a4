/*
 * Reads JSON replies in two ways: strictly for records, leniently for error messages.
 * parse_json_strict drives StrictSax, which builds the tree through its base class while refusing
 * repeated keys, and the field readers then take single values from the result. reply_error_detail
 * accepts a body of any shape and falls back to the HTTP status, so a failed request still yields
 * a message.
 */
#include "google/reply.h"

#include <set>
#include <vector>

#include "records/parse_failure.h"

namespace vellarin {

namespace {

using json = nlohmann::json;

// Builds the value tree while remembering the keys of every open object.
class StrictSax : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  // The false turns off exceptions in the base parser, so failures come back as a false return and
  // the text in error_.
  explicit StrictSax(json& root) : Base(root, false) {}

  // sax_parse is a template over the handler's type, so this method and the ones below are called
  // in place of the base's without being virtual. The set is pushed before any key arrives, which
  // keeps keys_.back() valid in key().
  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return Base::end_object();
  }
  bool key(std::string& name) {
    // Only the innermost open object is checked: {"a":{"a":1}} passes, while {"a":1,"a":2} is
    // refused. Returning false stops the parse.
    if (!keys_.back().insert(name).second) {
      error_ = "duplicate field `" + name + "`";
      return false;
    }
    return Base::key(name);
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_ = parse_failure_text(e) + " at byte " + std::to_string(position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  std::vector<std::set<std::string>> keys_;
  std::string error_;
};

// The pointer leads into `object` and lasts only as long as it. On a value that is not an object,
// find gives end(), so the key reads as missing.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<json> parse_json_strict(std::string_view text) {
  json root;
  StrictSax sax(root);
  // The final true demands the end of input after the value, so "{} x" fails.
  bool ok =
      json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return root;
}

std::optional<std::string> api_error_message(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* error = member(value, "error");
  if (error == nullptr || !error->is_object()) return std::nullopt;
  const json* message = member(*error, "message");
  if (message == nullptr || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

std::string reply_error_detail(const HttpReply& reply) {
  // Repeated keys are tolerated here, since the body only supplies wording for a failure already
  // known.
  auto parsed = json::parse(reply.body, nullptr, false);
  if (!parsed.is_discarded()) {
    if (auto message = api_error_message(parsed)) return *message;
  }
  return http_status_text(reply.status);
}

Result<std::string> required_text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return fail("missing field `" + std::string(key) + "`");
  if (!value->is_string())
    return fail("invalid type for `" + std::string(key) + "`: expected a string");
  return value->get<std::string>();
}

Result<std::string> optional_text(const json& object, std::string_view key) {
  // Only an absent key gives the empty string. An explicit null is present, so it fails in
  // required_text as not a string.
  if (member(object, key) == nullptr) return std::string();
  return required_text(object, key);
}

Result<bool> optional_bool(const json& object, std::string_view key) {
  const json* value = member(object, key);
  // Absent means false, but null or "true" in quotes is an error.
  if (value == nullptr) return false;
  if (!value->is_boolean())
    return fail("invalid type for `" + std::string(key) + "`: expected a boolean");
  return value->get<bool>();
}

}  // namespace vellarin
