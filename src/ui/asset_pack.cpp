#include "ui/asset_pack.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "core/ids.h"
#include "platform/platform.h"

namespace tv::ui {
namespace fs = std::filesystem;
namespace {

constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindowBits = 22;
constexpr std::string_view kPageKey = "/index.html";

bool is_text_key(std::string_view key) {
  return key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css");
}

Result<std::string> brotli_compress(std::string_view data, BrotliEncoderMode mode) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) return fail("file too large to compress");
  std::string out(size, '\0');
  if (BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, mode, data.size(),
                            reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Every regular file below the folder as its key, in ascending order.
Result<std::vector<std::string>> list_keys(const fs::path& dist) {
  std::error_code ec;
  std::vector<std::string> keys;
  fs::recursive_directory_iterator it(dist, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      std::string key = "/";
      key += it->path().lexically_relative(dist).generic_string();
      keys.push_back(std::move(key));
    }
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool starts_with_ci(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  }
  return true;
}

std::size_t find_ci(std::string_view text, std::size_t pos, std::string_view word) {
  for (; pos < text.size(); ++pos) {
    if (starts_with_ci(text, pos, word)) return pos;
  }
  return std::string_view::npos;
}

struct ScriptTag {
  bool has_src = false;
  std::size_t end = std::string_view::npos;  // just past the closing '>'; npos when unclosed
};

// Reads the attributes of a start tag whose name ends at `pos`.
ScriptTag read_script_tag(std::string_view html, std::size_t pos) {
  ScriptTag tag;
  while (pos < html.size()) {
    while (pos < html.size() && (is_html_space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size() || html[pos] == '>') break;
    const std::size_t name_start = pos;
    while (pos < html.size() && !is_html_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/') {
      ++pos;
    }
    const std::string_view name = html.substr(name_start, pos - name_start);
    if (name.size() == 3 && starts_with_ci(name, 0, "src")) tag.has_src = true;
    while (pos < html.size() && is_html_space(html[pos])) ++pos;
    if (pos >= html.size() || html[pos] != '=') continue;
    ++pos;
    while (pos < html.size() && is_html_space(html[pos])) ++pos;
    if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
      const auto close = html.find(html[pos], pos + 1);
      pos = close == std::string_view::npos ? html.size() : close + 1;
    } else {
      while (pos < html.size() && !is_html_space(html[pos]) && html[pos] != '>') ++pos;
    }
  }
  if (pos < html.size()) tag.end = pos + 1;
  return tag;
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
    } else {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

std::string literal(std::string_view text) {
  std::string out = "std::string_view(\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      out.append(octal, sizeof octal);
    }
  }
  return out + "\", " + std::to_string(text.size()) + ")";
}

std::string span_of(const std::string& name, std::size_t count) { return count == 0 ? "{}" : name; }

void write_bytes(std::string& out, const std::string& name, std::string_view bytes) {
  constexpr std::size_t kPerLine = 24;
  out += "constexpr unsigned char " + name + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += i % kPerLine == 0 ? "\n    " : " ";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
    out += ',';
  }
  out += "\n};\n";
}

void write_literals(std::string& out, const std::string& name,
                    const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  out += "constexpr std::string_view " + name + "[] = {\n";
  for (const auto& text : texts) out += "    " + literal(text) + ",\n";
  out += "};\n";
}

void write_displacements(std::string& out, const std::string& name,
                         const std::vector<Displacement>& pairs) {
  if (pairs.empty()) return;
  out += "constexpr Displacement " + name + "[] = {\n";
  for (const auto& pair : pairs) {
    out += "    {" + std::to_string(pair.d1) + "u, " + std::to_string(pair.d2) + "u},\n";
  }
  out += "};\n";
}

Result<PackedPage> pack_page(std::string key, std::string_view html) {
  PackedPage page{std::move(key), {}};
  for (const auto& script : inline_scripts(html)) {
    auto hash = csp_hash(script);
    if (!hash) return fail(hash.error());
    page.inline_hashes.push_back(std::move(*hash));
  }
  return page;
}

}  // namespace

Result<std::string> csp_hash(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_len, EVP_sha256(), nullptr) !=
      1) {
    return fail("SHA-256 failed");
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_len));
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(base64.data()),
                     static_cast<std::size_t>(length)) +
         "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos, 4) == "<!--") {
      const auto close = html.find("-->", pos + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    const std::size_t after_name = pos + 7;
    if (!starts_with_ci(html, pos, "<script") ||
        (after_name < html.size() && !is_html_space(html[after_name]) && html[after_name] != '>' &&
         html[after_name] != '/')) {
      ++pos;
      continue;
    }
    const ScriptTag tag = read_script_tag(html, after_name);
    if (tag.end == std::string_view::npos) break;
    auto close = find_ci(html, tag.end, "</script");
    if (close == std::string_view::npos) close = html.size();
    if (!tag.has_src) scripts.push_back(normalize_newlines(html.substr(tag.end, close - tag.end)));
    pos = close;
    if (pos < html.size()) ++pos;
  }
  return scripts;
}

