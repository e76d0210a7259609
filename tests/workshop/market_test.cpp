/*
 * Runs the market client against a local HTTPS server with scripted replies, then checks the
 * lists, theme texts and error texts that come out. A test serves a path first, calls the client,
 * and reads the hit count afterwards when it must show that no request went out. The install tests
 * need no network: they write to a theme store under the scratch folder and compare the stored
 * file before and after. The last two tests join both halves through the app command and also
 * count the events sent to the page.
 */
#include "workshop/market.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/cmd_market.h"
#include "core/core_fixture.h"
#include "core/themes.h"
#include "support/app_fixture.h"
#include "support/free_port.h"
#include "support/https_server.h"

namespace tv::workshop {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr const char* kTop = "/api/themes?sort=top";
constexpr const char* kNew = "/api/themes?sort=new";

// Both arguments are spliced in unescaped, so an id or name with a quote or backslash would break
// the JSON.
std::string theme_text(const std::string& id, const std::string& name = "Forest") {
  return R"({"schema":1,"id":")" + id + R"(","name":")" + name + R"(","terms":{"approve":"통과"}})";
}

// The theme goes in as a nested object, not as a quoted string, because the client takes it from
// the "data" member inside "theme".
std::string download_body(const std::string& theme) { return R"({"theme":{"data":)" + theme + "}}"; }

// The server's certificate is only accepted through its own authority file, so a client without
// ca_file fails in the TLS handshake.
MarketClient client_of(const test::HttpsServer& server) {
  MarketClient client;
  client.base = server.base();
  client.user_agent = "tollvane/test";
  client.ca_file = server.ca_file();
  return client;
}

class MarketTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The server is built on dir_, so the base set-up has to come first.
    server_ = std::make_unique<test::HttpsServer>(dir_);
    client_ = client_of(*server_);
    data_ = dir_ / "data";
  }
  void TearDown() override {
    // The server goes before the base tears down the folder it was built on.
    server_.reset();
    TempDirTest::TearDown();
  }

  std::unique_ptr<test::HttpsServer> server_;
  MarketClient client_;
  fs::path data_;
};

// Both paths are served, so a wrongly read sort shows up as the other id and not as a failed
// request. "NEW" rules out matching without regard to case, and "newest" rules out matching by
// prefix.
TEST_F(MarketTest, ListAsksForTopUnlessTheSortIsExactlyNew) {
  server_->serve(kTop, R"({"themes":[{"id":"top-one"}]})");
  server_->serve(kNew, R"({"themes":[{"id":"new-one"}]})");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"new", "new-one"}, {"top", "top-one"}, {"Top", "top-one"}, {"", "top-one"}, {"NEW", "top-one"}, {"newest", "top-one"}};
  for (const auto& [sort, id] : cases) {
    auto list = market_list(client_, sort);
    ASSERT_TRUE(list.ok()) << sort << ": " << list.error();
    EXPECT_EQ((*list)[0]["id"], id) << sort;
  }
}

// A member that is present passes through unchanged, even as an object or null. A missing member,
// or a reply that is not an object, gives an empty array instead, so null and [] stay distinct
// results.
TEST_F(MarketTest, ListPassesTheThemesMemberOnWhateverItHolds) {
  const std::vector<std::pair<std::string, json>> cases = {
      {R"({"themes":[{"id":"a1","x":[1]}],"more":1})", json::parse(R"([{"id":"a1","x":[1]}])")},
      {R"({"themes":{"b":1,"a":2}})", json::parse(R"({"b":1,"a":2})")},
      {R"({"themes":null})", json()},
      {R"({"other":[]})", json::array()},
      {R"([{"themes":[1]}])", json::array()},
      {R"("themes")", json::array()},
  };
  for (const auto& [body, want] : cases) {
    server_->serve(kTop, body);
    auto list = market_list(client_, "top");
    ASSERT_TRUE(list.ok()) << body << ": " << list.error();
    // Comparing the dumps also pins the member order: "b" must still come before "a".
    EXPECT_EQ(list->dump(), want.dump()) << body;
  }
}

