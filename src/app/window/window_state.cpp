/*
 * Reads, migrates and writes the saved window placements. Text is parsed into a JSON tree, tried
 * first as the current document and then as the legacy one, and the loader turns either into a
 * current-format state. Saving loads that state, replaces one layout's profile and writes the
 * whole file again. Inner helpers report failures as results; the load and save functions at the
 * end absorb them into an empty state or a dropped save.
 */
#include "app/window/window_state.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "google/reply.h"
#include "platform/file_io.h"
#include "storage/atomic_writer.h"
#include "storage/data_location.h"
#include "storage/load_json_with_recovery.h"

namespace vellarin {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kFileName = "window-state.json";
constexpr const char* kLegacyCopyName = "window-state.v1.backup.json";

// Accepts only JSON integers that fit Int, so 5.0 is refused. Unsigned values are compared as
// 64-bit unsigned, since reading a huge one as signed would wrap; negative ones take the signed
// branch, where -8 passes for an x but fails for a width.
template <class Int>
Result<Int> whole(const json& v, const char* name) {
  bool integer = v.is_number_integer() || v.is_number_unsigned();
  if (integer) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(u);
    } else {
      auto i = v.get<std::int64_t>();
      if (i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
          i <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        return static_cast<Int>(i);
    }
  }
  return fail(std::string("invalid ") + name);
}

// The members of a record given as an object (by name) or, where allowed,
// as an array (by position).
Result<std::vector<const json*>> members(const json& v, std::initializer_list<const char*> names,
                                         bool array_allowed) {
  // The pointers refer into `v`, which must outlive them. They follow the order of `names`, so
  // callers index by position whichever form was given.
  std::vector<const json*> out;
  if (v.is_object()) {
    for (const char* n : names) {
      auto it = v.find(n);
      if (it == v.end()) return fail(std::string("missing ") + n);
      out.push_back(&*it);
    }
    return out;
  }
  // An array must have exactly as many elements as there are names, whereas an object may hold
  // extra members, which are ignored.
  if (array_allowed && v.is_array() && v.size() == names.size()) {
    for (const json& e : v) out.push_back(&e);
    return out;
  }
  return fail("wrong type");
}

// Reads five consecutive members starting at `first`: x, y, width, height, maximized. Both callers
// pass 1, because their member 0 is the layoutId or the version.
Result<WindowPlacement> placement_of(const std::vector<const json*>& m, std::size_t first) {
  auto x = whole<std::int32_t>(*m[first], "x");
  auto y = whole<std::int32_t>(*m[first + 1], "y");
  auto w = whole<std::uint32_t>(*m[first + 2], "width");
  auto h = whole<std::uint32_t>(*m[first + 3], "height");
  if (!x || !y || !w || !h) return fail("invalid placement");
  if (!m[first + 4]->is_boolean()) return fail("invalid maximized");
  return WindowPlacement{*x, *y, *w, *h, m[first + 4]->get<bool>()};
}

// One bad profile rejects the whole document. The version only has to be a whole number here; the
// loader decides which one it accepts.
Result<WindowStateFile> state_file_of(const json& v) {
  auto m = members(v, {"version", "profiles"}, true);
  if (!m) return fail(m.error());
  auto version = whole<std::uint32_t>(*(*m)[0], "version");
  if (!version || !(*m)[1]->is_array()) return fail("invalid state");
  WindowStateFile state{*version, {}};
  for (const json& p : *(*m)[1]) {
    auto pm = members(p, {"layoutId", "x", "y", "width", "height", "maximized"}, false);
    if (!pm) return fail(pm.error());
    if (!(*pm)[0]->is_string()) return fail("invalid layoutId");
    auto placement = placement_of(*pm, 1);
    if (!placement) return fail(placement.error());
    state.profiles.push_back({(*pm)[0]->get<std::string>(), *placement});
  }
  return state;
}

Result<LegacyWindowState> legacy_of(const json& v) {
  auto m = members(v, {"version", "x", "y", "width", "height", "maximized"}, true);
  if (!m) return fail(m.error());
  auto version = whole<std::uint32_t>(*(*m)[0], "version");
  auto placement = placement_of(*m, 1);
  if (!version || !placement) return fail("invalid legacy state");
  return LegacyWindowState{*version, *placement};
}

// A long long holds both the signed coordinates and the unsigned sizes unchanged.
void write_number(std::string& out, long long n) { out += std::to_string(n); }

fs::path state_path(const fs::path& folder) { return folder / kFileName; }

Status write_state(const fs::path& folder, const WindowStateFile& state) {
  std::error_code ec;
  // The outcome is not checked here; the returned status is that of the write alone.
  fs::create_directories(folder, ec);
  return write_json_atomic(
      state_path(folder), [&]() -> Result<std::string> { return write_window_state_pretty(state); },
      WriteOptions{.pre_update_copy = true, .expected = std::nullopt});
}

}  // namespace

Result<WindowStateOnDisk> read_window_state_json(std::string_view text) {
  auto tree = parse_json_strict(text);
  if (!tree) return fail(tree.error());
  // The order is unambiguous: a legacy object without "profiles" fails here, and as arrays the two
  // forms have two and six elements. If both fail, the legacy reader's error is the one returned.
  if (auto state = state_file_of(*tree)) return WindowStateOnDisk(*state);
  auto legacy = legacy_of(*tree);
  if (!legacy) return fail(legacy.error());
  return WindowStateOnDisk(*legacy);
}

