/*
 * Turns date text into a checked calendar date and back, so that days can be added across month
 * and year ends. offset_date_text joins the two directions, and the rest serves it or builds on
 * it.
 */
#include "google/date_text.h"

#include <cstdio>

namespace vellarin {
// The length is checked before a character is read. On a bad character value already holds the
// digits before it, so callers use it only after true.
bool parse_digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
  if (from + count > text.size()) return false;
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::optional<std::chrono::year_month_day> parse_date_text(std::string_view text) {
  int year, month, day;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !parse_digits(text, 0, 4, year) ||
      !parse_digits(text, 5, 2, month) || !parse_digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year{year},
                                   std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
  // The digits may still name no real day: "2023-02-29" parses but is refused here.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string date_text(std::chrono::year_month_day date) {
  char text[32];
  int length =
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return std::string(text, static_cast<std::size_t>(length));
}

Result<std::string> offset_date_text(std::string_view text, int days) {
  auto message = [&] { return fail("日付の形式が正しくありません: " + std::string(text)); };
  std::optional<std::chrono::year_month_day> date = parse_date_text(text);
  if (!date) return message();
  // Counting in sys_days lets the calendar carry over: "2024-02-28" plus 1 gives "2024-02-29", and
  // "2024-12-31" plus 1 gives "2025-01-01".
  std::chrono::year_month_day shifted{std::chrono::sys_days{*date} + std::chrono::days{days}};
  // Only four-digit years are written and read back.
  if (shifted.year() < std::chrono::year{0} || shifted.year() > std::chrono::year{9999}) {
    return message();
  }
  return date_text(shifted);
}

Result<std::string> next_date_text(std::string_view text) { return offset_date_text(text, 1); }

}  // namespace vellarin