TEST_F(MarketTest, FailingAndUnreadableRepliesGiveTheUsersTexts) {
  struct Case {
    std::string status;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"404 Not Found", R"({"error":"없음"})", "없음"},
      {"400 Bad Request", R"({"error":""})", ""},
      {"500 Internal Server Error", "<html><body>oops</body></html>", "서버가 500 로 답했어요"},
      {"503 Service Unavailable", R"({"error":5})", "서버가 503 로 답했어요"},
      {"404 Not Found", "", "서버가 404 로 답했어요"},
      {"200 OK", "<!doctype html><p>market</p>", "서버 답을 읽지 못했어요: syntax error while parsing value - invalid literal; last read: '<' at line 1 column 1"},
      {"200 OK", "{\n  \"themes\": [1,\n  ]}", "서버 답을 읽지 못했어요: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 3 column 3"},
      {"200 OK", std::string(20 * 1024 * 1024, ' '), "서버 답을 읽지 못했어요: 답이 10MiB 보다 커요"},
  };
  for (const auto& c : cases) {
    server_->serve_reply(kTop, c.status, c.body);
    auto list = market_list(client_, "top");
    ASSERT_FALSE(list.ok()) << c.status;
    // The cut keeps the 20 MiB body out of a failure message.
    EXPECT_EQ(list.error(), c.text) << c.status << " " << c.body.substr(0, 40);
  }
}

TEST_F(MarketTest, NoReplyNamesTheKindOfFailure) {
  MarketClient nowhere = client_;
  // The .invalid top-level domain is reserved and never resolves, so this fails at name lookup.
  nowhere.base = "https://market.invalid";
  auto dns = market_list(nowhere, "top");
  ASSERT_FALSE(dns.ok());
  EXPECT_EQ(dns.error(), "톨바네 서버에 닿지 않아요 — 주소를 찾지 못했어요 — 인터넷·DNS 를 확인해 주세요");

  MarketClient closed = client_;
  // A free port has no listener, so the connection is refused at once and no timeout is needed.
  closed.base = "https://127.0.0.1:" + std::to_string(test::free_loopback_port());
  auto refused = market_list(closed, "top");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "톨바네 서버에 닿지 않아요 — 연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요");

  // A redirect to plain http is never followed.
  server_->serve("/plain", R"({"themes":[{"id":"leak"}]})");
  // The port is what follows the last colon; searching from the front would stop at the colon of
  // "https:".
  std::string plain = "http://127.0.0.1:" + server_->base().substr(server_->base().rfind(':') + 1) + "/plain";
  // The extra header is passed as raw text, so it brings its own line ending.
  server_->serve_reply(kTop, "302 Found", "", "Location: " + plain + "\r\n");
  auto redirected = market_list(client_, "top");
  ASSERT_FALSE(redirected.ok());
  // Same wording as the "insecure" class in UnreachableReasonsByFailureClass, which sets a refused
  // protocol apart from a lost connection.
  EXPECT_EQ(redirected.error(), "톨바네 서버에 닿지 않아요 — 서버에 닿지 않아요");
  EXPECT_EQ(server_->hits("/plain"), 0);

  // Without the test's authority the local certificate is not trusted.
  MarketClient untrusted = client_;
  // Server and reply are in order here; only the authority file is gone, so the failure can come
  // from nothing but the certificate check.
  untrusted.ca_file = dir_ / "missing.pem";
  server_->serve(kTop, R"({"themes":[]})");
  auto refused_tls = market_list(untrusted, "top");
  ASSERT_FALSE(refused_tls.ok());
  EXPECT_EQ(refused_tls.error(), "톨바네 서버에 닿지 않아요 — 서버와 주고받지 못했어요");
}

// The leading word picks the reason and the detail after it is dropped, so transport wording never
// reaches the user. "network" and "timeout" share one reason, and a failure without a known class
// gets the general one.
TEST(MarketTexts, UnreachableReasonsByFailureClass) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dns: Could not resolve host", "주소를 찾지 못했어요 — 인터넷·DNS 를 확인해 주세요"},
      {"connect: Failed to connect", "연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요"},
      {"network: Recv failure", "연결이 끊겼어요 — 잠시 뒤 다시 해 볼게요"},
      {"timeout: Operation timed out after 15000 ms", "연결이 끊겼어요 — 잠시 뒤 다시 해 볼게요"},
      {"insecure: Protocol \"http\" not supported", "서버에 닿지 않아요"},
      {"Number of redirects hit maximum amount", "서버와 주고받지 못했어요"},
  };
  for (const auto& [failure, reason] : cases) {
    EXPECT_EQ(unreachable_text(failure), "톨바네 서버에 닿지 않아요 — " + reason) << failure;
  }
}

