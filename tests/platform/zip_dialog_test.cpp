/*
 * Checks the two parts of choosing a zip file: a dialog whose answers are scripted through
 * environment variables, and the table of settings that describes each picker. The bool given to
 * pick_zip and zip_dialog_mode means saving when true and opening when false. The variables belong
 * to the whole process, so the first test clears both of them again.
 */
#include "platform/zip_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/file_dialog_modes.h"

namespace vellarin {
namespace {

TEST(ZipDialog, EachPickerFollowsItsOwnVariable) {
  ::setenv("VELLARIN_TEST_OPEN_FILE_DIALOG", "/backups/a b.zip", 1);
  ::setenv("VELLARIN_TEST_SAVE_FILE_DIALOG", "cancel", 1);
  auto dialog = make_headless_zip_dialog();
  EXPECT_EQ(dialog->pick_zip(nullptr, false), FileChoice(std::string("/backups/a b.zip")));
  EXPECT_EQ(dialog->pick_zip(nullptr, true), FileChoice(std::nullopt));

  ::unsetenv("VELLARIN_TEST_OPEN_FILE_DIALOG");
  ::unsetenv("VELLARIN_TEST_SAVE_FILE_DIALOG");
  // A new dialog is made once the variables are gone, so the checks hold whether they are read at
  // construction or at each pick.
  auto unscripted = make_headless_zip_dialog();
  EXPECT_FALSE(unscripted->pick_zip(nullptr, false));
  EXPECT_FALSE(unscripted->pick_zip(nullptr, true));
}

TEST(ZipDialog, ModesDescribeThePickers) {
  const auto& folder = file_dialog_spec(FileDialogMode::folder);
  EXPECT_STREQ(folder.title, "フォルダーを選択（予定データの移行・復元先は専用の空フォルダー）");
  EXPECT_TRUE(folder.pick_folders);
  const auto& open = file_dialog_spec(zip_dialog_mode(false));
  EXPECT_FALSE(open.save);
  EXPECT_TRUE(open.must_exist);
  EXPECT_EQ(open.default_name, nullptr);
  const auto& save = file_dialog_spec(zip_dialog_mode(true));
  EXPECT_TRUE(save.save);
  EXPECT_STREQ(save.default_name, "vellarin-backup.zip");
  EXPECT_STREQ(save.filter_label, "Vellarinバックアップ (*.zip)");  // ASCII parentheses
  EXPECT_STREQ(save.filter_pattern, "*.zip");
}

}  // namespace
}  // namespace vellarin
