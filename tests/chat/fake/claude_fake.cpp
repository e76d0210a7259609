// A scripted stand-in for `claude -p --input-format stream-json --output-format stream-json
// --verbose`: user messages one JSON line each on standard input, stream-JSON messages one per
// line on standard output, free text on standard error. It writes its arguments and
// environment to `claude-args.json` in its working folder and its process id to `claude-pid`,
// appends every line it reads to `claude-log`, and follows `claude-script` there, one step a
// line:
//
//   read            read one line of input (at the end of input: end with code 0)
//   turn            the messages of one plain turn: system init, an assistant text, a result
//   emit JSON       the line as given
//   raw-hex HEX     the bytes of HEX as one line
//   long N          one line of N letters
//   stderr TEXT     TEXT and a line feed on standard error
//   wait NAME       until a file NAME exists in the working folder
//   exit N          end with exit code N at once
//   ignore-eof      read to the end of input, then stay
//   ignore-term     SIGTERM no longer ends it
//
// Without a script it answers every message with one plain turn. After the last step it reads
// to the end of its input and ends with code 0.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

std::string g_session = "unknown";

bool read_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  std::ofstream log("claude-log", std::ios::app | std::ios::binary);
  log << line << '\n';
  return true;
}

void write_line(const std::string& text) {
  std::cout << text << '\n';
  std::cout.flush();
}

[[noreturn]] void stay() {
  while (true) pause();
}

void write_start(int argc, char** argv) {
  Json args = Json::array();
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
    if (std::string(argv[i]) == "--session-id" && i + 1 < argc) g_session = argv[i + 1];
    if (std::string(argv[i]) == "--resume" && i + 1 < argc && g_session == "unknown") g_session = argv[i + 1];
  }
  Json env = Json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::size_t eq = entry.find('=');
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  Json start = Json::object();
  start["argv"] = std::move(args);
  start["env"] = std::move(env);
  // The id first: tests that saw the arguments read it at once.
  std::ofstream("claude-pid.tmp") << getpid();
  std::rename("claude-pid.tmp", "claude-pid");
  std::ofstream("claude-args.json.tmp") << start.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::rename("claude-args.json.tmp", "claude-args.json");
}

void plain_turn() {
  write_line(Json{{"type", "system"}, {"subtype", "init"}, {"session_id", g_session}, {"tools", Json::array()}}.dump());
  write_line(Json{{"type", "assistant"},
                  {"message", {{"role", "assistant"}, {"content", Json::array({{{"type", "text"}, {"text", "네"}}})}}},
                  {"session_id", g_session}}
                 .dump());
  write_line(Json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", "네"},
                  {"session_id", g_session}}
                 .dump());
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Blocks until the test creates the file: the folder is watched before the first look, so a
// file made in between is not missed.
void wait_for_file(const std::string& name) {
  std::size_t slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    std::cerr << "cannot watch " << folder << '\n';
    std::exit(3);
  }
  struct stat st {};
  alignas(inotify_event) char events[4096];
  while (::stat(name.c_str(), &st) != 0) {
    if (::read(watch, events, sizeof events) < 0 && errno != EINTR) std::exit(3);
  }
  ::close(watch);
}

bool g_ignore_eof = false;

void run_step(const std::string& step) {
  std::size_t space = step.find(' ');
  std::string word = step.substr(0, space);
  std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
  if (word == "read") {
    if (!read_line()) {
      if (g_ignore_eof) stay();
      std::exit(0);
    }
  } else if (word == "turn") {
    plain_turn();
  } else if (word == "emit") {
    write_line(rest);
  } else if (word == "raw-hex") {
    write_line(from_hex(rest));
  } else if (word == "long") {
    write_line(std::string(std::stoul(rest), 'x'));
  } else if (word == "stderr") {
    std::cerr << rest << '\n';
    std::cerr.flush();
  } else if (word == "wait") {
    wait_for_file(rest);
  } else if (word == "exit") {
    std::exit(std::stoi(rest));
  } else if (word == "ignore-eof") {
    g_ignore_eof = true;
  } else if (word == "ignore-term") {
    ::signal(SIGTERM, SIG_IGN);
  }
}

}  // namespace

int main(int argc, char** argv) {
  write_start(argc, argv);
  std::ifstream script("claude-script");
  if (!script) {
    while (read_line()) plain_turn();
    return 0;
  }
  std::vector<std::string> steps;
  for (std::string line; std::getline(script, line);) {
    if (!line.empty()) steps.push_back(line);
  }
  for (const std::string& step : steps) run_step(step);
  while (read_line()) {
  }
  if (g_ignore_eof) stay();
  return 0;
}