// The byte 0xff can never occur in UTF-8. It becomes U+FFFD, the three bytes EF BF BD, and the
// reply stays readable where a strict parser would reject all of it.
TEST(MarketTexts, RepliesAreReadAsTextWithBrokenSequencesReplaced) {
  auto reply = read_server_reply("{\"name\":\"a\xff\"}");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)["name"], "a\xEF\xBF\xBD");
}

// Cleaning lowercases the id, drops characters such as blanks and '!', and cuts at 40: "Two
// Words!" asks for twowords, and fifty 'A's ask for forty 'a's. What remains must have at least
// two characters, so "a/" fails as "a" and "가나" fails as nothing, while "zz" in the next test
// passes.
TEST_F(MarketTest, DownloadCleansTheIdBeforeAnyRequest) {
  std::string forty(40, 'a');
  server_->serve("/api/themes/twowords/download", download_body(theme_text("two")));
  server_->serve("/api/themes/" + forty + "/download", download_body(theme_text("long")));
  EXPECT_TRUE(market_download(client_, "Two Words!").ok());
  EXPECT_TRUE(market_download(client_, std::string(50, 'A')).ok());
  EXPECT_EQ(server_->hits("/api/themes/twowords/download"), 1);
  EXPECT_EQ(server_->hits("/api/themes/" + forty + "/download"), 1);

  for (const std::string id : {"a", "", "!!", "가나", "a/"}) {
    auto refused = market_download(client_, id);
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error(), "테마 id 가 이상해요") << id;
  }
  // These are the paths the refused ids would have led to; zero hits show the check comes before
  // the request.
  for (const std::string path : {"/api/themes/a/download", "/api/themes//download"}) EXPECT_EQ(server_->hits(path), 0);
}

// The theme is written out again from parsed JSON: the blank in [1, 2] goes, while "name" stays
// ahead of "id" as received.
TEST_F(MarketTest, DownloadGivesTheThemeAtItsPointerCompactInReceivedOrder) {
  server_->serve("/api/themes/zz/download", R"({"theme":{"data":{"schema":1,"name":"N","id":"zz","b":[1, 2]}}})");
  auto text = market_download(client_, "zz");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, R"({"schema":1,"name":"N","id":"zz","b":[1,2]})");

  // The last body has "data" inside an array element, which does not count as being under "theme".
  for (const std::string body : {R"({"theme":{}})", R"({"data":{}})", "[]", R"({"theme":[{"data":1}]})"}) {
    server_->serve("/api/themes/zz/download", body);
    auto missing = market_download(client_, "zz");
    ASSERT_FALSE(missing.ok()) << body;
    EXPECT_EQ(missing.error(), "테마 내용이 없어요") << body;
  }
}

