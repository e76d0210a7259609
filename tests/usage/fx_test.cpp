/*
 * Checks how the KRW rate for one US dollar is chosen among a live reply, the saved file and a
 * fixed 1450. The fixture runs a local HTTPS server that counts requests, and keeps the data
 * directory and the failure state that each refresh receives. Most tests take initial_rate as the
 * start, call refresh with a made-up date and instant, then compare the rate, its date and its
 * source. As the time is passed in, the half-hour pause and the change of day are tested without
 * waiting.
 */
#include "usage/fx.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/core_fixture.h"
#include "support/free_port.h"
#include "support/https_server.h"

namespace tv::usage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRatePath = "/v6/latest/USD";
constexpr std::int64_t kNoon = 1'797'000'000'000;
constexpr std::int64_t kHalfHourMs = 1'800'000;

// The value is pasted in as raw JSON, so the caller also picks its type: "1400" gives a number,
// "\"1400\"" a string.
std::string reply_with(const std::string& krw) { return R"({"result":"success","rates":{"USD":1,"KRW":)" + krw + "}}"; }

class FxTest : public test::TempDirTest {
 protected:
  // The base class goes first because the server needs dir_. The data directory is only named
  // here, not created, so the live-rate test also covers saving into a directory that does not
  // exist yet.
  void SetUp() override {
    TempDirTest::SetUp();
    server_ = std::make_unique<test::HttpsServer>(dir_);
    service_.base = server_->base();
    service_.ca_file = server_->ca_file();
    data_ = dir_ / "data";
  }
  void TearDown() override {
    // The server is stopped before the base class tears down the directory it was given.
    server_.reset();
    TempDirTest::TearDown();
  }

  // Both rate and failure_ carry over from one call to the next, so a failed request affects later
  // refreshes in the same test.
  void refresh(FxRate& rate, const std::string& today, std::int64_t now_ms) {
    refresh_rate(rate, data_, service_, failure_, FxMoment{today, now_ms});
  }
  void write_fx(const std::string& text) {
    fs::create_directories(data_);
    write(data_ / "fx.json", text);
  }
  int hits() { return server_->hits(kRatePath); }

  std::unique_ptr<test::HttpsServer> server_;
  FxService service_;
  FxFailure failure_;
  fs::path data_;
};

void expect_rate(const FxRate& rate, double value, const std::string& date, const std::string& source) {
  EXPECT_DOUBLE_EQ(rate.rate, value);
  EXPECT_EQ(rate.date, date);
  EXPECT_EQ(rate.source, source);
}

