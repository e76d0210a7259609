// get_transcript's reading on a 4 MiB tail of a 200 MB Claude Code transcript, and the Codex
// log reader on a 100 MB zstd-compressed log beside `zstd -dc` of the same file: wall time and
// peak memory of each, every run in a fresh process. The files are generated from a fixed seed
// into a temporary folder (or the one given with --dir, kept for later runs).
//
//   transcript_bench [--rounds N] [--dir DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/transcript.h"
#include "chat/transcript_stream.h"
#include "platform/platform.h"

// Handed to posix_spawnp in run, so a child starts with the bench's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Lower bounds: the generators stop after the write that reaches them. The second one counts
// compressed bytes, as they go to the file.
constexpr std::uint64_t kClaudeBytes = 200'000'000;
constexpr std::uint64_t kCodexCompressed = 100'000'000;
// Stands in the names and contents of both files and is the id read_once looks up, so the
// generators and the lookup have to share it.
const std::string kSession = "7d1e0c4b-2f3a-4b5c-9d6e-8f7a6b5c4d3e";

// Words of a fixed vocabulary, picked by a seeded generator: text that compresses like prose.
class Words {
 public:
  // The vocabulary has 4,000 words of 2 to 10 letters. The standard fixes the output of
  // mt19937_64, and plain % takes the place of a distribution, whose results may differ between
  // libraries, so a seed gives the same text with each of them.
  explicit Words(std::uint64_t seed) : rng_(seed) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 4000; ++i) {
      std::string word;
      std::size_t length = 2 + rng_() % 9;
      for (std::size_t j = 0; j < length; ++j) word += letters[rng_() % letters.size()];
      vocabulary_.push_back(word);
    }
  }
  std::string text(std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
      if (i) out += (rng_() % 12 == 0) ? "\n" : " ";
      out += vocabulary_[rng_() % vocabulary_.size()];
    }
    return out;
  }
  // Draws from the same sequence as text(), so one call more or less changes the data generated
  // after it.
  std::uint64_t next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> vocabulary_;
};

std::string tag(const char* prefix, std::uint64_t i) {
  std::string out(prefix);
  out += std::to_string(i);
  return out;
}

// i counts seconds, and the day wraps after 28 so that it stays valid: i = 90061 (a day, an hour,
// a minute and a second) gives 2025-06-02T01:01:01.061Z.
std::string stamp(std::uint64_t i) {
  char out[40];
  std::snprintf(out, sizeof out, "2025-06-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(1 + i / 86400 % 28),
                static_cast<int>(i / 3600 % 24), static_cast<int>(i / 60 % 60), static_cast<int>(i % 60),
                static_cast<int>(i % 1000));
  return out;
}

// The four kinds are about equally likely, but tool results run to 200 to 3,199 words and so make
// up most of the file. Tool ids come from the line's own i, so no result refers to a call.
std::string claude_line(Words& words, std::uint64_t i) {
  Json line = {{"parentUuid", nullptr}, {"isSidechain", false}, {"userType", "external"}, {"cwd", "/home/me/proj"},
               {"sessionId", kSession}, {"version", "2.0.14"}};
  std::uint64_t kind = words.next() % 4;
  Json content;
  if (kind == 0) {
    line["type"] = "user";
    content = words.text(20 + words.next() % 60);
  } else if (kind == 1) {
    line["type"] = "user";
    content = Json::array({{{"tool_use_id", tag("toolu_", i)}, {"type", "tool_result"},
                            {"content", words.text(200 + words.next() % 3000)}, {"is_error", false}}});
  } else if (kind == 2) {
    line["type"] = "assistant";
    content = Json::array({{{"type", "tool_use"}, {"id", tag("toolu_", i)}, {"name", "Bash"},
                            {"input", {{"command", words.text(8)}, {"description", words.text(5)}}}}});
  } else {
    line["type"] = "assistant";
    content = Json::array({{{"type", "text"}, {"text", words.text(50 + words.next() % 400)}}});
  }
  line["message"] = {{"role", line["type"]}, {"content", std::move(content)}};
  line["uuid"] = tag("u", i);
  line["timestamp"] = stamp(i);
  return line.dump() + "\n";
}

