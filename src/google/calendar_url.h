// URLs of the Calendar API's events: the base, "calendars", the calendar id
// and the caller's pieces, each one escaped path segment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "google/endpoints.h"

namespace vellarin {

// e.g. {"events", event_id} → <base>/calendars/<calendar>/events/<event>;
// no query yet.
Result<std::string> calendar_events_url(const GoogleEndpoints& endpoints,
                                        std::string_view calendar_id,
                                        const std::vector<std::string>& pieces);

}  // namespace vellarin
