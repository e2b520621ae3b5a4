/*
 * Joins the configured base, the calendar id and the caller's pieces into one URL, stopping with
 * an error if the base does not parse or cannot be extended.
 */
#include "google/calendar_url.h"

#include "google/encoding.h"

namespace vellarin {

Result<std::string> calendar_events_url(const GoogleEndpoints& endpoints,
                                        std::string_view calendar_id,
                                        const std::vector<std::string>& pieces) {
  auto base = parse_google_url(endpoints.calendar_api_base());
  if (!base) return fail("Google Calendar APIのURLを準備できません: " + base.error());
  // A base that already carries a query or fragment cannot take segments.
  if (base->find_first_of("?#") != std::string::npos)
    return fail("Google Calendar APIのURLを組み立てられません");
  std::string url = std::move(*base);
  url += "/calendars/";
  url += path_segment_encode(calendar_id);
  // Encoding each piece on its own keeps the slashes added here distinct from characters inside an
  // id; with no pieces the URL ends at the calendar id.
  for (const auto& piece : pieces) {
    url += '/';
    url += path_segment_encode(piece);
  }
  return url;
}

}  // namespace vellarin