// Built by hand because dumping a json object would sort its members by name; this keeps version
// first and layoutId at the head of each profile.
std::string write_window_state_pretty(const WindowStateFile& state) {
  std::string out = "{\n  \"version\": " + std::to_string(state.version) + ",\n  \"profiles\": ";
  if (state.profiles.empty()) return out + "[]\n}";
  out += "[\n";
  for (std::size_t i = 0; i < state.profiles.size(); ++i) {
    const WindowProfile& p = state.profiles[i];
    // dump quotes and escapes the id. The replace handler substitutes invalid UTF-8, which would
    // otherwise throw.
    out += "    {\n      \"layoutId\": " + json(p.layoutId).dump(-1, ' ', false, json::error_handler_t::replace);
    out += ",\n      \"x\": ";
    write_number(out, p.placement.x);
    out += ",\n      \"y\": ";
    write_number(out, p.placement.y);
    out += ",\n      \"width\": ";
    write_number(out, p.placement.width);
    out += ",\n      \"height\": ";
    write_number(out, p.placement.height);
    out += ",\n      \"maximized\": ";
    out += p.placement.maximized ? "true" : "false";
    out += i + 1 < state.profiles.size() ? "\n    },\n" : "\n    }\n";
  }
  return out + "  ]\n}";
}

WindowStateFile load_window_state(const fs::path& folder, const std::string& key) {
  fs::path main = state_path(folder);
  // With no main file, backup or temporary to read, the recovery loader is not started and the
  // state is simply empty.
  if (!metadata_readable(main) && !metadata_readable(recovery_backup_path(main)) &&
      !metadata_readable(recovery_temporary_path(main))) {
    return {};
  }
  RecoveryInstance<WindowStateOnDisk> instance{
      .parse = read_window_state_json,
      .make_default = [] { return WindowStateOnDisk(WindowStateFile{}); },
      .rewrite =
          [](const fs::path& target, const WindowStateOnDisk& value) -> Status {
        const auto* state = std::get_if<WindowStateFile>(&value);
        // Rewriting and serialising refuse a legacy value, so a legacy document changes format
        // only through the migration below, after the attempt to copy it.
        if (state == nullptr) return fail("legacy");
        return write_json_atomic(target, [&]() -> Result<std::string> {
          return write_window_state_pretty(*state);
        });
      },
      .serialise = [](const WindowStateOnDisk& value) -> Result<std::string> {
        const auto* state = std::get_if<WindowStateFile>(&value);
        if (state == nullptr) return fail("legacy");
        return write_window_state_pretty(*state);
      },
      .check_unreadable_main = {}};
  auto loaded = load_json_with_recovery(main, instance);
  if (!loaded) return {};
  // A current-form document with a version other than 2 counts as having no profiles.
  if (const auto* state = std::get_if<WindowStateFile>(&loaded->record))
    return state->version == 2 ? *state : WindowStateFile{};
  const auto& legacy = std::get<LegacyWindowState>(loaded->record);
  if (legacy.version != 1) return {};
  std::error_code ec;
  fs::path copy = folder / kLegacyCopyName;
  // An existing copy is kept, so a repeated migration does not replace the first one. The
  // error-code overloads keep a failed copy from throwing or stopping the migration.
  if (fs::exists(main, ec) && !fs::exists(copy, ec)) fs::copy_file(main, copy, ec);
  // The legacy file names no layout, so its placement is assigned to the current one. The caller
  // gets the migrated state even if writing it fails.
  WindowStateFile migrated{2, {{key, legacy.placement}}};
  (void)write_state(folder, migrated);
  return migrated;
}

void save_window_profile(const fs::path& folder, const std::string& key,
                         const WindowPlacement& placement) {
  WindowStateFile state = load_window_state(folder, key);
  // Removing the old entry before appending keeps layout ids unique and moves this layout to the
  // end, the most recent place.
  std::erase_if(state.profiles, [&](const WindowProfile& p) { return p.layoutId == key; });
  state.profiles.push_back({key, placement});
  // Drops entries from the front, the least recently saved. With 12 profiles a new layout makes 13
  // and the first goes; saving a known layout leaves 12.
  if (state.profiles.size() > kMaxWindowProfiles)
    state.profiles.erase(state.profiles.begin(),
                         state.profiles.end() - static_cast<std::ptrdiff_t>(kMaxWindowProfiles));
  state.version = 2;
  (void)write_state(folder, state);
}

// Without a default data folder there are no profiles, so the caller falls back as on a first run.
WindowStateFile load_window_state(const std::string& key) {
  auto folder = resolve_default_data_dir();
  if (!folder) return {};
  return load_window_state(folder->directory, key);
}

// Without a default data folder the placement is dropped silently.
void save_window_profile(const std::string& key, const WindowPlacement& placement) {
  auto folder = resolve_default_data_dir();
  if (!folder) return;
  save_window_profile(folder->directory, key, placement);
}

}  // namespace vellarin
