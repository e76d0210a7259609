#pragma once
// Local calendar dates and the local midnights the cost figures are cut at, in the machine's
// time zone.
#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tv::usage {

struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;
  auto operator<=>(const LocalDate&) const = default;
};

LocalDate local_date(std::int64_t ms);
// "%Y-%m-%d".
std::string date_text(const LocalDate& date);
// Local midnight at the start of the date, Unix ms. A midnight that a clock change skips is
// taken as the first instant after the gap; one that occurs twice as the earlier one.
std::int64_t local_midnight(const LocalDate& date);
// Local midnight of the first day of the month that `now` lies in.
std::int64_t month_start_ms(std::int64_t now);
// Local midnight of the Monday of the week that `now` lies in.
std::int64_t week_start_ms(std::int64_t now);
// "%Y-%m" of the local month of `now`.
std::string month_text(std::int64_t now);

inline constexpr std::int64_t kWeekMs = 604'800'000;

// The oldest modification time a log may have to be read: the month's start, or the start of
// last week's window when that lies earlier, so the week figures do not depend on when the app
// was started.
std::int64_t read_cutoff_ms(std::int64_t now);

// A file's modification time as Unix ms.
std::int64_t file_time_ms(std::filesystem::file_time_type time);

// The local date of an instant from the UTC offset of its hour, looked up once per hour: the
// time zone lookup is the dear part. An hour whose offset is the same at its first and its last
// second has that offset throughout (clock changes lie months apart); an hour with a change in
// it is looked up instant by instant.
class DateCache {
 public:
  LocalDate date(std::int64_t ms);

 private:
  struct Hour {
    std::int64_t hour = 0;
    std::int64_t offset = 0;  // seconds
    bool known = false;
    bool steady = false;
  };
  std::array<Hour, 1024> hours_{};  // by hour, one slot each: bounded, and runs of an hour hit
};

}  // namespace tv::usage
