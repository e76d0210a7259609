#pragma once
// Won per US dollar: fetched at most once a local day from the exchange-rate service, kept in
// fx.json for the days it cannot be reached, and 1450 when neither gives a rate.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tv::usage {

inline constexpr double kFixedRate = 1450.0;

struct FxRate {
  double rate = kFixedRate;
  std::string date;              // local YYYY-MM-DD; empty for the fixed rate
  std::string source = "fixed";  // "live", "cached" or "fixed"
};

// Where the rate is asked for. The process default reads TOLLVANE_FX_URL (the service's base
// address, without the path); only tests set the authority file.
struct FxService {
  std::string base;
  std::filesystem::path ca_file;
  long secs = 30;  // for the whole request, so a service that never answers cannot hold the round
};
FxService default_fx_service();

// The last failed fetch, shared by every caller in the process; tests keep their own.
class FxFailure {
 public:
  // True while a failure lies less than 1800 seconds before `now_ms` (or after it).
  bool holds_back(std::int64_t now_ms);
  void record(std::int64_t now_ms);
  void clear();

 private:
  std::mutex mutex_;
  std::optional<std::int64_t> at_ms_;
};
FxFailure& process_fx_failure();

// What the rate step needs of the clock.
struct FxMoment {
  std::string today;  // local YYYY-MM-DD
  std::int64_t now_ms = 0;
};
FxMoment fx_moment_now();

// fx.json in the data folder with the source "cached"; none when it is missing, unreadable or
// its rate is not strictly between 100 and 10000.
std::optional<FxRate> read_fx(const std::filesystem::path& data_dir);
// The starting rate of the usage watcher: read_fx, else the fixed rate.
FxRate initial_rate(const std::filesystem::path& data_dir);
// The won rate at /rates/KRW of a service reply; none when it is absent or out of range.
std::optional<double> rate_from_reply(const std::string& body);

// The rate step of each usage round: changes `current` in place, never fails.
void refresh_rate(FxRate& current, const std::filesystem::path& data_dir);
void refresh_rate(FxRate& current, const std::filesystem::path& data_dir, const FxService& service,
                  FxFailure& failure, const FxMoment& moment);

}  // namespace tv::usage
