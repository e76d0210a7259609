// Test-only probe: runs single core functions from the shell for checks by hand and by scripts.
//   config-load DIR            load (and repair) DIR/config.json, print the file's text
//   config-save DIR            save the settings read from DIR/config.json again, print the status
//   sign KEY                   HMAC-SHA256 hex of standard input under KEY
//   redact                     standard input with its secrets masked
//   journal-load DIR           load and trim DIR/journal.jsonl, print the kept entries
//   run SECONDS PROGRAM ARGS   run a program hidden with a time limit, print its output or error
//   git DIR ARGS               run git in DIR with its fixed options
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/journal.h"
#include "core/proc.h"
#include "core/sign.h"
#include "platform/platform.h"

namespace {

std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int usage() {
  std::fputs("usage: tollvane-probe config-load|config-save|sign|redact|journal-load|run|git ...\n", stderr);
  return 2;
}

int print_result(const tv::Result<std::string>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::fwrite(r->data(), 1, r->size(), stdout);
  return 0;
}

int config_load(const std::string& dir) {
  tv::load_config(dir);
  return print_result(tv::platform::read_file(std::filesystem::path(dir) / "config.json"));
}

int config_save(const std::string& dir) {
  tv::Status saved = tv::save_config(dir, tv::load_config(dir));
  std::puts(saved ? "saved" : saved.error().c_str());
  return saved ? 0 : 1;
}

int journal_load(const std::string& dir) {
  tv::Journal journal = tv::load_journal(dir, tv::platform::now_ms());
  tv::journal_rewrite(journal);
  for (const auto& entry : journal.entries) std::puts(tv::entry_to_json(entry).c_str());
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  unsigned secs = static_cast<unsigned>(std::stoul(args[0]));
  std::vector<std::string> rest(args.begin() + 2, args.end());
  return print_result(tv::run_hidden(args[1], rest, {}, secs));
}

int git(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  return print_result(tv::run_git(args[0], std::vector<std::string>(args.begin() + 1, args.end())));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string mode = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (mode == "config-load" && args.size() == 1) return config_load(args[0]);
  if (mode == "config-save" && args.size() == 1) return config_save(args[0]);
  if (mode == "sign" && args.size() == 1) return std::puts(tv::hmac_hex(args[0], read_stdin()).c_str()) < 0;
  if (mode == "redact" && args.empty()) return std::fputs(tv::redact_secrets(read_stdin()).c_str(), stdout) < 0;
  if (mode == "journal-load" && args.size() == 1) return journal_load(args[0]);
  if (mode == "run") return run(args);
  if (mode == "git") return git(args);
  return usage();
}
