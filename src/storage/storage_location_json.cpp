// The storage-location record read straight from its text: an object with the
// keys version and dataDirectory, or the two values as an array in that
// order. Stricter than a plain DOM parse: version or dataDirectory given
// twice is refused and integers must be written as integers. Other keys are
// skipped whatever they hold, as long as they are well-formed JSON.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/data_location.h"

namespace vellarin {

namespace {

class LocationReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  bool null() override { return scalar(Kind::other); }
  bool boolean(bool) override { return scalar(Kind::other); }
  bool number_integer(json::number_integer_t value) override {
    if (value >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(value));
    return scalar(Kind::other);
  }
  bool number_unsigned(json::number_unsigned_t value) override {
    if (top_level_value() && value <= UINT32_MAX) {
      unsigned_value_ = value;
      return scalar(Kind::u32);
    }
    return scalar(Kind::other);
  }
  bool number_float(json::number_float_t, const json::string_t&) override {
    return scalar(Kind::other);
  }
  bool string(json::string_t& value) override {
    if (top_level_value()) text_value_ = std::move(value);
    return scalar(Kind::text);
  }
  bool binary(json::binary_t&) override { return scalar(Kind::other); }

  bool start_object(std::size_t) override {
    if (!open_container()) return false;
    frames_.push_back(Frame::object);
    return true;
  }
  bool key(json::string_t& key) override {
    current_key_ = key;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!open_container()) return false;
    frames_.push_back(Frame::array);
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool complete() const { return has_version_ && has_directory_ && array_count_ <= 2; }
  StorageLocation record() const { return {version_, directory_}; }

 private:
  enum class Frame { object, array };
  enum class Kind { u32, text, other };

  // Whether the value being read is a member (or element) of the record.
  bool top_level_value() const { return frames_.size() == 1; }

  bool open_container() {
    if (frames_.empty()) return true;  // the record itself
    return value_at_top(Kind::other);
  }
  bool scalar(Kind kind) {
    if (frames_.empty()) return false;  // a bare scalar is not the record
    return value_at_top(kind);
  }
  // Called for each value directly inside the record and for nested ones.
  bool value_at_top(Kind kind) {
    if (!top_level_value()) return true;
    if (frames_.back() == Frame::array) {
      ++array_count_;
      if (array_count_ == 1) return take_version(kind);
      if (array_count_ == 2) return take_directory(kind);
      return false;
    }
    if (current_key_ == "version") return take_version(kind);
    if (current_key_ == "dataDirectory") return take_directory(kind);
    return true;  // other keys are skipped, once well-formed
  }
  bool take_version(Kind kind) {
    if (kind != Kind::u32 || has_version_) return false;
    version_ = static_cast<std::uint32_t>(unsigned_value_);
    has_version_ = true;
    return true;
  }
  bool take_directory(Kind kind) {
    if (kind != Kind::text || has_directory_) return false;
    directory_ = text_value_;
    has_directory_ = true;
    return true;
  }

  std::vector<Frame> frames_;
  std::string current_key_;
  std::uint64_t unsigned_value_ = 0;
  std::string text_value_;
  std::size_t array_count_ = 0;
  bool has_version_ = false;
  bool has_directory_ = false;
  std::uint32_t version_ = 0;
  std::string directory_;
};

}  // namespace

Result<StorageLocation> read_storage_location_json(std::string_view text) {
  // A byte-order mark is not JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the document");
  LocationReader reader;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                      nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok || !reader.complete()) return fail("not a storage-location record");
  return reader.record();
}

Result<std::string> write_storage_location_pretty(const StorageLocation& location) {
  nlohmann::ordered_json value;
  value["version"] = location.version;
  value["dataDirectory"] = location.data_directory;
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace vellarin
