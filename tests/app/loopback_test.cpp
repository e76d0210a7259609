#include "platform/loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/loopback_stub.h"

namespace tv::platform {
namespace {

using test::LoopbackStub;
using test::StubReply;
using test::StubRequest;

TEST(LoopbackTarget, TakesPortAndTargetOfTheExactForm) {
  auto parsed = parse_loopback_url("http://127.0.0.1:47821/brisquarn/claude@work/tok?x=1");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->port, 47821);
  EXPECT_EQ(parsed->target, "/brisquarn/claude@work/tok?x=1");
  auto edges = parse_loopback_url("http://127.0.0.1:65535/");
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->port, 65535);
  EXPECT_EQ(parse_loopback_url("http://127.0.0.1:1/health")->port, 1);
}

TEST(LoopbackTarget, RefusesEverythingElse) {
  for (const char* url : {
           "http://127.0.0.1:0/health", "http://127.0.0.1:65536/health", "http://127.0.0.1:123456/health",
           "http://127.0.0.1:/health", "http://127.0.0.1:80", "http://127.0.0.1:-1/health",
           "http://127.0.0.1:80@evil.example/brisquarn/", "http://127.0.0.1.evil.example:80/",
           "http://user@127.0.0.1:80/", "http://[::1]:80/", "http://127.0.0.2:80/", " http://127.0.0.1:80/",
           "http://127.0.0.1:80/brisquarn/../health", "http://127.0.0.1:80/brisquarn/.",
           "http://127.0.0.1:80/brisquarn/%2e%2E/health", "http://127.0.0.1:80/a/./b",
           "http://127.0.0.1:80/a b", "http://127.0.0.1:80/a\r\nX-Injected: 1", "http://127.0.0.1:80/a#frag",
           "http://127.0.0.1:80/\x7f", "http://127.0.0.1:80/\xc3\xa9", "http://127.0.0.1:80\\evil/",
       }) {
    EXPECT_FALSE(parse_loopback_url(url)) << url;
  }
  EXPECT_TRUE(parse_loopback_url("http://127.0.0.1:80/a/..b/.c?x=../y"));
}

std::string url_of(const LoopbackStub& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

TEST(LoopbackCall, PostsJsonAndReadsStatusBodyAndSignature) {
  LoopbackStub server([](const StubRequest&) { return StubReply{201, "answer", {{"X-Hemlar-Sig", "abc"}}}; });
  auto reply = loopback_call({url_of(server, "/brisquarn/codex/tok"), std::string("{\"a\":1}"), 2000, true, {}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, "answer");
  EXPECT_EQ(reply->signature, "abc");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/brisquarn/codex/tok");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_NE(requests[0].head.find("content-type: application/json"), std::string::npos);
  EXPECT_NE(requests[0].head.find("Host: 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
}

TEST(LoopbackCall, GetsWithoutABodyAndCanDropTheReply) {
  LoopbackStub server([](const StubRequest&) { return StubReply{200, "tollvane ok", {}}; });
  auto health = loopback_call({url_of(server, "/health"), std::nullopt, 2000, true, {}});
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->body, "tollvane ok");
  EXPECT_EQ(health->signature, "");
  auto dropped = loopback_call({url_of(server, "/health"), std::string("{}"), 2000, false, {}});
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(dropped->status, 200);
  EXPECT_EQ(dropped->body, "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].head.find("content-type"), std::string::npos);
}

TEST(LoopbackCall, FailsForForeignUrlsClosedPortsAndLateReplies) {
  EXPECT_FALSE(loopback_call({"http://localhost:80/health", std::nullopt, 2000, true, {}}));
  std::uint16_t closed = 0;
  {
    LoopbackStub gone([](const StubRequest&) { return StubReply{}; });
    closed = gone.port();
  }
  EXPECT_FALSE(loopback_call({"http://127.0.0.1:" + std::to_string(closed) + "/health", std::nullopt, 2000, true, {}}));
  LoopbackStub slow([](const StubRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return StubReply{200, "late", {}};
  });
  auto late = loopback_call({url_of(slow, "/health"), std::nullopt, 100, true, {}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "시간 안에 답이 없었어요");
}

}  // namespace
}  // namespace tv::platform
