/*
 * Checks how packed web files are found and served by request path, first over small tables built
 * here and then over the embedded one. A path goes to serve_asset, which uses an AssetProvider to
 * get the unpacked bytes and answers with a body, a content type and, for pages, a policy that
 * lists the script hashes. The small tables are built in a fixed order: pack, view, then provider,
 * each from the one before. Tests on the embedded table read file names and hashes from the table
 * rather than fixing them here.
 */
#include "ui/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ui/app_context.h"
#include "ui/asset_fixture.h"
#include "ui/asset_pack.h"

namespace tv::ui {
namespace {

using testing::pack_of;
using testing::PackView;

// Cuts the script directive out of a policy, without its closing semicolon, so that tests can
// compare it exactly: "default-src 'self'; script-src 'self'; object-src 'none'" gives "script-src
// 'self'". A last directive has no semicolon and runs to the end of the text. A policy without the
// directive gives an empty string.
std::string script_src(std::string_view policy) {
  const auto start = policy.find("script-src");
  if (start == std::string_view::npos) return {};
  const auto end = policy.find(';', start);
  return std::string(policy.substr(start, end == std::string_view::npos ? end : end - start));
}

TEST(AppContext, PolicyIsTheConfiguredOneLine) {
  // The exact length makes an added or dropped character fail here, even in a directive that no
  // other check looks at.
  EXPECT_EQ(kContentSecurityPolicy.size(), 273u);
  // An HTTP header value cannot contain a line feed, so the policy has to stay on one line.
  EXPECT_EQ(kContentSecurityPolicy.find('\n'), std::string_view::npos);
  EXPECT_EQ(script_src(kContentSecurityPolicy), "script-src 'self'");
}

TEST(PolicyWithScriptHashes, PutsHashesRightAfterSelf) {
  // The spans in the cases below point into this vector, so it has to outlive them.
  const std::vector<std::string_view> two{"'sha256-a'", "'sha256-b'"};
  struct Case {
    std::string_view policy;
    std::span<const std::string_view> hashes;
    std::string_view expected;
  };
  // With no hashes a policy that already allows 'self' comes back unchanged. Hashes follow 'self'
  // wherever it stands among the sources; if the directive lacks it, 'self' is put first and the
  // old sources stay behind the hashes. A policy without script-src gets one at the end.
  // Directives are rejoined with "; ", which is why ";img-src" gains a space.
  const Case cases[] = {
      {kContentSecurityPolicy, {}, kContentSecurityPolicy},
      {"default-src 'self'; script-src 'self'; object-src 'none'", two,
       "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; object-src 'none'"},
      {"script-src 'unsafe-eval' 'self' blob:", two,
       "script-src 'unsafe-eval' 'self' 'sha256-a' 'sha256-b' blob:"},
      {"script-src blob:;img-src data:", two,
       "script-src 'self' 'sha256-a' 'sha256-b' blob:; img-src data:"},
      {"default-src 'self'", two, "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
      {"", {}, "script-src 'self'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(policy_with_script_hashes(c.policy, c.hashes), c.expected) << c.policy;

  const std::string served(policy_with_script_hashes(kContentSecurityPolicy, two));
  EXPECT_EQ(script_src(served), "script-src 'self' 'sha256-a' 'sha256-b'");
  // The real policy has 'self' in other directives too. This one must come through without hashes,
  // so the insertion has to be tied to script-src and not to the first 'self' found.
  EXPECT_NE(served.find("font-src 'self' data:"), std::string::npos);
}

// --- Serving rules over a small table -------------------------------------------------------

class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    // The font bodies contain zero bytes, so their lengths are given explicitly; built from a
    // plain literal, the .ttf body would end at its first byte and be empty.
    pack_ = pack_of({{"/index.html", "<html>page</html>"},
                     {"/about.html", "<html>about</html>"},
                     {"/docs/index.html", "<html>docs</html>"},
                     {"/assets/app-AAAA_aaa.js", "export default 1;"},
                     {"/assets/app-BBBB-bbb.css", "body{}"},
                     {"/assets/a b.css", "p{}"},
                     {"/assets/font-CCCCCCCC.woff", std::string("wOFF\0\1\0\0", 8)},
                     {"/assets/font-DDDDDDDD.ttf", std::string("\0\1\0\0\0\x0b", 6)},
                     {"/assets/data-EEEEEEEE.bin", "raw"}});
    view_ = std::make_unique<PackView>(pack_);
    assets_ = std::make_unique<AssetProvider>(view_->table());
  }

  // Members are destroyed in reverse order of declaration, so the provider goes before the view it
  // was made from, and the view before the pack.
  AssetPack pack_;
  std::unique_ptr<PackView> view_;
  std::unique_ptr<AssetProvider> assets_;
};

TEST_F(Serving, ResolvesPathsAndFallsBackToThePage) {
  struct Case {
    std::string_view path;
    std::string_view body;
  };
  // A name is tried as a file, as a page with ".html" and as a folder with "index.html", after
  // trailing slashes are dropped: "/about/" reaches "/about.html" and "/docs//" reaches
  // "/docs/index.html". Escapes are decoded with hex digits in either case, so "%2D" is "-" and
  // "%5f" is "_". A cut or malformed escape is no error: like an unknown name, it gets the main
  // page.
  const Case cases[] = {
      {"/", "<html>page</html>"},
      {"", "<html>page</html>"},
      {"/index.html", "<html>page</html>"},
      {"/about", "<html>about</html>"},
      {"/about/", "<html>about</html>"},
      {"/docs", "<html>docs</html>"},
      {"/docs//", "<html>docs</html>"},
      {"/assets/app-AAAA_aaa.js", "export default 1;"},
      {"/assets/app-AAAA_aaa.js/", "export default 1;"},
      {"/assets/app%2DAAAA%5faaa.js", "export default 1;"},
      {"/assets/a%20b.css", "p{}"},
      {"/assets/a%2", "<html>page</html>"},
      {"/assets/%zzapp.js", "<html>page</html>"},
      {"/no/such/file", "<html>page</html>"},
      {"/assets/app-AAAA_aaa.jsx", "<html>page</html>"},
  };
  for (const auto& c : cases) {
    auto response = serve_asset(*assets_, c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->bytes, c.body) << c.path;
  }
}

TEST_F(Serving, PagesCarryThePolicyWithEveryScriptHash) {
  // The fixture has one .js file, so one hash is expected. It is taken over the unpacked script
  // text, since a browser hashes what it runs and not the packed bytes.
  const std::string expected_src = "script-src 'self' " + *csp_hash("export default 1;");
  // "/nowhere" matches no file, so this also covers the page sent as a fallback, which needs the
  // same policy as one asked for by name.
  for (std::string_view path : {"/", "/about", "/nowhere"}) {
    auto response = serve_asset(*assets_, path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content_type, "text/html");
    ASSERT_TRUE(response->csp) << path;
    EXPECT_EQ(script_src(*response->csp), expected_src) << path;
  }
}

TEST_F(Serving, ContentTypesAndNoPolicyForOtherFiles) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // An extension without a known type, here .bin, is sent as plain bytes. None of these replies
  // may carry a policy; that belongs to HTML pages.
  const Case cases[] = {
      {"/assets/app-AAAA_aaa.js", "text/javascript"},
      {"/assets/app-BBBB-bbb.css", "text/css"},
      {"/assets/font-CCCCCCCC.woff", "application/font-woff"},
      {"/assets/font-DDDDDDDD.ttf", "application/font-sfnt"},
      {"/assets/data-EEEEEEEE.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto response = serve_asset(*assets_, c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->content_type, c.type) << c.path;
    EXPECT_FALSE(response->csp) << c.path;
  }
}

TEST(ServingBrokenTables, BadStreamsAreNothingAndAnEmptyTableServesNothing) {
  const EmbeddedAssets empty{};
  AssetProvider none(empty);
  EXPECT_FALSE(none.get("/index.html"));
  // There is no main page to fall back to here, so even "/" yields no response instead of an empty
  // one.
  EXPECT_FALSE(serve_asset(none, "/"));
  EXPECT_TRUE(none.list().empty());

  AssetPack pack =
      pack_of({{"/index.html", "<html>page</html>"}, {"/assets/x-AAAAAAAA.js", "let x;"}});
  const auto js = std::find_if(pack.files.begin(), pack.files.end(),
                               [](const PackedFile& f) { return f.key.ends_with(".js"); });
  ASSERT_NE(js, pack.files.end());
  // Copied before the loop, because js points into the same list whose streams the loop
  // overwrites.
  const std::string good_js = js->brotli;
  for (auto& file : pack.files) {
    // Two kinds of damage: a complete stream with bytes left over after its end, and a stream one
    // byte short. Both must give nothing, not partial text.
    if (file.key == "/index.html") file.brotli = good_js + "trailing";
    if (file.key == "/assets/x-AAAAAAAA.js") file.brotli = good_js.substr(0, good_js.size() - 1);
  }
  // Built after the damage, so the table is made from the altered streams.
  PackView view(pack);
  AssetProvider broken(view.table());
  EXPECT_FALSE(broken.get("/index.html"));
  EXPECT_FALSE(broken.get("/assets/x-AAAAAAAA.js"));
  // The key exists but cannot be unpacked, and the main page is damaged too, so there is no body
  // to send in its place.
  EXPECT_FALSE(serve_asset(broken, "/assets/x-AAAAAAAA.js"));
}

// --- The table generated from the real web UI build -----------------------------------------

class GeneratedTable : public ::testing::Test {
 protected:
  AssetProvider assets_{embedded_assets()};
};

TEST_F(GeneratedTable, EveryListedKeyIsFoundWithItsValue) {
  const auto files = assets_.list();
  ASSERT_FALSE(files.empty());
  // Noted in the loop and checked after it, because the main page may stand at any place in the
  // list.
  bool has_page = false;
  for (const auto& file : files) {
    has_page = has_page || file.key == "/index.html";
    EXPECT_TRUE(file.key == "/index.html" || file.key.starts_with("/assets/")) << file.key;
    auto bytes = assets_.get(file.key);
    ASSERT_TRUE(bytes) << file.key;
    EXPECT_EQ(testing::brotli_window_bits(file.brotli), 22) << file.key;
  }
  EXPECT_TRUE(has_page);
}

TEST_F(GeneratedTable, ScriptHashesMatchTheScripts) {
  const auto& table = embedded_assets();
  std::vector<std::string> js_hashes;
  for (const auto& file : assets_.list()) {
    if (!file.key.ends_with(".js")) continue;
    auto bytes = assets_.get(file.key);
    ASSERT_TRUE(bytes);
    js_hashes.push_back(*csp_hash(*bytes));
  }
  ASSERT_FALSE(js_hashes.empty());
  // Equal counts together with the membership check below leave no room for a stale hash, as long
  // as no two scripts have the same content.
  EXPECT_EQ(table.script_hashes.size(), js_hashes.size());
  EXPECT_TRUE(std::is_sorted(table.script_hashes.begin(), table.script_hashes.end()));
  for (const auto& hash : js_hashes) {
    EXPECT_NE(std::find(table.script_hashes.begin(), table.script_hashes.end(), hash),
              table.script_hashes.end())
        << hash;
  }
  // The page's hashes must be the table's whole list in the same order; the policy text is built
  // from them, so the order shows in the header.
  const auto page_hashes = assets_.page_hashes("/index.html");
  EXPECT_TRUE(std::equal(page_hashes.begin(), page_hashes.end(), table.script_hashes.begin(),
                         table.script_hashes.end()));
}

TEST_F(GeneratedTable, PageAndFallbackCarryThePolicyWithHashesAfterSelf) {
  const auto& table = embedded_assets();
  const std::string page = *assets_.get("/index.html");
  std::string expected_src = "script-src 'self'";
  // Joined in table order, since the policy is compared as text and not as a set.
  for (auto hash : table.script_hashes) expected_src += " " + std::string(hash);
  // The last path looks like a script but is not stored. It gets the page as text/html, not a
  // script type guessed from the requested name.
  for (std::string_view path : {"/", "/index.html", "/no/such/screen", "/assets/nothing-here.js"}) {
    auto response = serve_asset(assets_, path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->bytes, page) << path;
    EXPECT_EQ(response->content_type, "text/html");
    ASSERT_TRUE(response->csp);
    EXPECT_EQ(script_src(*response->csp), expected_src);
    EXPECT_EQ(*response->csp, policy_with_script_hashes(kContentSecurityPolicy,
                                                        assets_.page_hashes("/index.html")));
  }
  EXPECT_NE(page.find("<title>톨바네</title>"), std::string::npos);
  EXPECT_NE(page.find("lang=\"ko\""), std::string::npos);
}

TEST_F(GeneratedTable, ScriptsAndStyleSheetsAreTypedAndCarryNoPolicy) {
  int scripts = 0;
  int sheets = 0;
  for (const auto& file : assets_.list()) {
    const std::string_view type = file.key.ends_with(".js")    ? "text/javascript"
                                  : file.key.ends_with(".css") ? "text/css"
                                                               : "";
    if (type.empty()) continue;
    auto response = serve_asset(assets_, file.key);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content_type, type) << file.key;
    EXPECT_FALSE(response->csp) << file.key;
    (file.key.ends_with(".js") ? scripts : sheets) += 1;
  }
  // Without these counts the test would pass on a table with no scripts or style sheets, as the
  // loop would check nothing.
  EXPECT_GT(scripts, 0);
  EXPECT_GT(sheets, 0);
}

// A perfect hash sends unknown keys to some slot as well, so a lookup has to compare the whole
// key. This searches for a key that shares a stored script's slot and expects it to be refused.
TEST_F(GeneratedTable, AKeyOneByteAwayInTheSameSlotIsNotFound) {
  const auto& table = embedded_assets();
  std::string stored;
  for (const auto& file : assets_.list()) {
    if (file.key.ends_with(".js")) stored = std::string(file.key);
  }
  ASSERT_FALSE(stored.empty());
  const auto slot =
      phf_slot(*phf_hashes(table.seed, stored), table.displacements, table.files.size());
  std::string neighbour;
  // Position 8 is the first character after "/assets/", so the folder part stays intact. Each
  // place is tried with the characters from '0' to 'z' until one candidate lands in the slot.
  for (std::size_t pos = 8; pos < stored.size() && neighbour.empty(); ++pos) {
    for (char c = '0'; c <= 'z' && neighbour.empty(); ++c) {
      std::string candidate = stored;
      candidate[pos] = c;
      // The stored key trivially hits its own slot, so it has to be ruled out as a candidate.
      if (candidate != stored && phf_slot(*phf_hashes(table.seed, candidate), table.displacements,
                                          table.files.size()) == slot) {
        neighbour = candidate;
      }
    }
  }
  ASSERT_FALSE(neighbour.empty());
  EXPECT_FALSE(assets_.get(neighbour));
  auto response = serve_asset(assets_, neighbour);
  ASSERT_TRUE(response);
  // A match by slot alone would have returned the script's bytes and type; the page and its policy
  // show that the request fell back.
  EXPECT_EQ(response->content_type, "text/html");
  EXPECT_TRUE(response->csp);
}

}  // namespace
}  // namespace tv::ui
