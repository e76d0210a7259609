/*
 * Converts between millisecond instants and local calendar dates, and finds the local starts of
 * days, weeks and months. Calendar arithmetic is done on day numbers by days_from_civil and
 * civil_from_days, while the C library supplies the time zone; where it gives no answer, the dates
 * and midnights fall back to UTC. The period starts go through local_date, then a date
 * calculation, then local_midnight. DateCache::date saves zone lookups by remembering the offset
 * of whole hours.
 */
#include "usage/local_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

namespace tv::usage {
namespace {

// Plain division rounds towards zero, which would put instants just before 1970 in the wrong day:
// floor_div(-1, 1000) is -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(int y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Day of that March-based year: 1 March gives 0 and 29 February gives (153 * 11 + 2) / 5 + 28 =
  // 365.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

std::time_t make_local(const LocalDate& date, int isdst) {
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  tm.tm_isdst = isdst;
  return std::mktime(&tm);
}

bool is_midnight_of(std::time_t t, const LocalDate& date) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return false;
  return tm.tm_year + 1900 == date.year && tm.tm_mon + 1 == date.month && tm.tm_mday == date.day &&
         tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0;
}

// Local wall-clock seconds minus the instant, as the C library reads the zone; none when it
// cannot.
std::optional<std::int64_t> utc_offset(std::int64_t t) {
  std::time_t at = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&at, &tm) == nullptr) return std::nullopt;
  std::int64_t wall = days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86'400 + tm.tm_hour * 3600 +
                      tm.tm_min * 60 + tm.tm_sec;
  return wall - t;
}

}  // namespace

LocalDate local_date(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(floor_div(ms, 1000));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return civil_from_days(floor_div(ms, 86'400'000));
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string date_text(const LocalDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::int64_t local_midnight(const LocalDate& date) {
  // Both readings of a repeated midnight, the earlier kept; in a gap neither round-trips and
  // mktime's move past the gap stands.
  std::time_t standard = make_local(date, 0);
  std::time_t summer = make_local(date, 1);
  // mktime shifts a time that does not exist or does not fit the isdst it was given, so each
  // result is read back and compared.
  bool standard_ok = standard != -1 && is_midnight_of(standard, date);
  bool summer_ok = summer != -1 && is_midnight_of(summer, date);
  std::time_t chosen = -1;
  if (standard_ok && summer_ok) {
    chosen = std::min(standard, summer);
  } else if (standard_ok || summer_ok) {
    chosen = standard_ok ? standard : summer;
  } else {
    chosen = make_local(date, -1);
  }
  if (chosen == -1) return days_from_civil(date.year, date.month, date.day) * 86'400'000;
  return static_cast<std::int64_t>(chosen) * 1000;
}

std::int64_t month_start_ms(std::int64_t now) {
  LocalDate today = local_date(now);
  return local_midnight({today.year, today.month, 1});
}

std::int64_t week_start_ms(std::int64_t now) {
  LocalDate today = local_date(now);
  // The shift by 3 below makes Mondays multiples of 7: day 0 leads to -3, which is Monday 29
  // December 1969.
  std::int64_t days = days_from_civil(today.year, today.month, today.day);
  // 1970-01-01 was a Thursday: Monday is 0 here.
  std::int64_t since_monday = floor_div(days + 3, 7) * 7 - 3;
  return local_midnight(civil_from_days(since_monday));
}

std::string month_text(std::int64_t now) {
  LocalDate today = local_date(now);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d", today.year, today.month);
  return text;
}

std::int64_t read_cutoff_ms(std::int64_t now) { return std::min(month_start_ms(now), week_start_ms(now) - kWeekMs); }

std::int64_t file_time_ms(std::filesystem::file_time_type time) {
  auto sys = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
}

LocalDate DateCache::date(std::int64_t ms) {
  const std::int64_t t = floor_div(ms, 1000);
  const std::int64_t hour = floor_div(t, 3600);
  // The mask stands in for a remainder and needs a power-of-two size; two hours may share a slot,
  // which is why the hour itself is stored and compared.
  Hour& slot = hours_[static_cast<std::uint64_t>(hour) & (hours_.size() - 1)];
  if (!slot.known || slot.hour != hour) {
    // Equal offsets at the hour's first and last second let one offset serve all of it; if they
    // differ or a lookup fails, the hour is marked unsteady and each call goes to local_date.
    auto first = utc_offset(hour * 3600);
    auto last = utc_offset(hour * 3600 + 3599);
    slot = {hour, first.value_or(0), true, first && first == last};
  }
  if (!slot.steady) return local_date(ms);
  // With an offset of 32'400, t = 54'000 adds up to 86'400 and gives day 1, 2 January 1970.
  return civil_from_days(floor_div(t + slot.offset, 86'400));
}

}  // namespace tv::usage
