/*
 * Answers a request path with a file from the embedded table, decompressed, typed and, for HTML,
 * given its own content security policy. The path becomes a short list of candidate keys, and the
 * first one that the perfect hash finds and Brotli decodes is the answer. For a page, the hashes
 * of the .js files and of its inline scripts are then woven into the script-src part of the fixed
 * policy. Nothing is cached here: each request decodes its file anew from the constant table.
 */
#include "ui/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/ids.h"
#include "ui/app_context.h"

namespace tv::ui {
namespace {

constexpr std::size_t kChunk = 4096;

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// One whole Brotli stream with nothing after it, or nothing.
std::optional<std::string> brotli_decode(std::span<const unsigned char> in) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(in.size());
  std::array<std::uint8_t, kChunk> buffer{};
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in.data();
  for (;;) {
    // Refills only once the decoder has used up the last chunk: 10000 bytes go in as 4096, 4096
    // and 1808.
    if (avail_in == 0 && consumed < in.size()) {
      next_in = in.data() + consumed;
      avail_in = std::min(kChunk, in.size() - consumed);
      consumed += avail_in;
    }
    std::size_t avail_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is looked at, since the call that reports success can also
    // deliver the last bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0 || consumed != in.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The input is used up but the stream has not ended, so it is cut short; without this
        // return the loop would spin forever.
        if (avail_in == 0 && consumed == in.size()) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a '%' without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" is copied as it is. Each escape is
    // decoded once: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The keys tried for a request path, in order; the last is always the page.
std::array<std::string, 4> candidate_keys(std::string_view path) {
  // Decoding comes first, so an escaped slash at the end is stripped like a plain one. "/docs/"
  // gives "/docs", "/docs.html", "/docs/index.html" and "/index.html"; an empty path or "/" starts
  // with "/index.html".
  std::string rel = percent_decode(path);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (rel.empty()) {
    rel = "index.html";
  } else if (rel.front() == '/') {
    rel.erase(0, 1);
  }
  return {"/" + rel, "/" + rel + ".html", "/" + rel + "/index.html", "/index.html"};
}

// Fonts are known by their signature, the rest by the extension.
std::string content_type(std::string_view key, std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("wOFF"sv) || bytes.starts_with("wOF2"sv)) return "application/font-woff";
  // The sv suffix keeps the length of five; as a plain C string this would end at its first zero
  // byte and match every file.
  if (bytes.starts_with("\x00\x01\x00\x00\x00"sv)) return "application/font-sfnt";
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kHtmlSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kHtmlSpace) - first + 1);
}

// The tokens are views into the text, which must outlive them.
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto start = text.find_first_not_of(kHtmlSpace, pos);
    if (start == std::string_view::npos) break;
    auto end = text.find_first_of(kHtmlSpace, start);
    if (end == std::string_view::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

// The tokens must begin with the directive name, as the search and the insertion start just after
// it. With one hash H, "script-src 'self' blob:" becomes "script-src 'self' H blob:"; a missing
// 'self' is put in first.
std::string script_src_with_hashes(std::vector<std::string_view> tokens,
                                   std::span<const std::string_view> hashes) {
  auto self = std::find(tokens.begin() + 1, tokens.end(), "'self'");
  if (self == tokens.end()) self = tokens.insert(tokens.begin() + 1, "'self'");
  tokens.insert(self + 1, hashes.begin(), hashes.end());
  std::string out;
  for (auto token : tokens) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

}  // namespace

// An unknown key and data that does not decode both give nothing, so the caller moves on to its
// next candidate in either case.
std::optional<std::string> AssetProvider::get(std::string_view key) const {
  const AssetFile* file = phf_find(table_.seed, table_.displacements, table_.files, key);
  if (file == nullptr) return std::nullopt;
  return brotli_decode(file->brotli);
}

// A page without an entry of its own still gets the hashes of all .js files. The views point into
// the table's data.
std::vector<std::string_view> AssetProvider::page_hashes(std::string_view page_key) const {
  std::vector<std::string_view> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  if (const PageScripts* page =
          phf_find(table_.page_seed, table_.page_displacements, table_.pages, page_key)) {
    hashes.insert(hashes.end(), page->inline_hashes.begin(), page->inline_hashes.end());
  }
  return hashes;
}

// A path that matches no file gets the index page rather than a failure, which lets the page
// handle its own routes. Nothing is returned only when that page cannot be had either.
std::optional<AssetResponse> serve_asset(const AssetProvider& assets, std::string_view path) {
  for (const std::string& key : candidate_keys(path)) {
    auto bytes = assets.get(key);
    if (!bytes) continue;
    AssetResponse response{std::move(*bytes), {}, std::nullopt};
    // Reads the bytes from the response because the local ones have just been moved into it.
    response.content_type = content_type(key, response.bytes);
    if (key.ends_with(".html")) {
      const auto hashes = assets.page_hashes(key);
      response.csp = policy_with_script_hashes(kContentSecurityPolicy, hashes);
    }
    return response;
  }
  return std::nullopt;
}

std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hashes) {
  std::string out;
  bool has_script_src = false;
  std::size_t pos = 0;
  // The last directive needs no ';': its end is set to the policy's size, and pos then steps past
  // that and stops the loop. Empty parts are dropped.
  while (pos <= policy.size()) {
    auto end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = trim(policy.substr(pos, end - pos));
    pos = end + 1;
    if (directive.empty()) continue;
    if (!out.empty()) out += "; ";
    auto tokens = split_tokens(directive);
    if (tokens.front() == "script-src") {
      has_script_src = true;
      out += script_src_with_hashes(std::move(tokens), hashes);
    } else {
      out += directive;
    }
  }
  // Without a script-src the browser would fall back to default-src, which does not name the
  // hashes, so one is added: "img-src data:" becomes "img-src data:; script-src 'self' H".
  if (!has_script_src) {
    if (!out.empty()) out += "; ";
    out += script_src_with_hashes({"script-src"}, hashes);
  }
  return out;
}

}  // namespace tv::ui
