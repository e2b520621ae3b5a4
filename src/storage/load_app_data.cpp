#include "storage/load_app_data.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json_text.h"
#include "event_ids/complete_copy.h"
#include "event_ids/event_id_repair.h"
#include "event_ids/repair_guard.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "storage/atomic_writer.h"
#include "storage/data_location.h"
#include "storage/guarded.h"
#include "storage/load_json_with_recovery.h"
#include "storage/normalise_app_data.h"
#include "storage/recovery_history.h"
#include "storage/storage_lock.h"

namespace vellarin {

namespace {

using nlohmann::json;

// Finds the top-level version of a document without reading the rest of it:
// the value of the "version" key of an object, or the first element of an
// array. Stops at the first token that settles the question.
class VersionPeek : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> version;  // the whole number as written

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  // A whole number too large for any integer type arrives here as well.
  bool number_float(number_float_t, const string_t& text) override {
    std::string_view digits = text;
    if (digits.starts_with('-')) digits.remove_prefix(1);
    bool whole = !digits.empty() && digits.find_first_not_of("0123456789") == digits.npos;
    return whole ? number(text) : scalar();
  }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    want_ = depth_ == 1 && k == "version";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool at_version() const { return depth_ == 1 && (array_ ? !seen_first_ : want_); }
  bool scalar() {
    if (at_version()) return false;  // not a whole number: nothing to go by
    seen_first_ = true;
    return true;
  }
  bool number(std::string v) {
    if (at_version()) {
      version = std::move(v);
      return false;
    }
    seen_first_ = true;
    return true;
  }
  bool open(bool array) {
    if (at_version()) return false;
    if (depth_ == 0) array_ = array;
    if (depth_ == 1) seen_first_ = true;
    ++depth_;
    want_ = false;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ > 0;
  }

  int depth_ = 0;
  bool array_ = false;
  bool want_ = false;
  bool seen_first_ = false;
};

// Versions 1 to the current one, as the digits of a whole number.
bool known_version(std::string_view v) {
  return v.size() == 1 && v[0] >= '1' && v[0] <= static_cast<char>('0' + kCurrentAppDataVersion);
}

// A main file the strict reader refused may still be a perfectly good file of
// a newer version (a new enumerated text, say). Replacing it with an older
// companion would silently lose the newer data, so such a file is refused.
Status refuse_newer_unreadable_file(std::string_view text) {
  VersionPeek peek;
  json::sax_parse(text, &peek, json::input_format_t::json, false);
  if (peek.version && !known_version(*peek.version))
    return fail("未対応の保存形式です（version: " + *peek.version + "）");
  return {};
}

Result<std::string> pretty(const AppData& data) {
  std::string out;
  write_app_data_pretty(data, out);
  return out;
}

// The first pre-migration state of the file, kept once per old version and
// never replaced.
Status keep_migration_copy(const std::filesystem::path& data_file, std::uint32_t version) {
  const auto error = [](std::string description) {
    return fail("移行前バックアップを作成できません: " + description);
  };
  auto copy =
      data_file.parent_path() / ("calendar-data.v" + std::to_string(version) + ".backup.json");
  if (!metadata_readable(data_file) || metadata_readable(copy)) return {};
  auto bytes = read_file_bytes(data_file);
  if (!bytes) return error(bytes.error());
  std::string description;
  switch (create_complete_copy(copy, *bytes, description)) {
    case CopyOutcome::created:
    case CopyOutcome::exists:
      return {};
    case CopyOutcome::cannot_create:
    case CopyOutcome::cannot_complete:
      break;
  }
  return error(description);
}

}  // namespace

std::string unsupported_version_message(std::int64_t version) {
  return "未対応の保存形式です（version: " + std::to_string(version) + "）";
}

void write_data_with_directory(const DataWithDirectory& answer, std::string& out) {
  out += "{\"data\":";
  write_app_data_compact(answer.data, out);
  out += ",\"directory\":";
  append_json_string(out, answer.directory);
  out += '}';
}

