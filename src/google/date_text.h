// Calendar dates written "YYYY-MM-DD", shifted by whole days.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vellarin {

// The whole text as a year-month-day date (four, two and two digits), or
// nothing when it is not one or names a day that does not exist.
std::optional<std::chrono::year_month_day> parse_date_text(std::string_view text);

std::string date_text(std::chrono::year_month_day date);

// Reads text[from, from + count) as decimal digits; false when it is shorter
// or holds anything else.
bool parse_digits(std::string_view text, std::size_t from, std::size_t count, int& value);

// The date `days` days later (earlier when negative), or
// "日付の形式が正しくありません: <text>".
Result<std::string> offset_date_text(std::string_view text, int days);
Result<std::string> next_date_text(std::string_view text);

}  // namespace vellarin
