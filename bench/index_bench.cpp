// The transcript index on a generated corpus beside `cat` of the same files, an update that
// finds nothing new, the cache file's write and strict load, and the Codex part of the recent
// sessions over 60 day folders. Every corpus comes from a fixed seed into a temporary folder
// that is deleted afterwards.
//
//   index_bench [--files N] [--bytes B] [--rounds R] [--part index|cache|codex] [--corpus DIR]
//
// --corpus keeps the generated transcripts in DIR and reads them again on later runs of the
// same size and day (a profiler then sees the index alone).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "views/index.h"
#include "views/recent.h"
#include "views/timeline_cache.h"

// Handed to posix_spawnp so that cat runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using tv::views::FileIdx;

// The defaults give 1'000'000'000 / 2000 = 500'000 bytes per transcript. files and rounds must be
// at least 1: files is a divisor, and the medians need a value.
struct Options {
  std::size_t files = 2000;
  std::uint64_t bytes = 1'000'000'000;
  int rounds = 3;
  std::string part;  // one part alone (for a profiler); all when empty
  std::string corpus;  // a kept corpus folder; a temporary one when empty
};

// Random text from one seeded stream. The vocabulary and later texts draw from the same generator,
// so one more or one fewer draw anywhere changes everything generated after it, and with it the
// index digest. Plain remainders are used because the output of std::mt19937_64 is fixed by the
// standard, while that of the library's distributions is not.
class Words {
 public:
  explicit Words(std::uint64_t seed) : rng_(seed) {
    for (int i = 0; i < 4000; ++i) {
      std::string word;
      // Words have 2 to 10 letters.
      std::size_t length = 2 + rng_() % 9;
      for (std::size_t j = 0; j < length; ++j) word += static_cast<char>('a' + rng_() % 26);
      vocabulary_.push_back(word);
    }
  }
  std::string text(std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
      if (i) out += ' ';
      out += vocabulary_[rng_() % vocabulary_.size()];
    }
    return out;
  }
  // Raw draws for sizes, kinds and time gaps; they advance the same stream as text().
  std::uint64_t next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> vocabulary_;
};

std::string stamp(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Adding 1000 and dropping the first digit pads the milliseconds to three places: 7 becomes 1007
  // and then "007".
  return std::string(text) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// One transcript of about `size` bytes: mostly long assistant replies, some prompts, tool
// results, errors and to-do calls, as a working session writes them.
std::string transcript(Words& words, const std::string& sid, std::uint64_t size, std::int64_t start_ms) {
  std::string out;
  std::int64_t t = start_ms;
  int n = 0;
  // The size is checked before each line, so the text ends on a whole line and usually runs a
  // little past size.
  while (out.size() < size) {
    t += static_cast<std::int64_t>(words.next() % 90'000);
    Json line;
    // Of 20 equally likely kinds, 0 is a prompt, 1 to 3 are tool results with 1 marked as an
    // error, 4 is a to-do call, and the other 15 are replies of 60 to 959 words.
    std::uint64_t kind = words.next() % 20;
    if (kind == 0) {
      line = {{"type", "user"}, {"sessionId", sid}, {"cwd", "/work/app"}, {"gitBranch", "main"},
              {"message", {{"role", "user"}, {"content", words.text(30)}}}};
    } else if (kind < 4) {
      line = {{"type", "user"}, {"sessionId", sid},
              {"message", {{"role", "user"}, {"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "x"},
                                                                        {"content", words.text(200)}, {"is_error", kind == 1}}})}}}};
    } else if (kind == 4) {
      Json todos = Json::array({{{"content", words.text(5)}, {"status", "completed"}}, {{"content", words.text(5)}, {"status", "in_progress"}}});
      line = {{"type", "assistant"}, {"sessionId", sid},
              {"message", {{"role", "assistant"}, {"content", Json::array({{{"type", "tool_use"}, {"name", "TodoWrite"}, {"input", {{"todos", todos}}}}})}}}};
    } else {
      // The number goes up with each reply, so no two replies of a transcript share a requestId;
      // the count starts again in the next transcript.
      line = {{"type", "assistant"}, {"sessionId", sid}, {"requestId", "req_" + std::to_string(++n)},
              {"message", {{"role", "assistant"}, {"model", "claude-sonnet-4-5"},
                           {"content", Json::array({{{"type", "text"}, {"text", words.text(60 + words.next() % 900)}}})},
                           {"usage", {{"input_tokens", 3}, {"output_tokens", 400}}}}}};
    }
    // ordered_json keeps insertion order, so the timestamp ends up as the last key of the line.
    line["timestamp"] = stamp(t);
    out += line.dump();
    out += '\n';
  }
  return out;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes the upper of the two middle values when the count is even: 1, 2, 3, 10 gives 3. The list
