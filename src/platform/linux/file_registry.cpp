/*
 * Keeps registry values in one JSON file, nested as hive name, then key, then value name; a key is
 * one flat member name, whatever separators it holds. Reads load the document, look the key up
 * with find_key and turn the stored entry into a RegistryValue with decode. Writes and deletes
 * hand a callback to change_stand_in, which runs it under the file's lock. A callback that refuses
 * notes a RegistryError and answers false, so the file stays as it was. Failures of the file
 * itself come back as Kind::other with their text.
 */
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/linux/stand_in_file.h"
#include "platform/os_error.h"
#include "platform/registry.h"

namespace vellarin {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const char* hive_name(Hive hive) {
  return hive == Hive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

RegistryError not_found() { return {RegistryError::Kind::not_found, os_error_text(ENOENT)}; }
RegistryError access_denied() {
  return {RegistryError::Kind::access_denied, os_error_text(EACCES)};
}
RegistryError other(std::string description) {
  return {RegistryError::Kind::other, std::move(description)};
}

// Two lower-case digits for each byte, so 0x0a becomes "0a"; the third char of `pair` holds the
// NUL that snprintf adds.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    out += pair;
  }
  return out;
}

// Reads back what hex writes and takes upper-case digits too. An odd length or a character that is
// not a hex digit gives nullopt, while empty text gives an empty vector, so the two stay distinct.
std::optional<std::vector<std::uint8_t>> unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "1f" this is 1 * 16 + 15 = 31.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

ordered_json encode(const RegistryValue& value) {
  switch (value.type) {
    case RegistryValue::Type::text:
      return {{"type", "REG_SZ"}, {"data", value.text}};
    case RegistryValue::Type::expandable_text:
      return {{"type", "REG_EXPAND_SZ"}, {"data", value.text}};
    case RegistryValue::Type::binary:
      return {{"type", "REG_BINARY"}, {"data", hex(value.bytes)}};
    case RegistryValue::Type::number:
      return {{"type", "REG_DWORD"}, {"data", value.number}};
    case RegistryValue::Type::other:
      break;
  }
  // The content of a value of type other is not kept: decode gives back the type alone.
  return {{"type", "REG_NONE"}};
}

// Checks the shape of each part before converting it, because the JSON library throws when a value
// is converted to a type it does not have.
RegistryResult<RegistryValue> decode(const ordered_json& stored) {
  auto malformed = [] { return std::unexpected(other("malformed registry value")); };
  if (!stored.is_object() || !stored.contains("type") || !stored["type"].is_string())
    return malformed();
  std::string type = stored["type"];
  const ordered_json* data = stored.contains("data") ? &stored["data"] : nullptr;
  RegistryValue value;
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    if (data == nullptr || !data->is_string()) return malformed();
    value.type =
        type == "REG_SZ" ? RegistryValue::Type::text : RegistryValue::Type::expandable_text;
    value.text = *data;
  } else if (type == "REG_BINARY") {
    // Missing data, data that is not text and bad hex all end as nullopt here, so one check covers
    // them.
    auto bytes = data != nullptr && data->is_string() ? unhex(*data) : std::nullopt;
    if (!bytes) return malformed();
    value.type = RegistryValue::Type::binary;
    value.bytes = std::move(*bytes);
  } else if (type == "REG_DWORD") {
    // The parser marks only non-negative whole numbers as unsigned, so -1 and 1.5 are refused
    // here, and 4294967296 fails the 32-bit limit.
    if (data == nullptr || !data->is_number_unsigned() || *data > 0xFFFFFFFFu) return malformed();
    value.type = RegistryValue::Type::number;
    value.number = *data;
  } else {
    // A type name not handled above, REG_NONE included, is a value of type other and not an error.
    value.type = RegistryValue::Type::other;
  }
  return value;
}

class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(fs::path file) : file_(std::move(file)) {}

  // Takes no lock, since the file is replaced as a whole. A missing hive, key or name gives
  // not_found; an entry that is there but malformed gives Kind::other.
  RegistryResult<RegistryValue> read_value(Hive hive, std::string_view key,
                                           std::string_view name) override {
    auto document = read_stand_in(file_);
    if (!document) return std::unexpected(other(document.error()));
    const ordered_json* values = find_key(*document, hive, key);
    if (values == nullptr || !values->contains(name)) return std::unexpected(not_found());
    return decode((*values)[std::string(name)]);
  }

  RegistryResult<void> write_value(Hive hive, std::string_view key, std::string_view name,
                                   const RegistryValue& value, bool create_key) override {
    // Kept outside the callback because an error returned through change_stand_in carries only
    // text and would lose its Kind.
    std::optional<RegistryError> refusal;
    Status changed = change_stand_in(file_, [&](ordered_json& document) -> Result<bool> {
      // The key is looked for before the hive is judged: without create_key, a missing
      // machine-wide key gives not_found, not access_denied.
      bool key_exists = find_key(document, hive, key) != nullptr;
      if (!key_exists && !create_key) {
        refusal = not_found();
        return false;
      }
      // The machine-wide hive needs rights a user does not have.
      if (hive == Hive::local_machine) {
        refusal = access_denied();
        return false;
      }
      // Indexing creates the hive and key objects when they are missing and replaces a value
      // already stored under the name.
      document[hive_name(hive)][std::string(key)][std::string(name)] = encode(value);
      return true;
    });
    if (!changed) return std::unexpected(other(changed.error()));
    if (refusal) return std::unexpected(*refusal);
    return {};
  }

  RegistryResult<void> delete_value(Hive hive, std::string_view key,
                                    std::string_view name) override {
    std::optional<RegistryError> refusal;
    Status changed = change_stand_in(file_, [&](ordered_json& document) -> Result<bool> {
      const ordered_json* values = find_key(document, hive, key);
      if (values == nullptr) {
        refusal = not_found();
        return false;
      }
      // Comes after the key check and before the name check, so a missing name under an existing
      // machine-wide key gives access_denied.
      if (hive == Hive::local_machine) {
        refusal = access_denied();
        return false;
      }
      if (!values->contains(name)) {
        refusal = not_found();
        return false;
      }
      // The key object stays even when its last value goes, so a later write without create_key
      // still finds it.
      document[hive_name(hive)][std::string(key)].erase(std::string(name));
      return true;
    });
    if (!changed) return std::unexpected(other(changed.error()));
    if (refusal) return std::unexpected(*refusal);
    return {};
  }

 private:
  // Uses find, which adds nothing to the document, unlike indexing. The pointer leads into
  // `document` and must not outlive it.
  static const ordered_json* find_key(const ordered_json& document, Hive hive,
                                      std::string_view key) {
    auto h = document.find(hive_name(hive));
    if (h == document.end() || !h->is_object()) return nullptr;
    auto k = h->find(std::string(key));
    if (k == h->end() || !k->is_object()) return nullptr;
    return &*k;
  }

  fs::path file_;
};

}  // namespace

// Only puts the path together; change_stand_in makes the folders when a change is first asked for.
std::unique_ptr<Registry> make_file_registry(const fs::path& local_app_data) {
  return std::make_unique<FileRegistry>(local_app_data / "Vellarin" / "stand-ins" /
                                        "registry.json");
}

}  // namespace vellarin