TEST_F(MarketTest, InstallNeverReplacesAThemeTheUserMadeOrChanged) {
  // store_theme plays the user's own save and install_market_theme the market's. The tests below
  // depend on the store telling the two apart for the same id.
  auto mine = store_theme(data_, theme_text("forest", "My own"));
  ASSERT_TRUE(mine.ok()) << mine.error();
  fs::path file = themes_dir(data_) / "forest.json";
  std::string before = read(file);

  auto refused = install_market_theme(data_, theme_text("forest", "Market"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "같은 id(forest)의 내 테마가 이미 있어 받지 않았어요 — 그 테마를 지우거나 id 를 바꾼 뒤 다시 받아 주세요");
  EXPECT_EQ(read(file), before);

  // The same theme again is no loss; a theme the market wrote may be replaced by the market.
  EXPECT_TRUE(install_market_theme(data_, theme_text("forest", "My own")).ok());
  ASSERT_TRUE(install_market_theme(data_, theme_text("lake", "One")).ok());
  auto again = install_market_theme(data_, theme_text("lake", "Two"));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(read(themes_dir(data_) / "lake.json").find("Two"), std::string::npos);

  // Once the user changes it, it is theirs.
  ASSERT_TRUE(store_theme(data_, theme_text("lake", "Edited")).ok());
  // The id first came from the market, but the last write was the user's, and that is what
  // decides.
  auto edited = install_market_theme(data_, theme_text("lake", "Three"));
  ASSERT_FALSE(edited.ok());
  EXPECT_NE(read(themes_dir(data_) / "lake.json").find("Edited"), std::string::npos);
}

// The third text is 300043 bytes long, a little over 293 × 1024, which gives the 293KB in its
// message.
TEST_F(MarketTest, InstallRefusalsOfTheStoreLeaveNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {theme_text("joseon-court"), "기본 테마와 같은 id 는 쓸 수 없어요(다른 id 로 바꿔 주세요)"},
      {theme_text("ok", "<script>alert(1)</script>"), "테마에 코드처럼 보이는 내용이 있어 받지 않았어요"},
      {R"({"schema":1,"id":"big","name":"B","pad":")" + std::string(300000, 'x') + "\"}", "테마 파일이 너무 커요(293KB, 최대 256KB)"},
  };
  for (const auto& [text, error] : cases) {
    auto refused = install_market_theme(data_, text);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), error);
  }
  // A folder that was created but left empty is accepted as well as no folder at all.
  EXPECT_FALSE(fs::exists(themes_dir(data_)) && !fs::is_empty(themes_dir(data_)));
}

class MarketInstallTest : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    server_ = std::make_unique<test::HttpsServer>(dir_);
  }
  void TearDown() override {
    server_.reset();
    AppTest::TearDown();
  }
  // Counts the recorded events with the themes name, so other events from the app do not disturb
  // the checks.
  std::size_t themes_events() {
    std::size_t n = 0;
    for (const auto& e : shell().record().events) n += e.event == "quarn://themes" ? 1 : 0;
    return n;
  }

  std::unique_ptr<test::HttpsServer> server_;
};

TEST_F(MarketInstallTest, StoresUnderTheThemesOwnIdAndTellsThePage) {
  // The requested id and the theme's own id differ on purpose. "Market-7" is lowercased for the
  // path, while the file is named after "Dark Forest!", cleaned to DarkForest with its capitals
  // kept.
  server_->serve("/api/themes/market-7/download", download_body(theme_text("Dark Forest!")));
  app::Answer answer = app::market_install_with(app(), client_of(*server_), "Market-7");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The answer is JSON text, so the quotes are part of it.
  EXPECT_EQ(answer.text, R"("DarkForest")");
  EXPECT_TRUE(fs::exists(themes_dir(data_dir()) / "DarkForest.json"));
  EXPECT_EQ(themes_events(), 1u);
}

// The replies fail at successive stages: by status, by an unreadable body, by a clash with the
// local theme, and by an id the store refuses.
TEST_F(MarketInstallTest, AFailedInstallKeepsTheLocalThemeAndSendsNoEvent) {
  ASSERT_TRUE(store_theme(data_dir(), theme_text("forest", "Mine")).ok());
  std::string before = read(themes_dir(data_dir()) / "forest.json");
  const std::vector<std::pair<std::string, std::string>> replies = {
      {"500 Internal Server Error", "<html>down</html>"},
      {"404 Not Found", R"({"error":"그런 테마는 없어요"})"},
      {"200 OK", "<html>market</html>"},
      {"200 OK", download_body(theme_text("forest", "Theirs"))},
      {"200 OK", download_body(theme_text("fantasy-quarn"))},
  };
  for (const auto& [status, body] : replies) {
    server_->serve_reply("/api/themes/forest/download", status, body);
    app::Answer answer = app::market_install_with(app(), client_of(*server_), "forest");
    EXPECT_FALSE(answer.ok) << status << " " << body;
  }
  // Checked once after all five replies, so a write by any of them would show.
  EXPECT_EQ(read(themes_dir(data_dir()) / "forest.json"), before);
  EXPECT_EQ(themes_events(), 0u);
}

}  // namespace
}  // namespace tv::workshop
