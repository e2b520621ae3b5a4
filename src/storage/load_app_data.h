// Every reading of the calendar data file: recovery from companions, version
// check and migration, event-ID repair, normalisation, and a write-back only
// when something changed. Callers hold the storage locks of the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/app_data.h"

namespace vellarin {

// The answer of loading and saving: the document and the folder it is in.
struct DataWithDirectory {
  AppData data;
  std::string directory;
};

// {"data":<compact AppData>,"directory":"<text>"}, no white space.
std::string serialize_data_with_directory(const DataWithDirectory& answer);
// The same text, appended to `out`.
void write_data_with_directory(const DataWithDirectory& answer, std::string& out);

// A calendar data file's exact bytes and what the strict reader
// (app_data_from_json) made of them. A reader handed this for a file that
// still holds exactly these bytes takes the document from it instead of
// parsing the same 12 MB again; the answer is the same either way.
struct ReadAppData {
  std::string bytes;
  AppData data;
};

// "未対応の保存形式です（version: N）"
std::string unsupported_version_message(std::int64_t version);

// `known`: see ReadAppData.
Result<AppData> load_app_data_file(const std::filesystem::path& data_file,
                                   const ReadAppData* known = nullptr);

// Loads "calendar-data.json" of `folder`; `directory` is the folder as given.
Result<DataWithDirectory> load_app_data_in_folder(const std::filesystem::path& folder,
                                                  const ReadAppData* known = nullptr);

// Inside the guarded frame, on the folder's canonical path.
Result<DataWithDirectory> guarded_load_app_data();
Result<AppData> guarded_read_app_data();

// The stored calendar data, read strictly from the configured folder
// without any lock, recovery, migration or write-back. For the window's own
// reads of its settings, which must never wait on a lock file or the storage
// mutex and fall back to defaults on any failure.
Result<AppData> read_app_data_without_locks();

// The command's body: the storage mutex, then the guarded load.
Result<DataWithDirectory> load_app_data_body();

}  // namespace vellarin
