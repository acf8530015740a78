// RFC 3339 date-time texts ("2024-05-01T10:00:00Z", "2024-05-01t10:00:00.5+02:00").
#pragma once

#include <string_view>

namespace quindo::updates {

// True for a full RFC 3339 date-time: real calendar date, time with optional fraction, and a
// "Z" or numeric offset. "T" and "Z" may be lower case; a leap second (60) is accepted.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace quindo::updates