// must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// CPU time used so far by this process, or by its waited-for children: on a shared machine
// these move far less with the load than the wall-clock times.
double cpu_ms(int who) {
  rusage use{};
  ::getrusage(who, &use);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
  return ms(use.ru_utime) + ms(use.ru_stime);
}

// `cat` of every file to /dev/null, as one process.
double cat_ms(const std::vector<std::string>& paths) {
  // The pointers borrow from paths, which outlives the call. The whole list goes on one command
  // line, so a list longer than the system allows makes the spawn fail, and the result is then -1
  // instead of a time.
  std::vector<char*> argv{const_cast<char*>("cat")};
  for (const std::string& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double took = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return took;
}

// This process's CPU time in ms, read precisely enough for an update of a few ms.
double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::int64_t now_ms() { return static_cast<std::int64_t>(tv::platform::now_ms()); }

// A digest of what the index holds, as the cache writes it, paths taken from the corpus folder
// (the temporary folder's name changes between runs): a faster index must give the same one.
std::uint64_t digest_of(const tv::views::IndexFiles& files, const fs::path& base) {
  // Sorted by relative path, so the order in which the index holds its files does not reach the
  // digest. The paths are distinct, so the sort is never decided by the pointers, which point into
  // files.
  std::vector<std::pair<std::string, const FileIdx*>> sorted;
  for (const auto& [path, entry] : files) sorted.emplace_back(fs::path(path).lexically_relative(base).string(), &entry);
  std::sort(sorted.begin(), sorted.end());
  std::uint64_t h = 14695981039346656037ULL;
  for (const auto& [path, entry] : sorted) {
    // FNV-1a over the cache text of one file at a time; the unsigned product wraps by definition.
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would flip
    // the upper bits of h as well.
    for (char c : tv::views::cache_text({{path, *entry}})) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return h;
}

struct Corpus {
  fs::path claude;
  std::vector<std::string> paths;
  // The real size on disk, which the MB/s figures use, not the size asked for.
  std::uint64_t bytes = 0;
};

// What a kept corpus was made for: the same options on the same day give the same files.
std::string corpus_stamp(const Options& options, std::int64_t day) {
  return std::to_string(options.files) + " " + std::to_string(options.bytes) + " " + std::to_string(day) + "\n";
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Corpus make_corpus(const fs::path& dir, const Options& options) {
  Corpus corpus{.claude = dir / "claude", .paths = {}, .bytes = 0};
  Words words(20261219);
  std::uint64_t each = options.bytes / options.files;
  // Whole days, so that runs on one day index the same corpus and give the same digest.
  std::int64_t day = now_ms() / 86'400'000;
  // The first transcript starts 30 days back and the others follow ten minutes apart, so number
  // 1999 starts almost 14 days after the first.
  std::int64_t start = (day - 30) * 86'400'000;
  fs::path stamp_file = dir / "corpus-stamp.txt";
  // A stamp that differs in file count, size or day means the transcripts are written again.
  bool kept = fs::exists(stamp_file) && file_text(stamp_file) == corpus_stamp(options, day);
  for (std::size_t i = 0; i < options.files; ++i) {
    fs::path project = corpus.claude / "projects" / ("-work-p" + std::to_string(i % 40));
    // Adding to 100000000000 keeps the last group at twelve digits, as a UUID needs: transcript 7
    // ends in 100000000007.
    std::string sid = "5e0c0000-0000-4000-8000-" + std::to_string(100000000000 + i);
    fs::path file = project / (sid + ".jsonl");
    corpus.paths.push_back(file.string());
    // Nothing is generated for a kept corpus; only the paths and sizes are collected, and
    // file_size throws if a transcript is gone.
    if (kept) {
      corpus.bytes += fs::file_size(file);
      continue;
    }
    fs::create_directories(project);
    std::string text = transcript(words, sid, each, start + static_cast<std::int64_t>(i) * 600'000);
    std::ofstream(file, std::ios::binary) << text;
    corpus.bytes += text.size();
  }
  // Written after the transcripts, so a first run that stops halfway leaves no stamp, and the next
  // run does not take its files for complete.
  if (!kept) std::ofstream(stamp_file, std::ios::binary) << corpus_stamp(options, day);
  return corpus;
}

// Each round times cat, then a build from an empty index, then 20 updates over unchanged files.
// The figures are medians over the rounds; the event count, cache size and digest come from the
// last one.
void bench_index(const fs::path& corpus_dir, const fs::path& dir, const Options& options) {
  Corpus corpus = make_corpus(corpus_dir, options);
  std::vector<tv::views::TranscriptRoot> roots{{.account = "기본", .folder = corpus.claude}};
  std::vector<double> cat, cold, empty, cat_cpu, cold_cpu, empty_cpu;
  std::size_t events = 0;
  std::uintmax_t cache_bytes = 0;
  std::uint64_t digest = 0;
  bool untouched = true;
  for (int r = 0; r < options.rounds; ++r) {
    double children = cpu_ms(RUSAGE_CHILDREN);
    // cat goes first, so the files have just been read when the build starts: cold means an empty
    // index, not an empty page cache.
    cat.push_back(cat_ms(corpus.paths));
    cat_cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - children);
    // A new data folder and a new SharedIndex in each round keep the build from finding an earlier
    // round's cache or entries.
    fs::path data = dir / ("data" + std::to_string(r));
    fs::create_directories(data);
    tv::views::SharedIndex shared;
    double own = cpu_ms(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    tv::views::reindex_timeline(shared, data, roots, now_ms());
    cold.push_back(ms_since(start));
    cold_cpu.push_back(cpu_ms(RUSAGE_SELF) - own);
    fs::path cache = data / "timeline-cache.json";
    cache_bytes = fs::file_size(cache);
    // With the cache file gone, its reappearance after the 20 updates shows that one of them wrote
    // it although nothing had changed.
    fs::remove(cache);
    for (int i = 0; i < 20; ++i) {
      double cpu = process_cpu_ms();
      start = std::chrono::steady_clock::now();
      tv::views::reindex_timeline(shared, data, roots, now_ms());
      empty.push_back(ms_since(start));
      empty_cpu.push_back(process_cpu_ms() - cpu);
    }
    untouched = untouched && !fs::exists(cache);
    // Reset in each round, so the printed count is that of one build and not a sum over the
    // rounds.
    events = 0;
    for (const auto& [path, entry] : (*shared.lock())->files) events += entry.events.size();
    digest = digest_of((*shared.lock())->files, corpus.claude);
  }
  double mb = static_cast<double>(corpus.bytes) / 1e6;
  std::printf("corpus: %zu transcripts, %.0f MB, %zu events kept, cache %.1f MB, digest %016llx\n",
              corpus.paths.size(), mb, events, static_cast<double>(cache_bytes) / 1e6,
              static_cast<unsigned long long>(digest));
  // MB per ms times 1000 gives MB/s: 1000 MB in 500 ms is 2000 MB/s.
  std::printf("cat of the files:           median %8.1f ms  (%.0f MB/s)\n", median(cat), mb / median(cat) * 1000);
  std::printf("cold build with cache write: median %8.1f ms  (%.0f MB/s)  = %.2f x cat\n", median(cold),
              mb / median(cold) * 1000, median(cold) / median(cat));
  std::printf("cpu time: cat median %.1f ms, cold build median %.1f ms  = %.2f x cat\n", median(cat_cpu),
              median(cold_cpu), median(cold_cpu) / median(cat_cpu));
  std::printf("update with nothing new:    median %8.2f ms  max %.2f ms  cache rewritten: %s\n", median(empty),
              *std::max_element(empty.begin(), empty.end()), untouched ? "no" : "YES");
  std::printf("update with nothing new, cpu time: median %.2f ms  max %.2f ms\n", median(empty_cpu),
              *std::max_element(empty_cpu.begin(), empty_cpu.end()));
}

// Builds the index entries in memory, without transcripts, so only writing and loading are timed.
// 2000 files with 100 events each make the 200000 that the last line prints as fixed text; change
// them together.
void bench_cache(const fs::path& dir, const Options& options) {
  tv::views::IndexFiles files;
  Words words(7);
  for (std::size_t i = 0; i < 2000; ++i) {
    FileIdx f;
    f.offset = 500'000;
    f.sid = "5e0c0000-0000-4000-8000-" + std::to_string(100000000000 + i);
    f.cwd = "/work/p" + std::to_string(i % 40);
    f.branch = "main";
    f.account = "기본";
    f.first = 1'770'000'000'000;
    f.last = f.first + 3'600'000;
    // Ten spans of 300 s that start 700 s apart, so they never touch or overlap.
    for (int s = 0; s < 10; ++s) f.spans.emplace_back(f.first + s * 700'000, f.first + s * 700'000 + 300'000);
    // Every fifth event is an error, 20 of the 100.
    for (int e = 0; e < 100; ++e) f.events.push_back(tv::views::Ev{.ts = f.first + e, .k = e % 5 ? "prompt" : "error", .text = words.text(25)});
    f.goals = {tv::Goal{.id = "1", .text = words.text(6), .status = "completed"}};
    // std::move is only a cast here: the entry is moved when the assignment runs, after the key
    // has been built from f.sid.
    files["/home/me/.claude/projects/-work-p/" + f.sid + ".jsonl"] = std::move(f);
  }
  fs::path path = dir / "timeline-cache.json";
  std::vector<double> write, load;
  for (int r = 0; r < options.rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    (void)tv::views::save_cache(path, files);
    write.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    auto loaded = tv::views::load_cache(path);
    load.push_back(ms_since(start));
    // Compares the loaded entries with the originals outside the timed part, so that a fast load
    // that loses something is noticed.
    if (!loaded || *loaded != files) std::printf("cache did not load back the same\n");
  }
  std::printf("cache of 200000 events (%.1f MB): write median %.1f ms, strict load median %.1f ms\n",
              static_cast<double>(fs::file_size(path)) / 1e6, median(write), median(load));
}

void bench_codex(const fs::path& dir, const Options& options) {
  fs::path home = dir / "codex";
  Words words(11);
  std::int64_t now = now_ms();
  std::size_t logs = 0;
  for (int back = 0; back < 60; ++back) {
    // Goes back in steps of 86'400 seconds from now; the folder name is then taken from local
    // time.
    std::time_t at = static_cast<std::time_t>(now / 1000) - back * 86'400;
    std::tm local{};
    ::localtime_r(&at, &local);
    char part[16];
    std::strftime(part, sizeof part, "%Y/%m/%d", &local);
    fs::path folder = home / "sessions" / part;
    fs::create_directories(folder);
    for (int i = 0; i < 50; ++i) {
      // i stays below 100, so no two days share an id: day 3, log 7 ends in 100000000307.
      std::string id = "019a0000-0000-7000-8000-" + std::to_string(100000000000 + back * 100 + i);
      std::string text = Json{{"timestamp", stamp(now)}, {"type", "session_meta"}, {"payload", {{"id", id}, {"cwd", "/work/x"}}}}.dump() + "\n";
      // The first user text lies anywhere in the first 512 KiB, past a run of reasoning lines.
      std::uint64_t depth = words.next() % (500 * 1024);
      // depth is below 500 KiB, and the last filler line may run past it by a few KiB at most, so
      // the user text still lies within 512 KiB. A small depth adds no filler at all.
      while (text.size() < depth) {
        text += Json{{"timestamp", stamp(now)}, {"type", "event_msg"}, {"payload", {{"type", "agent_reasoning"}, {"text", words.text(200)}}}}.dump() + "\n";
      }
      Json content = Json::array({{{"type", "input_text"}, {"text", words.text(20)}}});
      text += Json{{"timestamp", stamp(now)}, {"type", "response_item"},
                   {"payload", {{"type", "message"}, {"role", "user"}, {"content", content}}}}.dump() + "\n";
      std::ofstream(folder / ("rollout-" + id + ".jsonl"), std::ios::binary) << text;
      ++logs;
    }
  }
  std::vector<double> times;
  std::size_t listed = 0;
  for (int r = 0; r < options.rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    listed = tv::views::recent_codex_sessions(home, now, {}).size();
    times.push_back(ms_since(start));
  }
  std::printf("recent sessions, Codex part: %zu logs in 60 day folders, %zu listed, median %.1f ms\n", logs, listed,
              median(times));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Arguments are read as pairs of flag and value: a last flag without a value is ignored, and an
  // unknown flag is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--files") options.files = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--bytes") options.bytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--rounds") options.rounds = std::atoi(argv[i + 1]);
    if (flag == "--part") options.part = argv[i + 1];
    if (flag == "--corpus") options.corpus = argv[i + 1];
  }
  auto made = tv::platform::make_unique_temp_dir("tv-index-bench");
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  fs::path dir = *made;
  // Without --part all three run; a name that matches none of them runs nothing.
  auto wanted = [&](const char* part) { return options.part.empty() || options.part == part; };
  if (wanted("index")) {
    // Only the transcripts go to a --corpus folder, where they outlive the removal of dir at the
    // end. The caches that the index writes stay under dir in either case.
    fs::path corpus = options.corpus.empty() ? dir : fs::path(options.corpus);
    fs::create_directories(corpus);
    bench_index(corpus, dir, options);
  }
  if (wanted("cache")) bench_cache(dir, options);
  if (wanted("codex")) bench_codex(dir, options);
  fs::remove_all(dir);
  return 0;
}
