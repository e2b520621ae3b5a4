// The settings records kept inside the calendar data: the application
// settings with notifications and display mode, and the Google integration
// records. Plain values; the JSON family is in records/record_io.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellarin {

enum class WindowDisplayMode { Taskbar, Tray, Both };

// "taskbar", "tray" or "both".
std::string_view window_display_mode_text(WindowDisplayMode mode);

struct CustomNotificationSound {
  std::string displayName;
  std::string storedFileName;
  std::string mimeType;
  std::string kind;  // "midi" or "audio"
  bool operator==(const CustomNotificationSound&) const = default;
};

// Member defaults are the default notification settings.
struct NotificationSettings {
  std::string soundId = "gentle-chimes";
  std::uint8_t volume = 35;
  std::uint8_t soundDurationSeconds = 12;
  std::optional<CustomNotificationSound> customSound;
  bool operator==(const NotificationSettings&) const = default;
};

NotificationSettings default_notification_settings();

struct GoogleOAuthClient {
  std::string clientId;
  std::string clientSecret;
  std::string projectId;
  bool operator==(const GoogleOAuthClient&) const = default;
};

struct GoogleAccount {
  std::string id;
  std::string email;
  std::string displayName;
  std::string calendarId;
  std::string calendarName;
  bool syncEnabled = true;
  std::string syncToken;
  std::string connectedAt;
  std::string lastSyncAt;
  std::string lastError;
  bool needsReauth = false;
  bool operator==(const GoogleAccount&) const = default;
};

// Member defaults are the default Google settings.
struct GoogleIntegrationSettings {
  bool enabled = false;
  std::optional<GoogleOAuthClient> client;
  std::vector<GoogleAccount> accounts;
  std::vector<std::string> defaultSyncTargets;
  bool operator==(const GoogleIntegrationSettings&) const = default;
};

struct AppSettings {
  std::string theme;
  bool sidebarCollapsed = false;
  std::uint8_t uiScalePercent = 100;
  WindowDisplayMode windowDisplayMode = WindowDisplayMode::Taskbar;
  NotificationSettings notifications;
  GoogleIntegrationSettings google;
  bool operator==(const AppSettings&) const = default;
};

}  // namespace vellarin