Result<AssetPack> pack_assets(const fs::path& dist) {
  auto keys = list_keys(dist);
  if (!keys) return fail(keys.error());
  if (!std::binary_search(keys->begin(), keys->end(), kPageKey)) {
    return fail("the built web UI in " + dist.string() + " has no index.html");
  }

  std::vector<PackedFile> files;
  std::vector<PackedPage> pages;
  AssetPack pack;
  for (const auto& key : *keys) {
    auto bytes = platform::read_file(dist / key.substr(1));
    if (!bytes) return fail(bytes.error());
    auto brotli =
        brotli_compress(*bytes, is_text_key(key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC);
    if (!brotli) return fail(key + ": " + brotli.error());
    if (key.ends_with(".js")) {
      auto hash = csp_hash(*bytes);
      if (!hash) return fail(key + ": " + hash.error());
      pack.script_hashes.push_back(std::move(*hash));
    }
    if (key.ends_with(".html")) {
      auto page = pack_page(key, *bytes);
      if (!page) return fail(key + ": " + page.error());
      pages.push_back(std::move(*page));
    }
    files.push_back({key, std::move(*brotli)});
  }
  std::sort(pack.script_hashes.begin(), pack.script_hashes.end());

  auto file_layout = build_phf(*keys);
  if (!file_layout) return fail(file_layout.error());
  pack.seed = file_layout->seed;
  pack.displacements = file_layout->pairs;
  for (std::size_t index : file_layout->order) pack.files.push_back(std::move(files[index]));

  std::vector<std::string> page_keys;
  for (const auto& page : pages) page_keys.push_back(page.key);
  auto page_layout = build_phf(page_keys);
  if (!page_layout) return fail(page_layout.error());
  pack.page_seed = page_layout->seed;
  pack.page_displacements = page_layout->pairs;
  for (std::size_t index : page_layout->order) pack.pages.push_back(std::move(pages[index]));
  return pack;
}

std::string table_source(const AssetPack& pack) {
  std::string out =
      "// Generated by tollvane-assetgen from the built web UI; do not edit.\n"
      "#include \"ui/asset_table.h\"\n\n"
      "namespace tv::ui {\nnamespace {\n\n";

  for (std::size_t i = 0; i < pack.files.size(); ++i) {
    write_bytes(out, "kFile" + std::to_string(i), pack.files[i].brotli);
  }
  out += "\nconstexpr AssetFile kFiles[] = {\n";
  for (std::size_t i = 0; i < pack.files.size(); ++i) {
    out += "    {" + literal(pack.files[i].key) + ", kFile" + std::to_string(i) + "},\n";
  }
  out += "};\n";
  write_displacements(out, "kDisplacements", pack.displacements);
  write_literals(out, "kScriptHashes", pack.script_hashes);

  for (std::size_t i = 0; i < pack.pages.size(); ++i) {
    write_literals(out, "kPage" + std::to_string(i) + "Hashes", pack.pages[i].inline_hashes);
  }
  out += "constexpr PageScripts kPages[] = {\n";
  for (std::size_t i = 0; i < pack.pages.size(); ++i) {
    out += "    {" + literal(pack.pages[i].key) + ", " +
           span_of("kPage" + std::to_string(i) + "Hashes", pack.pages[i].inline_hashes.size()) +
           "},\n";
  }
  out += "};\n";
  write_displacements(out, "kPageDisplacements", pack.page_displacements);

  out += "\nconstexpr EmbeddedAssets kTable{\n";
  out += "    " + std::to_string(pack.seed) + "ULL,\n";
  out += "    " + span_of("kDisplacements", pack.displacements.size()) + ",\n";
  out += "    kFiles,\n";
  out += "    " + span_of("kScriptHashes", pack.script_hashes.size()) + ",\n";
  out += "    " + std::to_string(pack.page_seed) + "ULL,\n";
  out += "    " + span_of("kPageDisplacements", pack.page_displacements.size()) + ",\n";
  out += "    kPages,\n};\n\n";
  out += "}  // namespace\n\n";
  out += "const EmbeddedAssets& embedded_assets() { return kTable; }\n\n";
  out += "}  // namespace tv::ui\n";
  return out;
}

}  // namespace tv::ui
