#include "core/journal.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/adventurer.h"
#include "core/log.h"
#include "platform/platform.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalFile = "journal.jsonl";
constexpr std::string_view kMask = "***";

std::uint64_t cutoff_before(std::uint64_t now) { return now >= kJournalKeepMs ? now - kJournalKeepMs : 0; }

// ---- reading one line ----

// Parses one JSON object and notes whether one of its own keys was given twice.
std::optional<nlohmann::json> parse_object(std::string_view line) {
  std::set<std::string> keys;
  bool repeated = false;
  auto note_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 &&
        !keys.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  auto value = nlohmann::json::parse(line.begin(), line.end(), note_keys, false);
  if (value.is_discarded() || !value.is_object() || repeated) return std::nullopt;
  return value;
}

bool read_text(const nlohmann::json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_optional_count(const nlohmann::json& object, const char* key, std::optional<std::uint64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

std::optional<Entry> parse_entry(std::string_view line) {
  auto object = parse_object(line);
  if (!object) return std::nullopt;
  Entry e;
  auto ts = object->find("ts");
  if (ts == object->end() || !ts->is_number_unsigned()) return std::nullopt;
  e.ts = ts->get<std::uint64_t>();
  bool ok = read_text(*object, "sid", e.sid) && read_text(*object, "name", e.name) &&
            read_text(*object, "cwd", e.cwd) && read_text(*object, "kind", e.kind) &&
            read_optional_text(*object, "tool", e.tool) && read_optional_text(*object, "key", e.key) &&
            read_optional_text(*object, "result", e.result) && read_optional_text(*object, "via", e.via) &&
            read_optional_count(*object, "waitMs", e.waitMs);
  if (!ok) return std::nullopt;
  return e;
}

// Bytes split at "\n" and read one line at a time, so a line cut inside a multi-byte
// character by a crash costs only that line.
std::vector<Entry> read_entries(std::string_view text, std::uint64_t cutoff) {
  std::vector<Entry> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto entry = parse_entry(line);
    if (!entry || entry->ts < cutoff) continue;
    if (entry->key) entry->key = redact_secrets(*entry->key);
    out.push_back(std::move(*entry));
  }
  return out;
}

void trim_if_due(Journal& journal) {
  std::uint64_t now = platform::now_ms();
  std::uint64_t since = now > journal.lastTrim ? now - journal.lastTrim : 0;
  if (since <= kJournalTrimEveryMs) return;
  journal.lastTrim = now;
  std::uint64_t cutoff = cutoff_before(now);
  auto removed = std::erase_if(journal.entries, [&](const Entry& e) { return e.ts < cutoff; });
  if (removed > 0) journal_rewrite(journal);
}

// ---- redaction ----

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view strip_quotes(std::string_view word) {
  auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  while (!word.empty() && is_quote(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_quote(word.back())) word.remove_suffix(1);
  return word;
}

// Lower case as far as matching ASCII words can tell: ASCII letters, and the two characters
// outside ASCII whose lower case holds ASCII letters (KELVIN SIGN, capital I with dot above).
std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      out.append("i\xCC\x87");
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool takes_secret(std::string_view lower) {
  static constexpr std::array<std::string_view, 6> kOptions = {"-p", "bearer", "--token", "--secret", "--api-key",
                                                               "--password"};
  if (std::find(kOptions.begin(), kOptions.end(), lower) != kOptions.end()) return true;
  return lower.size() >= 14 && lower.ends_with("authorization:");
}

bool is_scheme_word(std::string_view lower) { return lower == "basic" || lower == "token" || lower == "bearer"; }

std::optional<std::string> mask_url_password(std::string_view inner) {
  std::size_t scheme = inner.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::size_t host = scheme + 3;
  std::size_t at = inner.find('@', host);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t colon = inner.substr(host, at - host).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(inner.substr(0, host + colon + 1)) + std::string(kMask) + std::string(inner.substr(at));
}

std::optional<std::string> mask_assignment(std::string_view inner) {
  static constexpr std::array<std::string_view, 9> kSecretNames = {
      "password", "passwd", "pwd", "secret", "token", "apikey", "api_key", "auth", "credential"};
  std::size_t eq = inner.find('=');
  if (eq == std::string_view::npos || eq + 1 == inner.size()) return std::nullopt;
  std::string_view name = inner.substr(0, eq);
  std::string lower = lower_for_match(name);
  for (auto secret : kSecretNames) {
    // The name may be a URL with a password in it ("https://u:pw@host/?token=x").
    if (contains(lower, secret)) return mask_url_password(name).value_or(std::string(name)) + "=" + std::string(kMask);
  }
  return std::nullopt;
}

// The vendors' documented fixed prefixes: OpenAI-style and Stripe secret keys, GitHub classic
// and fine-grained personal, OAuth and server-to-server tokens, Slack bot and user tokens,
// GitLab personal tokens, AWS access key ids, Google API keys, JSON Web Tokens.
// The prefix right after an "=" anywhere in the text.
bool has_assigned_prefix(std::string_view text, std::string_view prefix) {
  for (std::size_t at = text.find(prefix, 1); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    if (text[at - 1] == '=') return true;
  }
  return false;
}

bool is_known_token(std::string_view inner) {
  static constexpr std::array<std::string_view, 12> kPrefixes = {
      "sk-", "sk_", "ghp_", "gho_", "ghs_", "github_pat_", "xoxb-", "xoxp-", "glpat-", "AKIA", "AIza", "eyJ"};
  if (inner.size() < 16) return false;
  for (auto prefix : kPrefixes) {
    if (inner.starts_with(prefix) || has_assigned_prefix(inner, prefix)) return true;
  }
  return false;
}

// The rules for a word that no option flagged; nothing when none applies.
std::optional<std::string> mask_plain_word(std::string_view word) {
  std::string_view inner = strip_quotes(word);
  if (auto masked = mask_assignment(inner)) return masked;
  if (is_known_token(inner)) return mask_secret(word, inner);
  return mask_url_password(inner);
}

// A word no rule below can change: shorter than any token, without the "=" or ":" that an
// assignment, a URL or a header needs, and no option that takes a secret (each begins with
// "-", or is "bearer" in some case). Most words of a text are such and skip the rules.
bool untouched_word(std::string_view inner) {
  auto marks = [](char c) { return c == '=' || c == ':'; };
  if (inner.size() >= 16 || std::any_of(inner.begin(), inner.end(), marks)) return false;
  return inner.empty() || (inner.front() != '-' && inner.front() != 'b' && inner.front() != 'B');
}

// The word that starts at `from`: up to the next blank or the end.
std::string_view word_at(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && text[end] != ' ') ++end;
  return text.substr(from, end - from);
}

// One word; `flagged` says the word before asked for a secret.
std::string redact_word(std::string_view word, bool& flagged) {
  std::string_view inner = strip_quotes(word);
  if (!flagged && untouched_word(inner)) return std::string(word);
  std::string lower = lower_for_match(inner);
  if (flagged && !inner.empty()) {
    if (is_scheme_word(lower)) return std::string(word);
    flagged = false;
    return mask_secret(word, inner);
  }
  if (takes_secret(lower)) {
    flagged = true;
    return std::string(word);
  }
  // A mask can bring out another rule's match: a URL password holding "=" moves the first "=",
  // and a longer word can reach the token length. Masking again until nothing changes makes
  // redaction idempotent. It ends: a masked URL and a masked assignment are fixed points of
  // their own rule, and every other mask leaves only "***" between the quotes.
  std::string current(word);
  while (auto masked = mask_plain_word(current)) {
    if (*masked == current) break;
    current = std::move(*masked);
  }
  return current;
}

}  // namespace

