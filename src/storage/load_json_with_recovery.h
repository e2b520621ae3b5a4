// Choosing which file a JSON document is read from. A main file that is
// missing or unreadable gives way to its backup companion, then to its
// temporary companion; a recovered document is written back into the main
// file (the broken one set aside first). With no file at all the instance's
// default is used, unless recovery history shows the calendar existed here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file_io.h"

namespace vellarin {

// A chosen record and the exact bytes the main file now holds for it; no
// bytes for a default record nothing has written yet.
template <class T>
struct LoadedRecord {
  T record;
  std::optional<std::string> source;
};

// What one kind of file supplies to the shared steps.
template <class T>
struct RecoveryInstance {
  // Reads a candidate's whole text into the record, or the reader's
  // description of why not.
  std::function<Result<T>(std::string_view text)> parse;
  std::function<T()> make_default;
  // Writes the recovered record into the main file (no pre-update copy).
  std::function<Status(const std::filesystem::path& main, const T& record)> rewrite;
  // The pretty form the rewrite wrote.
  std::function<Result<std::string>(const T& record)> serialise;
  // Optional: looks at a main file that was read but did not parse, and may
  // refuse it before any companion replaces it (a file of a newer version
  // this reader does not know, say).
  std::function<Status(std::string_view text)> check_unreadable_main;
};

// Reading one candidate: its whole content, or the message naming why not.
Result<std::string> read_candidate_bytes(const std::filesystem::path& file);
std::string candidate_format_error(std::string_view description);

// Nothing to load: whether starting empty is allowed here (no recovery
// history of the calendar data file), or the message refusing it.
Status allow_default_record(const std::filesystem::path& main);

// Copies a broken main file beside itself as a new set-aside copy, never
// replacing an earlier one.
Status set_aside_broken_file(const std::filesystem::path& main);

template <class T>
Result<LoadedRecord<T>> load_json_with_recovery(const std::filesystem::path& main,
                                                const RecoveryInstance<T>& instance);

// The companions, in the order they are tried after the main file.
std::filesystem::path recovery_backup_path(const std::filesystem::path& main);
std::filesystem::path recovery_temporary_path(const std::filesystem::path& main);

template <class T>
Result<LoadedRecord<T>> load_json_with_recovery(const std::filesystem::path& main,
                                                const RecoveryInstance<T>& instance) {
  const std::filesystem::path backup = recovery_backup_path(main);
  const std::filesystem::path temporary = recovery_temporary_path(main);

  if (!metadata_readable(main) && !metadata_readable(backup) && !metadata_readable(temporary)) {
    if (auto allowed = allow_default_record(main); !allowed) return fail(allowed.error());
    return LoadedRecord<T>{instance.make_default(), std::nullopt};
  }

  auto read = [&](const std::filesystem::path& file) -> Result<LoadedRecord<T>> {
    auto bytes = read_candidate_bytes(file);
    if (!bytes) return fail(bytes.error());
    auto record = instance.parse(*bytes);
    if (!record) return fail(candidate_format_error(record.error()));
    return LoadedRecord<T>{std::move(*record), std::move(*bytes)};
  };

  std::string main_message;
  if (auto bytes = read_candidate_bytes(main); !bytes) {
    main_message = std::move(bytes.error());
  } else if (auto record = instance.parse(*bytes)) {
    return LoadedRecord<T>{std::move(*record), std::move(*bytes)};
  } else {
    if (instance.check_unreadable_main) {
      if (auto allowed = instance.check_unreadable_main(*bytes); !allowed)
        return fail(allowed.error());
    }
    main_message = candidate_format_error(record.error());
  }

  for (const auto& companion : {backup, temporary}) {
    auto recovered = read(companion);
    if (!recovered) continue;
    if (metadata_readable(main)) {
      if (auto kept = set_aside_broken_file(main); !kept) return fail(kept.error());
    }
    if (auto written = instance.rewrite(main, recovered->record); !written)
      return fail(written.error());
    auto bytes = instance.serialise(recovered->record);
    if (!bytes) return fail("復旧データを確認できません");
    recovered->source = std::move(*bytes);
    return recovered;
  }
  return fail(std::move(main_message));
}

}  // namespace vellarin
