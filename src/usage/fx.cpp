/*
 * Keeps one won-per-dollar rate current by choosing between a live fetch, the saved copy and the
 * built-in value. refresh_rate is the centre: it returns early when the rate already belongs to
 * today or a recent failure still blocks, otherwise it asks the service and either saves the new
 * rate or falls back. The FxFailure passed in carries the wait from one call to the next; the
 * short overload supplies the process-wide one along with the clock. Replies and the saved file go
 * through the same range check, so a wild number from either is refused.
 */
#include "usage/fx.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json_fields.h"
#include "platform/https.h"
#include "platform/platform.h"

namespace tv::usage {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr const char* kFxFile = "fx.json";
constexpr const char* kFxTemp = "fx.json.tmp";
constexpr const char* kRatePath = "/v6/latest/USD";
constexpr const char* kDefaultBase = "https://open.er-api.com";
constexpr const char* kUserAgent = "tollvane/0.1";
constexpr std::size_t kReplyCap = 256 * 1024;
constexpr std::int64_t kRetryAfterMs = 1'800'000;
constexpr double kLowestRate = 100.0;
constexpr double kHighestRate = 10000.0;

bool rate_in_range(const json& value) {
  if (!value.is_number()) return false;
  double rate = value.get<double>();
  return std::isfinite(rate) && rate > kLowestRate && rate < kHighestRate;
}

std::optional<FxRate> parse_fx(const std::string& text) {
  // The third argument turns parse exceptions off: broken text gives a discarded value, which is
  // not an object and ends here as none.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto rate = doc.find("rate");
  auto date = doc.find("date");
  if (rate == doc.end() || date == doc.end() || !rate_in_range(*rate) || !date->is_string()) return std::nullopt;
  return FxRate{rate->get<double>(), date->get<std::string>(), "cached"};
}

void write_fx(const fs::path& data_dir, const FxRate& rate) {
  if (!platform::make_dirs(data_dir)) return;
  // The source is left out because parse_fx labels whatever it reads "cached"; a failed write is
  // ignored and the rate in memory still stands.
  json doc = {{"rate", rate.rate}, {"date", rate.date}};
  static_cast<void>(platform::write_file_atomic(data_dir / kFxFile, data_dir / kFxTemp, doc.dump()));
}

std::optional<double> fetch_rate(const FxService& service) {
  platform::HttpsOptions options{kUserAgent, service.ca_file, kReplyCap, service.secs};
  auto body = platform::https_get(service.base + kRatePath, options);
  if (!body) return std::nullopt;
  return rate_from_reply(*body);
}

void fall_back(FxRate& current, const fs::path& data_dir) {
  if (auto cached = read_fx(data_dir)) {
    current = *cached;
  } else {
    current = FxRate{};
  }
}

}  // namespace

FxService default_fx_service() {
  auto base = platform::env("TOLLVANE_FX_URL");
  FxService service;
  service.base = base && !base->empty() ? *base : std::string(kDefaultBase);
  return service;
}

// With a failure at 1'000'000 ms, calls are held back until 2'799'999 and let through at
// 2'800'000; a further failure moves the start.
bool FxFailure::holds_back(std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  if (!at_ms_) return false;
  // A clock that went back cannot tell how long ago the failure was.
  return now_ms < *at_ms_ || now_ms - *at_ms_ < kRetryAfterMs;
}

void FxFailure::record(std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  at_ms_ = now_ms;
}

void FxFailure::clear() {
  std::lock_guard lock(mutex_);
  at_ms_.reset();
}

FxFailure& process_fx_failure() {
  static FxFailure failure;
  return failure;
}

FxMoment fx_moment_now() {
  return FxMoment{platform::local_now_text("%Y-%m-%d"), static_cast<std::int64_t>(platform::now_ms())};
}

std::optional<FxRate> read_fx(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / kFxFile);
  if (!text) return std::nullopt;
  return parse_fx(*text);
}

FxRate initial_rate(const fs::path& data_dir) { return read_fx(data_dir).value_or(FxRate{}); }

std::optional<double> rate_from_reply(const std::string& body) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  const json* rates = member(doc, "rates");
  const json* rate = member(rates, "KRW");
  if (rate == nullptr || !rate_in_range(*rate)) return std::nullopt;
  return rate->get<double>();
}

void refresh_rate(FxRate& current, const fs::path& data_dir) {
  refresh_rate(current, data_dir, default_fx_service(), process_fx_failure(), fx_moment_now());
}

void refresh_rate(FxRate& current, const fs::path& data_dir, const FxService& service, FxFailure& failure,
                  const FxMoment& moment) {
  // A cached rate dated today also counts as done, so a restart does not ask again the same day.
  if (current.date == moment.today && current.source != "fixed") return;
  if (failure.holds_back(moment.now_ms)) {
    // Only a fixed rate is worth replacing while the wait lasts; a live or cached one from an
    // earlier day is kept.
    if (current.source == "fixed") {
      if (auto cached = read_fx(data_dir)) current = *cached;
    }
    return;
  }
  if (auto rate = fetch_rate(service)) {
    current = FxRate{*rate, moment.today, "live"};
    write_fx(data_dir, current);
    failure.clear();
    return;
  }
  failure.record(moment.now_ms);
  fall_back(current, data_dir);
}

}  // namespace tv::usage
