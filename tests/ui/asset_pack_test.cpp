/*
 * Checks how a built web UI folder becomes a pack, from the hash of a single script up to reading
 * files back. csp_hash() and inline_scripts() are tested alone first, since the expectations for
 * whole packs are computed with csp_hash(). The main test then writes a small folder, packs it,
 * and reads each file through an AssetProvider over a PackView, so compression and key lookup are
 * covered together. The failing cases come last.
 */
#include "ui/asset_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ui/asset_fixture.h"
#include "ui/assets.h"

namespace tv::ui {
namespace {

constexpr std::string_view kEmptySha256 = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

TEST(CspHash, IsTheQuotedBase64Sha256) {
  EXPECT_EQ(*csp_hash(""), kEmptySha256);
  const std::string hash = *csp_hash("console.log(1)");
  // Two quotes, seven characters of "sha256-" and 44 of base64 make 53. A 32-byte digest leaves
  // two bytes over in base64, hence the single "=" at the end.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_TRUE(hash.starts_with("'sha256-"));
  EXPECT_TRUE(hash.ends_with("='"));
}

TEST(InlineScripts, FindsScriptElementsWithoutSrc) {
  struct Case {
    std::string_view html;
    std::vector<std::string> scripts;
  };
  // `data-src` is not `src`, and a ">" inside a quoted attribute does not end the tag. "\r\n" and
  // a lone "\r" become "\n", as an HTML parser does before a browser hashes the script. A script
  // never closed runs to the end of the text, but a tag cut off before its ">" yields nothing.
  const Case cases[] = {
      {"<script type=\"module\" crossorigin src=\"/assets/index-AAAA.js\"></script>", {}},
      {"<head><script>a()</script></head>", {"a()"}},
      {"<SCRIPT type=module>b()</SCRIPT >", {"b()"}},
      {"<script src=x.js></script><script\n>c()</script>", {"c()"}},
      {"<script data-src=\"x.js\">d()</script>", {"d()"}},
      {"<script data-x=\"a>b\" SRC='y.js'></script>", {}},
      {"<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
      {"<scripts>g()</scripts><noscript>h</noscript>", {}},
      {"<script>\r\nif (a) b();\rc();\n</script>", {"\nif (a) b();\nc();\n"}},
      {"<script>x = '<b>';</script>", {"x = '<b>';"}},
      {"<script>unclosed()", {"unclosed()"}},
      {"<script type=module", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

TEST(PackAssets, EveryFileBecomesACompressedEntryWithScriptAndPageHashes) {
  testing::DistFolder dist;
  const std::string page =
      "<!doctype html><html lang=\"ko\"><head>"
      "<script type=\"module\" crossorigin src=\"/assets/index-AbC_12-x.js\"></script>"
      "<script>window.inline = 1;</script></head><body></body></html>";
  dist.write("index.html", page);
  dist.write("assets/index-AbC_12-x.js", "export const a = 1;\n");
  dist.write("assets/chunk-ZZZZZZZZ.js", "export const b = 2;\n");
  dist.write("assets/index-Qq9_zz00.css", "body { color: red; }\n");
  // The length is given because the text holds zero bytes, which would otherwise cut it short.
  dist.write("assets/font-ABCDEFGH.woff2", std::string("wOF2\0\1\0\0rest", 12));
  dist.write("docs/index.html", "<p>docs</p>");

  auto pack = pack_assets(dist.root());
  ASSERT_TRUE(pack) << pack.error();

  std::vector<std::string> keys;
  for (const auto& file : pack->files) keys.push_back(file.key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/assets/chunk-ZZZZZZZZ.js", "/assets/font-ABCDEFGH.woff2",
                                      "/assets/index-AbC_12-x.js", "/assets/index-Qq9_zz00.css",
                                      "/docs/index.html", "/index.html"}));

  // Only the two .js files count here; the inline script's hash belongs to its page. The pack's
  // list is compared as it stands, so it must already be sorted.
  std::vector<std::string> expected_hashes{*csp_hash("export const a = 1;\n"),
                                           *csp_hash("export const b = 2;\n")};
  std::sort(expected_hashes.begin(), expected_hashes.end());
  EXPECT_EQ(pack->script_hashes, expected_hashes);
  EXPECT_EQ(pack->displacements.size(), 2u);

  ASSERT_EQ(pack->pages.size(), 2u);
  for (const auto& p : pack->pages) {
    if (p.key == "/index.html") {
      EXPECT_EQ(p.inline_hashes, std::vector<std::string>{*csp_hash("window.inline = 1;")});
    } else {
      EXPECT_EQ(p.key, "/docs/index.html");
      EXPECT_TRUE(p.inline_hashes.empty());
    }
  }

  // The view points into the pack's strings, so the pack has to outlive both it and the provider.
  testing::PackView view(*pack);
  AssetProvider assets(view.table());
  for (const auto& [relative, bytes] : dist.files()) {
    EXPECT_EQ(assets.get("/" + relative), bytes) << relative;
  }
  for (const auto& file : assets.list()) {
    // A window of 22 bits is read from the first byte: its lowest bit is 1 and the next three hold
    // 5, giving 17 + 5.
    EXPECT_EQ(testing::brotli_window_bits(file.brotli), 22) << file.key;
  }
}

TEST(PackAssets, FailsWithoutIndexHtml) {
  testing::DistFolder dist;
  dist.write("assets/index-AAAAAAAA.js", "1");
  auto pack = pack_assets(dist.root());
  ASSERT_FALSE(pack);
  EXPECT_NE(pack.error().find("has no index.html"), std::string::npos) << pack.error();

  auto missing = pack_assets(dist.root() / "no-such-dist");
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace tv::ui