std::string codex_line(Words& words, std::uint64_t i) {
  Json payload;
  std::uint64_t kind = words.next() % 5;
  if (kind == 0) {
    payload = {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", words.text(40)}}}}};
  } else if (kind == 1) {
    // Here and in the output below, the inner JSON is dumped to text first and again with the
    // line, so a line break in the generated words is escaped twice.
    payload = {{"type", "function_call"}, {"name", "shell"},
               {"arguments", Json{{"command", {"bash", "-lc", words.text(6)}}}.dump()}, {"call_id", tag("c", i)}};
  } else if (kind == 2) {
    payload = {{"type", "function_call_output"}, {"call_id", tag("c", i)},
               {"output", Json{{"output", words.text(100 + words.next() % 1500)}, {"metadata", {{"exit_code", 0}}}}.dump()}};
  } else if (kind == 3) {
    payload = {{"type", "reasoning"}, {"summary", {{{"type", "summary_text"}, {"text", words.text(30)}}}}};
  } else {
    Json event = {{"timestamp", stamp(i)}, {"type", "event_msg"},
                  {"payload", {{"type", "token_count"}, {"info", {{"total_token_usage", {{"total_tokens", i * 100}}}}}}}};
    return event.dump() + "\n";
  }
  return Json{{"timestamp", stamp(i)}, {"type", "response_item"}, {"payload", std::move(payload)}}.dump() + "\n";
}

void make_claude(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  Words words(17);
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written < kClaudeBytes; ++i) {
    std::string line = claude_line(words, i);
    out << line;
    written += line.size();
  }
}

void make_codex(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  Words words(23);
  std::uint64_t compressed = 0;
  // Feeds data into one zstd frame. With ZSTD_e_continue it is done once the input is taken,
  // though zstd may still hold some of the output; with ZSTD_e_end it goes on until zstd reports 0
  // bytes left to flush.
  auto pump = [&](const std::string& data, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    bool done = false;
    while (!done) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      std::size_t rest = ZSTD_compressStream2(cctx, &o, &in, mode);
      out.write(buffer.data(), static_cast<std::streamsize>(o.pos));
      compressed += o.pos;
      done = mode == ZSTD_e_end ? rest == 0 : in.pos == in.size;
    }
  };
  Json meta = {{"timestamp", stamp(0)}, {"type", "session_meta"}, {"payload", {{"id", kSession}, {"cwd", "/w"}}}};
  pump(meta.dump() + "\n", ZSTD_e_continue);
  std::string batch;
  for (std::uint64_t i = 1; compressed < kCodexCompressed; ++i) {
    batch += codex_line(words, i);
    // Batches of about 1 MiB keep the calls into zstd few. `compressed` changes only in pump, so
    // the loop ends right after a batch was sent and cleared; the last pump then gets an empty
    // batch, flushes what zstd holds and closes the frame.
    if (batch.size() > (1 << 20)) {
      pump(batch, ZSTD_e_continue);
      batch.clear();
    }
  }
  pump(batch, ZSTD_e_end);
  ZSTD_freeCCtx(cctx);
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  // The wait status, not the exit code: exit 1 is 256 on Linux. -1 means the program couldn't be
  // started.
  int status = 0;
};

