// The user's own reminder sound: stored once in the data folder as
// "notification-sounds/custom.<ext>", replacing any earlier one, and read back
// for playing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "base/result.h"
#include "records/settings.h"

namespace vellarin {

// Stores `bytes`, the content of the file the user chose as `file_name`, in
// the data folder `dir` and answers its description.
Result<CustomNotificationSound> save_custom_sound(const std::filesystem::path& dir,
                                                  std::string_view file_name,
                                                  std::span<const std::uint8_t> bytes);

// What the settings show for the chosen file: the name's last component, cut
// to 120 characters, or `stored_file_name` when that is only white space.
std::string custom_sound_display_name(std::string_view file_name,
                                      std::string_view stored_file_name);

// Whether a stored name may be read: a bare file name of valid text, at least
// seven bytes long, beginning "custom.".
bool valid_stored_sound_name(std::string_view name);

// save_custom_notification_sound and load_custom_notification_sound.
void register_custom_sound_commands(Dispatcher& dispatcher);

}  // namespace vellarin
