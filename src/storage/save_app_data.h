// Saving the calendar data: the page sends the whole document together with
// the document and folder it last loaded; the save is refused when either no
// longer matches what is stored, so a change made meanwhile elsewhere is never
// overwritten unseen.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/app_data.h"
#include "storage/load_app_data.h"

namespace vellarin {

inline constexpr std::string_view kSaveDataChangedMessage =
    "DATA_CHANGED:保存直前に予定データが更新されました";
inline constexpr std::string_view kSaveFolderChangedMessage =
    "保存先が別の画面で変更されました。入力を控えて編集を閉じ、最新の保存先を確認してください";

inline constexpr std::string_view kUnstorableEventMessage =
    "予定名、ID、または開始・終了日時が正しくない予定は保存できません";

// An id and a title that are not blank, an end not before the start, and for
// a timed event both times with the end not before the start on a one-day
// event.
bool event_is_storable(const CalendarEvent& e);

// The rules a document must meet to be stored, in their order; the first one
// broken gives its message.
Status validate_app_data(const AppData& data);

// Whether the text is empty once Unicode white space is trimmed.
bool is_blank(std::string_view text);

// Loads the file, compares it with `expected`, validates `data` and writes
// it. Takes no lock: the caller holds the folder's lock file.
Result<AppData> validate_and_save_app_data(const std::filesystem::path& data_file,
                                           const AppData& data, const AppData& expected);

Result<DataWithDirectory> guarded_save_app_data(const AppData& data, const AppData& expected,
                                                std::string_view expected_directory);

// The command's body: the storage mutex, then the guarded save.
Result<DataWithDirectory> save_app_data_body(const AppData& data, const AppData& expected,
                                             std::string_view expected_directory);

}  // namespace vellarin