Journal load_journal(const fs::path& data_dir, std::uint64_t now_ms) {
  Journal journal;
  journal.path = data_dir / kJournalFile;
  journal.lastTrim = now_ms;
  if (!platform::path_exists(journal.path)) return journal;
  auto text = platform::read_file(journal.path);
  if (!text) {
    journal.keepFile = true;
    return journal;
  }
  journal.entries = read_entries(*text, cutoff_before(now_ms));
  return journal;
}

void journal_append(Journal& journal, Entry entry) {
  if (entry.key) entry.key = redact_secrets(*entry.key);
  log_if_failed("journal", platform::append_file(journal.path, entry_to_json(entry) + "\n", 0600));
  journal.entries.push_back(std::move(entry));
  trim_if_due(journal);
}

void journal_rewrite(const Journal& journal) {
  if (journal.keepFile) return;
  log_if_failed("journal", platform::make_private_dir(journal.path.parent_path()));
  std::string text;
  for (const auto& entry : journal.entries) {
    text += entry_to_json(entry);
    text += '\n';
  }
  fs::path tmp = journal.path;
  tmp.replace_extension("jsonl.tmp");
  log_if_failed("journal", platform::write_file_atomic(journal.path, tmp, text, 0600));
}

std::string entry_to_json(const Entry& e) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ts"] = e.ts;
  out["sid"] = e.sid;
  out["name"] = e.name;
  out["cwd"] = e.cwd;
  out["kind"] = e.kind;
  if (e.tool) out["tool"] = *e.tool;
  if (e.key) out["key"] = *e.key;
  if (e.result) out["result"] = *e.result;
  if (e.via) out["via"] = *e.via;
  if (e.waitMs) out["waitMs"] = *e.waitMs;
  return compact_json(out);
}

std::string mask_secret(std::string_view word, std::string_view value) {
  std::size_t at = word.find(value);
  if (at == std::string_view::npos) return std::string(word);
  return std::string(word.substr(0, at)) + std::string(kMask) + std::string(word.substr(at + value.size()));
}

// Words no rule can change are copied in runs, the rest one by one through the rules.
std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool flagged = false;
  std::size_t copied = 0;
  for (std::size_t from = 0;;) {
    std::string_view word = word_at(text, from);
    if (flagged || !untouched_word(strip_quotes(word))) {
      out.append(text.substr(copied, from - copied));
      out += redact_word(word, flagged);
      copied = from + word.size();
    }
    from += word.size() + 1;
    if (from > text.size()) break;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<Entry> recent_decisions(const std::vector<Entry>& entries, std::size_t n) {
  std::vector<Entry> out;
  for (auto it = entries.rbegin(); it != entries.rend() && out.size() < n; ++it) {
    if (it->kind == "decision") out.push_back(*it);
  }
  return out;
}

std::vector<DecisionRow> decision_entries(Locked<Journal>& journal) {
  std::vector<DecisionRow> rows;
  auto locked = journal.lock();
  for (const auto& e : locked->entries) {
    if (e.kind != "decision") continue;
    rows.push_back({e.sid, e.tool.value_or(""), e.key.value_or(""), e.result.value_or(""), e.ts, e.waitMs.value_or(0)});
  }
  return rows;
}

}  // namespace tv
