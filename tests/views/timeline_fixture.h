#pragma once
// Shared by the timeline and diary tests: a pinned time zone, index records and a git reader
// that answers from a table instead of running git.
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "views/git_history.h"
#include "views/index.h"
#include "support/local_zone.h"

namespace tv::test {

inline constexpr std::int64_t kMin = 60'000;
inline constexpr std::int64_t kHour = 3'600'000;
inline constexpr std::int64_t kDay = 86'400'000;

inline views::FileIdx session(std::string sid, std::string cwd, std::vector<views::Span> spans,
                              std::vector<views::Ev> events = {}) {
  views::FileIdx f;
  f.sid = std::move(sid);
  f.cwd = std::move(cwd);
  f.spans = std::move(spans);
  f.events = std::move(events);
  std::int64_t first = 0, last = 0;
  auto see = [&](std::int64_t t) {
    if (first == 0 || t < first) first = t;
    last = std::max(last, t);
  };
  for (const auto& [s, e] : f.spans) {
    see(s);
    see(e);
  }
  for (const auto& e : f.events) see(e.ts);
  f.first = first;
  f.last = last;
  return f;
}

inline views::TranscriptIndex index_of(std::vector<views::FileIdx> files) {
  views::TranscriptIndex index;
  int n = 0;
  for (auto& f : files) index.files["/t/" + std::to_string(n++) + ".jsonl"] = std::move(f);
  return index;
}

inline views::GitCommit commit(std::string hash, std::int64_t time, bool mine = true) {
  return {.hash = std::move(hash), .author = "Kim", .email = "kim@x.org", .subject = "subject of " + std::to_string(time),
          .time = time, .insertions = 3, .deletions = 1, .mine = mine};
}

// Answers git_log_since from a table; records the folders asked for.
struct FakeGit {
  std::map<std::string, std::vector<views::GitCommit>> commits;
  std::vector<std::string> asked;
  std::mutex mutex;
  views::SharedIndex* index = nullptr;  // when set, each run takes the index lock: it must be free

  views::GitReader reader() {
    views::GitReader r;
    r.log = [this](const std::string& folder, std::uint8_t tag) {
      if (index != nullptr) (void)index->lock();
      std::lock_guard hold(mutex);
      asked.push_back(folder);
      auto it = commits.find(folder);
      return views::FolderHistory{folder, tag, it == commits.end() ? std::vector<views::GitCommit>{} : it->second};
    };
    return r;
  }
};

}  // namespace tv::test