std::string serialize_data_with_directory(const DataWithDirectory& answer) {
  std::string out;
  write_data_with_directory(answer, out);
  return out;
}

Result<AppData> load_app_data_file(const std::filesystem::path& data_file,
                                   const ReadAppData* known) {
  RecoveryInstance<AppData> instance{
      .parse = [known](std::string_view text) -> Result<AppData> {
        if (known && text == known->bytes) return known->data;
        return app_data_from_json(text);
      },
      .make_default = default_app_data,
      .rewrite = [](const std::filesystem::path& main,
                    const AppData& data) { return write_app_data_file(main, data); },
      .serialise = pretty,
      .check_unreadable_main = refuse_newer_unreadable_file,
  };
  // A main file still holding the bytes already read gives what reading and
  // parsing it would, without holding it whole a second time.
  const bool as_known = known && file_holds(data_file, known->bytes).value_or(false);
  auto loaded = as_known ? Result<LoadedRecord<AppData>>(LoadedRecord<AppData>{known->data, {}})
                         : load_json_with_recovery(data_file, instance);
  if (!loaded) return fail(std::move(loaded.error()));
  AppData& document = loaded->record;
  // The exact bytes the main file holds for the document, if any.
  const std::string* source = as_known         ? &known->bytes
                              : loaded->source ? &*loaded->source
                                               : nullptr;

  bool changed = false;
  if (document.version >= 1 && document.version <= 4) {
    if (auto kept = keep_migration_copy(data_file, document.version); !kept)
      return fail(kept.error());
    migrate_app_data(document);
    changed = true;
  } else if (document.version == kCurrentAppDataVersion) {
    changed = source == nullptr;  // a new calendar nothing has written yet
  } else {
    return fail(unsupported_version_message(document.version));
  }

  const bool repaired = repair_event_ids(document);
  changed |= repaired;
  changed |= normalise_app_data(document);
  if (!changed) return std::move(document);

  WriteOptions options{.pre_update_copy = true, .expected = std::nullopt};
  if (repaired) {
    if (source == nullptr) return fail("ID修復元のデータを確認できません");
    if (auto guarded = guard_event_id_repair(data_file, *source); !guarded)
      return fail(guarded.error());
    options.expected = as_known ? *source : std::move(*loaded->source);
  }
  if (auto written = write_app_data_file(data_file, document, options); !written)
    return fail(written.error());
  return std::move(document);
}

Result<DataWithDirectory> load_app_data_in_folder(const std::filesystem::path& folder,
                                                  const ReadAppData* known) {
  auto data = load_app_data_file(folder / kCalendarDataFileName, known);
  if (!data) return fail(std::move(data.error()));
  return DataWithDirectory{std::move(*data), path_text(folder)};
}

Result<DataWithDirectory> guarded_load_app_data() {
  return run_guarded(
      [](const std::filesystem::path& canonical) { return load_app_data_in_folder(canonical); });
}

Result<AppData> guarded_read_app_data() {
  return run_guarded([](const std::filesystem::path& canonical) {
    return load_app_data_file(canonical / kCalendarDataFileName);
  });
}

Result<AppData> read_app_data_without_locks() {
  auto dir = current_data_dir();
  if (!dir) return fail(std::move(dir.error()));
  // Only a regular file is read: a pipe in its place is never waited on.
  auto bytes =
      read_regular_file(*dir / kCalendarDataFileName, std::numeric_limits<std::size_t>::max() - 1);
  if (!bytes) return fail(std::move(bytes.error()));
  if (!*bytes) return fail("予定データを読み込めません");
  return app_data_from_json(**bytes);
}

Result<DataWithDirectory> load_app_data_body() {
  return with_storage_mutex(kLoadAppDataUnavailable, [] { return guarded_load_app_data(); });
}

}  // namespace vellarin
