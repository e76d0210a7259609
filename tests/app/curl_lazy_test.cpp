// libcurl through the definitions that load it on first use.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/loopback_stub.h"

namespace {

using tv::test::LoopbackStub;
using tv::test::StubReply;
using tv::test::StubRequest;

// Libcurl may hand over the body in several pieces, so each is appended. Returning anything but
// the number of bytes offered would make the transfer fail with a write error.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

TEST(CurlLazy, TheDefinitionsAreOursAndNotLibcurls) {
  Dl_info info{};
  // dladdr names the loaded object that holds this address. Were the test linked straight to the
  // shared library, that path would contain "libcurl".
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&curl_easy_init), &info), 0);
  EXPECT_EQ(std::string(info.dli_fname).find("libcurl"), std::string::npos) << info.dli_fname;
}

TEST(CurlLazy, PostsThroughTheLoadedLibrary) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  LoopbackStub server([](const StubRequest&) { return StubReply{202, "pong", {{"x-hemlar-sig", "s1"}}}; });

  // Declared before the easy handle and so destroyed after it: CURLOPT_CURLU keeps the pointer,
  // and the URL handle has to outlive the transfer.
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  ASSERT_TRUE(url);
  std::string text = "http://127.0.0.1:" + std::to_string(server.port()) + "/brisquarn/x";
  ASSERT_EQ(curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(curl_url_get(url.get(), CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "127.0.0.1");
  // The host string was allocated by libcurl and has to go back through curl_free.
  curl_free(host);

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  ASSERT_TRUE(easy);
  std::unique_ptr<curl_slist, ListFree> headers(curl_slist_append(nullptr, "content-type: application/json"));
  const std::string payload = "{\"ping\":1}";
  std::string body;
  CURL* c = easy.get();
  EXPECT_EQ(curl_easy_setopt(c, CURLOPT_CURLU, url.get()), CURLE_OK);
  // "*" turns proxies off for every host, so a proxy variable in the environment can't divert the
  // loopback request.
  EXPECT_EQ(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(c, CURLOPT_WRITEDATA, &body), CURLE_OK);
  // Libcurl keeps this pointer without copying the bytes, so payload must stay unchanged until the
  // transfer ends. Setting it also makes the request a POST.
  EXPECT_EQ(curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data()), CURLE_OK);
  // The setopt arguments are variadic and not converted, hence the cast here and the L suffix on
  // the timeout.
  EXPECT_EQ(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())), CURLE_OK);
  CURLcode done = curl_easy_perform(c);
  ASSERT_EQ(done, CURLE_OK) << curl_easy_strerror(done);

  long status = 0;
  EXPECT_EQ(curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 202);
  EXPECT_EQ(body, "pong");
  curl_header* sig = nullptr;
  // Index 0 takes the first header of that name and -1 the last request of the transfer. The
  // result belongs to the easy handle and isn't freed here.
  ASSERT_EQ(curl_easy_header(c, "x-hemlar-sig", 0, CURLH_HEADER, -1, &sig), CURLHE_OK);
  EXPECT_STREQ(sig->value, "s1");
  EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/brisquarn/x");
  EXPECT_EQ(requests[0].body, payload);
  EXPECT_NE(requests[0].head.find("content-type: application/json"), std::string::npos);
  curl_global_cleanup();
}

}  // namespace