// Times a program from before its start to its exit, so process startup counts. wait4 returns the
// usage of this one child, which keeps the peaks of earlier runs out. `quiet` drops only standard
// output; errors stay visible.
Run run(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run r;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    r.status = -1;
    return r;
  }
  struct rusage usage {};
  wait4(pid, &r.status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kb = usage.ru_maxrss;
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

// One read as get_transcript does it (lookup, then the page), in this process.
int read_once(const fs::path& home, bool codex) {
  std::vector<fs::path> claude;
  // Only one side is given to the lookup, because both files have the same session id under the
  // same folder.
  if (!codex) claude.push_back(home / ".claude");
  std::optional<fs::path> codex_home;
  if (codex) codex_home = home / ".codex";
  auto file = tv::chat::find_transcript(claude, codex_home, kSession, {});
  if (!file) return 2;
  auto page = tv::chat::read_transcript_file(*file, std::nullopt, tv::chat::kMaxDecompressed);
  if (!page) {
    std::fprintf(stderr, "%s\n", page.error().c_str());
    return 1;
  }
  std::printf("%zu messages, truncated %d, size %llu\n", page->messages.size(), page->truncated ? 1 : 0,
              static_cast<unsigned long long>(page->size));
  return 0;
}

// Needs at least one value, which rounds >= 1 ensures. An even count gives the upper middle: of 4
// values, the third.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* name, const std::vector<Run>& runs) {
  std::vector<double> secs;
  std::vector<double> peaks;
  for (const Run& r : runs) {
    secs.push_back(r.seconds * 1000);
    peaks.push_back(static_cast<double>(r.peak_kb) / 1024);
    if (r.status != 0) std::printf("  %s: a run failed (status %d)\n", name, r.status);
  }
  std::printf("| %s | %.1f ms | %.1f–%.1f ms | %.1f MB |\n", name, median(secs), *std::min_element(secs.begin(), secs.end()),
              *std::max_element(secs.begin(), secs.end()), *std::max_element(peaks.begin(), peaks.end()));
}

}  // namespace

int main(int argc, char** argv) {
  // The bench starts itself this way for each read of its own, so memory and state of one read
  // don't reach the next. Exit code 2 means no file was found, 1 that reading failed.
  if (argc == 4 && std::string(argv[1]) == "--read") return read_once(argv[2], std::string(argv[3]) == "codex");
  int rounds = 5;
  fs::path dir;
  // Options are taken in pairs: an unknown name is skipped together with its value, and a last
  // argument without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
  }
  bool keep = !dir.empty();
  if (!keep) {
    auto made = tv::platform::make_unique_temp_dir("transcript-bench");
    if (!made) return 1;
    dir = *made;
  }
  fs::path claude = dir / ".claude" / "projects" / "-home-me-proj" / (kSession + ".jsonl");
  fs::path codex = dir / ".codex" / "sessions" / "2025" / "06" / "01" / ("rollout-2025-06-01T00-00-00-" + kSession + ".jsonl.zst");
  // A file already in --dir is used as found, so after a change to the generators or sizes it has
  // to be deleted to be made anew.
  if (!fs::exists(claude)) make_claude(claude);
  if (!fs::exists(codex)) make_codex(codex);
  std::printf("Claude transcript %.1f MB; Codex log %.1f MB compressed\n", static_cast<double>(fs::file_size(claude)) / 1e6,
              static_cast<double>(fs::file_size(codex)) / 1e6);
  std::string self = tv::platform::exe_path() ? tv::platform::exe_path()->string() : argv[0];
  // These two runs are not measured: they print what each read finds and bring file data into the
  // page cache before the first round.
  run({self, "--read", dir.string(), "claude"}, false);
  run({self, "--read", dir.string(), "codex"}, false);
  std::vector<Run> page, log, zstd;
  // Taking turns spreads a slow stretch of the machine over all three rows instead of one.
  for (int i = 0; i < rounds; ++i) {
    page.push_back(run({self, "--read", dir.string(), "claude"}, true));
    log.push_back(run({self, "--read", dir.string(), "codex"}, true));
    zstd.push_back(run({"zstd", "-dcq", codex.string()}, true));
  }
  std::printf("| run (%d rounds, interleaved) | median | range | peak RSS |\n|---|---:|---:|---:|\n", rounds);
  report("get_transcript, 4 MiB tail of the 200 MB transcript", page);
  report("Codex log reader, 100 MB .zst", log);
  report("zstd -dc of the same file", zstd);
  if (!keep) fs::remove_all(dir);
  return 0;
}
