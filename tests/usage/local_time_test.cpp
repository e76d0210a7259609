// The cached local date of an instant: the C library's date, whatever the zone does around it.
#include <gtest/gtest.h>

#include <ctime>

#include "support/local_zone.h"
#include "usage/local_time.h"

namespace tv::usage {
namespace {

std::int64_t utc_seconds(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<std::int64_t>(timegm(&tm));
}

// Zones that change their clocks at midnight, within a UTC hour (half-hour shifts, some across
// the day's edge) or never but with a half-hour offset; each case is one change (or one day's
// start) as a UTC instant.
struct Case {
  const char* zone;
  std::int64_t at;  // Unix seconds
};

TEST(DateCache, AgreesWithTheZoneAroundClockChanges) {
  const Case cases[] = {
      {"Europe/Berlin", utc_seconds(2024, 3, 31, 1, 0)},
      {"Europe/Berlin", utc_seconds(2024, 10, 27, 1, 0)},
      {"America/Sao_Paulo", utc_seconds(2018, 11, 4, 3, 0)},  // midnight skipped
      {"America/Sao_Paulo", utc_seconds(2019, 2, 17, 2, 0)},  // 23:00 of the day before again
      {"Asia/Seoul", utc_seconds(1987, 5, 9, 17, 0)},
      {"Asia/Seoul", utc_seconds(1987, 10, 10, 17, 0)},
      {"Australia/Lord_Howe", utc_seconds(1987, 10, 24, 15, 30)},  // half past a UTC hour
      {"Australia/Lord_Howe", utc_seconds(1988, 3, 19, 15, 0)},
      {"Asia/Tehran", utc_seconds(2022, 9, 21, 19, 30)},  // back from 00:00 to 23:00, mid-hour
      {"America/St_Johns", utc_seconds(1988, 10, 30, 1, 31)},  // at 00:01 local, two hours back
      {"Asia/Kolkata", utc_seconds(2024, 6, 1, 18, 30)},  // a day starts at half past a UTC hour
      {"UTC", utc_seconds(1969, 12, 31, 23, 0)},           // before 1970
  };
  constexpr std::int64_t kFar = 1024 * 3600;  // one more turn of the cache's slots
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.at);
    test::LocalZone zone(c.zone);
    DateCache cache;
    auto check = [&](std::int64_t ms) {
      ASSERT_EQ(cache.date(ms), local_date(ms)) << ms;
      ASSERT_EQ(cache.date(ms + kFar * 1000), local_date(ms + kFar * 1000)) << ms;  // takes the slot over
    };
    for (std::int64_t s = c.at - 30 * 3600; s <= c.at + 30 * 3600; s += 15 * 60) check(s * 1000);
    for (std::int64_t s = c.at - 2 * 3600; s <= c.at + 2 * 3600; s += 60) check(s * 1000 + 999);
    for (std::int64_t ms : {c.at * 1000 - 1, c.at * 1000, c.at * 1000 + 1}) check(ms);
  }
}

}  // namespace
}  // namespace tv::usage
