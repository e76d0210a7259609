/*
 * Converts between instants, local dates and date texts. Calendar arithmetic goes through a count
 * of days since 1970-01-01: days_from_civil and civil_from_days undo each other, which add_days
 * uses to roll over months and parse_date_text to refuse dates that do not exist.
 */
#include "views/local_days.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace tv::views {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(Date d) {
  // Years are counted from March, so the leap day falls at the end; January and February belong to
  // the year before.
  std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (d.month + 9) % 12;
  // Days before the month, counting March as 0: April has mp 1 and (153 + 2) / 5 = 31.
  std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

}  // namespace

Date local_date_at(std::int64_t unix_ms) {
  std::time_t secs = static_cast<std::time_t>(unix_ms < 0 ? 0 : unix_ms / 1000);
  std::tm local {};
  ::localtime_r(&secs, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Date add_days(Date date, std::int64_t days) { return civil_from_days(days_from_civil(date) + days); }

std::string date_text(Date d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::optional<Date> parse_date_text(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
  Date date{*y, *m, *d};
  // The round trip catches days past the month's end: 2023-02-30 comes back as 2023-03-02 and is
  // refused.
  if (civil_from_days(days_from_civil(date)) != date) return std::nullopt;
  return date;
}

std::int64_t day_start_ms(Date date) {
  return static_cast<std::int64_t>(platform::local_midnight_ms(date.year, date.month, date.day));
}

}  // namespace tv::views
