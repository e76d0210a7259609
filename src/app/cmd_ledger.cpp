// get_ledger: decision statistics of today, this week or this month.
#include <ctime>

#include "app/cmd_ledger.h"
#include "app/commands.h"
#include "appctx/app.h"
#include "core/journal.h"
#include "platform/platform.h"

namespace tv::app {
namespace {

// Goes back `days` calendar days from a local date (days stay within one step of a month).
platform::LocalDate days_before(platform::LocalDate date, int days) {
  std::tm t {};
  t.tm_year = date.year - 1900;
  t.tm_mon = date.month - 1;
  // The day may drop to zero or below, and mktime carries it into the month before: 2 March less 5
  // days is day -3, which becomes 25 February in a common year.
  t.tm_mday = date.day - days;
  t.tm_hour = 12;  // noon keeps the normalisation clear of daylight-saving jumps
  t.tm_isdst = -1;
  std::time_t at = ::mktime(&t);
  std::tm back {};
  ::localtime_r(&at, &back);
  return {back.tm_year + 1900, back.tm_mon + 1, back.tm_mday, back.tm_wday};
}

json entries_json(const std::vector<Entry>& entries) {
  json list = json::array();
  // entry_to_json yields text, so it is parsed again to nest as an object instead of a quoted
  // string.
  for (const Entry& e : entries) list.push_back(json::parse(entry_to_json(e)));
  return list;
}

}  // namespace

// A range other than "week" or "month", unknown words included, starts at today's midnight.
std::uint64_t ledger_since(std::string_view range, platform::LocalDate today) {
  platform::LocalDate start = today;
  // Weekdays count from Sunday as 0, so this gives the days since Monday: Monday 1 gives 0,
  // Wednesday 3 gives 2 and Sunday 0 gives 6.
  if (range == "week") start = days_before(today, (today.weekday + 6) % 7);
  if (range == "month") start.day = 1;
  return platform::local_midnight_ms(start.year, start.month, start.day);
}

json ledger_json(const LedgerStats& s) {
  return json{{"since", s.since},           {"decisions", s.decisions},     {"allowed", s.allowed},
              {"always", s.always},         {"denied", s.denied},           {"inApp", s.inApp},
              {"inTerminal", s.inTerminal}, {"unknown", s.unknown},         {"waitTotalMs", s.waitTotalMs},
              {"waitMedianMs", s.waitMedianMs}, {"waitMaxMs", s.waitMaxMs}, {"turns", s.turns},
              {"recent", entries_json(s.recent)}};
}

Answer cmd_get_ledger(App& app, const CommandCall& call) {
  auto range = arg_string(call, "range");
  if (!range) return answer_error(range.error());
  std::uint64_t since = ledger_since(*range, platform::local_today());
  LedgerStats stats;
  {
    // The journal is locked just for the counting; the JSON is built from stats after the release.
    auto journal = app.core.journal.lock();
    stats = ledger_stats(journal->entries, since);
  }
  return answer_json(ledger_json(stats));
}

}  // namespace tv::app