TEST(FxReply, AcceptsOnlyANumberStrictlyBetween100And10000) {
  struct Case {
    std::string body;
    std::optional<double> rate;
  };
  // Both bounds are excluded: 100 and 10000 are refused, 100.01 and 9999.9 pass. The rate must be
  // a number under "rates" and "KRW"; another key, an array or a string gives nothing. The last
  // case cuts the reply just after the quote that opens "USD", leaving broken JSON.
  const std::vector<Case> cases = {
      {reply_with("1350.5"), 1350.5},
      {reply_with("1400"), 1400.0},
      {reply_with("100.01"), 100.01},
      {reply_with("9999.9"), 9999.9},
      {reply_with("100"), std::nullopt},
      {reply_with("10000"), std::nullopt},
      {reply_with("-1400"), std::nullopt},
      {reply_with("\"1400\""), std::nullopt},
      {reply_with("null"), std::nullopt},
      {R"({"rates":[1400]})", std::nullopt},
      {R"({"conversion_rates":{"KRW":1400}})", std::nullopt},
      {"[1400]", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {reply_with("1400").substr(0, 30), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rate_from_reply(c.body), c.rate) << c.body;
  }
}

TEST_F(FxTest, FileIsReadWhateverItsKeyOrderAndExtraKeys) {
  struct Case {
    std::string text;
    std::optional<double> rate;
  };
  // Both fields are required, the date must be a string, and the rate has the same excluded bounds
  // as a reply.
  const std::vector<Case> cases = {
      {R"({"rate":1390.25,"date":"2026-12-18"})", 1390.25},
      {R"({"date":"2026-12-18","rate":1390.25})", 1390.25},
      {R"({"rate":1390.25,"base":"USD","date":"2026-12-18"})", 1390.25},
      {R"({"rate":1390.25})", std::nullopt},
      {R"({"date":"2026-12-18"})", std::nullopt},
      {R"({"rate":100,"date":"2026-12-18"})", std::nullopt},
      {R"({"rate":10000,"date":"2026-12-18"})", std::nullopt},
      {R"({"rate":"1390","date":"2026-12-18"})", std::nullopt},
      {R"({"rate":1390,"date":20261218})", std::nullopt},
      {R"({"rate":1390,"date":"2026-12)", std::nullopt},
  };
  // Neither the file nor its directory exists yet, which reads as no rate.
  EXPECT_FALSE(read_fx(data_).has_value());
  for (const auto& c : cases) {
    write_fx(c.text);
    auto read = read_fx(data_);
    EXPECT_EQ(read.has_value(), c.rate.has_value()) << c.text;
    if (read && c.rate) expect_rate(*read, *c.rate, "2026-12-18", "cached");
  }
}

TEST_F(FxTest, LiveRateIsWrittenCompactlyAndNotAskedForAgainThatDay) {
  server_->serve(kRatePath, reply_with("1350.5"));
  FxRate rate = initial_rate(data_);
  expect_rate(rate, 1450.0, "", "fixed");
  refresh(rate, "2026-12-19", kNoon);
  expect_rate(rate, 1350.5, "2026-12-19", "live");
  EXPECT_EQ(read(data_ / "fx.json"), R"({"rate":1350.5,"date":"2026-12-19"})");
  // Ninety minutes later but on the same date: the date of the rate decides, not its age, so the
  // count stays at 1.
  refresh(rate, "2026-12-19", kNoon + 3 * kHalfHourMs);
  EXPECT_EQ(hits(), 1);

  // Past midnight the day's rate is fetched anew.
  server_->serve(kRatePath, reply_with("1360"));
  // 48 half hours make one day, and the date passed in moves on with the instant.
  refresh(rate, "2026-12-20", kNoon + 24 * 2 * kHalfHourMs);
  expect_rate(rate, 1360.0, "2026-12-20", "live");
  EXPECT_EQ(hits(), 2);
}

TEST_F(FxTest, TodaysCachedRateMakesNoRequest) {
  write_fx(R"({"rate":1391,"date":"2026-12-19"})");
  FxRate rate = initial_rate(data_);
  refresh(rate, "2026-12-19", kNoon);
  expect_rate(rate, 1391.0, "2026-12-19", "cached");
  EXPECT_EQ(hits(), 0);
}

TEST_F(FxTest, BadRepliesFallBackToTheFileAndLeaveItAlone) {
  const std::string yesterday = R"({"rate":1388.5,"date":"2026-12-18"})";
  write_fx(yesterday);
  for (const std::string& body : {reply_with("100"), reply_with("10000"), std::string("abc"), reply_with("\"x\"")}) {
    SCOPED_TRACE(body);
    // Without this, the first bad reply would hold back the later requests, all made at the same
    // instant, and the other bodies would go unread.
    failure_.clear();
    server_->serve(kRatePath, body);
    FxRate rate = initial_rate(data_);
    refresh(rate, "2026-12-19", kNoon);
    expect_rate(rate, 1388.5, "2026-12-18", "cached");
    EXPECT_EQ(read(data_ / "fx.json"), yesterday);
  }
  // An HTTP error counts the same.
  failure_.clear();
  server_->remove(kRatePath);
  FxRate rate = initial_rate(data_);
  refresh(rate, "2026-12-19", kNoon);
  expect_rate(rate, 1388.5, "2026-12-18", "cached");
}

TEST_F(FxTest, AfterAFailureNoRequestForHalfAnHourThenTheRateIsFetched) {
  // Points at a free port instead of the test server, so the request fails before there is any
  // reply to judge.
  service_.base = "https://127.0.0.1:" + std::to_string(test::free_loopback_port());
  FxRate rate = initial_rate(data_);
  refresh(rate, "2026-12-19", kNoon);
  expect_rate(rate, 1450.0, "", "fixed");

  // The service comes back, but the failure holds the next requests back.
  service_.base = server_->base();
  server_->serve(kRatePath, reply_with("1350.5"));
  // 1,799,999 ms after the failure, one short of the half hour, the request is still held back.
  refresh(rate, "2026-12-19", kNoon + kHalfHourMs - 1);
  expect_rate(rate, 1450.0, "", "fixed");
  EXPECT_EQ(hits(), 0);

  // Meanwhile a file that appears replaces the fixed rate.
  write_fx(R"({"rate":1377,"date":"2026-12-18"})");
  refresh(rate, "2026-12-19", kNoon + kHalfHourMs - 1);
  expect_rate(rate, 1377.0, "2026-12-18", "cached");
  EXPECT_EQ(hits(), 0);

  // A clock that went back cannot tell how long ago the failure was.
  refresh(rate, "2026-12-19", kNoon - 1);
  EXPECT_EQ(hits(), 0);

  // At exactly 1,800,000 ms the pause is over. The rate in hand is dated the day before, so it
  // does not stop the request.
  refresh(rate, "2026-12-19", kNoon + kHalfHourMs);
  expect_rate(rate, 1350.5, "2026-12-19", "live");
  EXPECT_EQ(hits(), 1);
}

TEST_F(FxTest, CertificateOfAnUntrustedServerIsAFailure) {
  // With no CA file to vouch for it, the server's certificate cannot be verified. The reply itself
  // is good, so only the certificate can explain the fixed rate.
  service_.ca_file.clear();
  server_->serve(kRatePath, reply_with("1350.5"));
  FxRate rate = initial_rate(data_);
  refresh(rate, "2026-12-19", kNoon);
  expect_rate(rate, 1450.0, "", "fixed");
  EXPECT_FALSE(fs::exists(data_ / "fx.json"));
}

TEST_F(FxTest, OversizedReplyIsAFailure) {
  // The padding alone is 409,600 bytes and stands before a valid rate, so the size is the only
  // reason to refuse it.
  server_->serve(kRatePath, R"({"pad":")" + std::string(400 * 1024, 'x') + R"(","rates":{"KRW":1350.5}})");
  FxRate rate = initial_rate(data_);
  refresh(rate, "2026-12-19", kNoon);
  expect_rate(rate, 1450.0, "", "fixed");
}

}  // namespace
}  // namespace tv::usage
