// The three native pickers as data: what each shows, filters and fills in.
// The desktop shell builds its dialogs from this table.
#pragma once

namespace vellarin {

enum class FileDialogMode { folder = 0, open_zip = 1, save_zip = 2 };

struct FileDialogSpec {
  FileDialogMode mode;
  bool save;             // asks for a new file's name
  bool pick_folders;     // chooses a folder, not a file
  bool must_exist;       // the chosen file must already exist
  const char* title;     // nullptr: the toolkit's own title
  const char* filter_label;  // nullptr: no filter
  const char* filter_pattern;
  const char* default_extension;  // added to a name typed without one; nullptr: none
  const char* default_name;       // nullptr: none
};

inline constexpr FileDialogSpec kFileDialogModes[] = {
    {FileDialogMode::folder, false, true, true,
     "フォルダーを選択（予定データの移行・復元先は専用の空フォルダー）", nullptr, nullptr,
     nullptr, nullptr},
    {FileDialogMode::open_zip, false, false, true, nullptr, "Vellarinバックアップ (*.zip)",
     "*.zip", "zip", nullptr},
    {FileDialogMode::save_zip, true, false, false, nullptr, "Vellarinバックアップ (*.zip)",
     "*.zip", "zip", "vellarin-backup.zip"},
};

constexpr const FileDialogSpec& file_dialog_spec(FileDialogMode mode) {
  return kFileDialogModes[static_cast<int>(mode)];
}

// The ZIP picker's mode for a caller that wants to write (save) or read.
constexpr FileDialogMode zip_dialog_mode(bool save) {
  return save ? FileDialogMode::save_zip : FileDialogMode::open_zip;
}

}  // namespace vellarin
