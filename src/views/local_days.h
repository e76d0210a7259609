#pragma once
// Local calendar days for the timeline and the diary: dates, their texts and the instants at
// which they begin, in the machine's time zone with its daylight-saving rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::views {

struct Date {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  auto operator<=>(const Date&) const = default;
};

// The local date of an instant (Unix ms); instants before 1970 read as 1970-01-01.
Date local_date_at(std::int64_t unix_ms);
// Calendar arithmetic, independent of any time zone.
Date add_days(Date date, std::int64_t days);
// "%Y-%m-%d".
std::string date_text(Date date);
// Reads "%Y-%m-%d" strictly (a real calendar date, four-digit year); none otherwise.
std::optional<Date> parse_date_text(std::string_view text);
// The first instant of the local date: the earlier one where midnight occurs twice, the first
// existing one where it is skipped; 0 before 1970.
std::int64_t day_start_ms(Date date);
// The local date text of an instant.
inline std::string day_key(std::int64_t unix_ms) { return date_text(local_date_at(unix_ms)); }

}  // namespace tv::views
