// A scripted stand-in for `codex app-server`: JSON-RPC messages one per line on standard input
// and output, written the way the app-server writes them (no "jsonrpc" member on its own
// messages). It follows `codex-script` in its working folder, one step a line, and appends
// every line it reads to `codex-log` there, so tests see exactly what the chat sent; its
// arguments go to `codex-argv` and its process id to `codex-pid`.
//
//   expect METHOD      read until a message with this method; its id answers the next reply
//   reply JSON         {"id": <that id>, "result": JSON}
//   reply-error JSON   {"id": <that id>, "error": JSON}
//   send JSON          the line as given
//   raw TEXT           TEXT as one line, as it stands
//   raw-hex HEX        the bytes of HEX as one line
//   long N             one line of N letters
//   await-id JSON      read until a message whose id equals JSON (an answer to our request)
//   exit N             end with exit code N at once
//   hang               stop reading and stay
//   ignore-eof         read to the end of input, then stay
// After the last step it reads to the end of its input and ends with code 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

std::ofstream& log_file() {
  static std::ofstream log("codex-log", std::ios::app | std::ios::binary);
  return log;
}

bool read_message(Json& message) {
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  log_file() << line << '\n';
  log_file().flush();
  message = Json::parse(line, nullptr, false);
  return true;
}

void write_line(const std::string& text) {
  std::cout << text << '\n';
  std::cout.flush();
}

[[noreturn]] void stay() {
  while (true) pause();
}

void drain() {
  Json message;
  while (read_message(message)) {
  }
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  {
    std::ofstream args("codex-argv", std::ios::trunc);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
    std::ofstream("codex-pid", std::ios::trunc) << getpid() << '\n';
  }
  std::ifstream script("codex-script");
  Json last_id;
  std::string step;
  while (std::getline(script, step)) {
    std::size_t space = step.find(' ');
    std::string verb = step.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : step.substr(space + 1);
    Json message;
    if (verb == "expect") {
      do {
        if (!read_message(message)) return 0;
      } while (!message.is_object() || message.value("method", "") != rest);
      last_id = message.contains("id") ? message["id"] : Json();
    } else if (verb == "await-id") {
      Json want = Json::parse(rest);
      do {
        if (!read_message(message)) return 0;
      } while (!message.is_object() || !message.contains("id") || message["id"] != want || message.contains("method"));
    } else if (verb == "reply" || verb == "reply-error") {
      Json out = Json::object();
      out["id"] = last_id;
      out[verb == "reply" ? "result" : "error"] = Json::parse(rest);
      write_line(out.dump());
    } else if (verb == "send" || verb == "raw") {
      write_line(rest);
    } else if (verb == "raw-hex") {
      write_line(from_hex(rest));
    } else if (verb == "long") {
      write_line(std::string(std::stoul(rest), 'x'));
    } else if (verb == "exit") {
      std::exit(std::stoi(rest));
    } else if (verb == "hang") {
      stay();
    } else if (verb == "ignore-eof") {
      drain();
      stay();
    }
  }
  drain();
  return 0;
}
