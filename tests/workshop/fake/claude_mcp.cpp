// A scripted stand-in for `claude mcp get|remove|add-json`. It appends one JSON line per run
// to $FAKE_CLAUDE_MCP_LOG ({"argv", "cwd", "env", "stdin"}) and keeps its servers where
// Claude Code keeps them: `mcpServers` of .claude.json ($CLAUDE_CONFIG_DIR, else the profile
// folder) for "user", its `projects.<cwd>.mcpServers` for "local", and .mcp.json in the
// working folder for "project". $FAKE_CLAUDE_MCP_MODE changes how it behaves:
//
//   hang      starts a grandchild that holds the output pipes, writes its pid to
//             $FAKE_CLAUDE_MCP_PIDFILE, and never ends
//   linger    as hang, but the fake itself answers and ends with code 0
//   garbage   bytes that are not UTF-8 on standard output, code 0
//   stderr    a line on standard error only, code 0
//   silent-1  nothing, code 1
//   korean-2  1,000 Hangul syllables, code 2
//   flood     20 MiB of "x" on standard output, code 0
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Plays a few mcp subcommands on real JSON files, so that tests can inspect the results on disk.
// main() collects arguments and input, logs the run, and then lets the mode decide; if no mode
// ends the run, one of the mcp_ functions handles it. Those load the whole file for a scope, work
// on its servers object through a reference into the document, and store the document again if it
// changed. Their return value is the exit code.
extern char** environ;

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty text counts as unset, so an empty mode means normal behaviour.
  return value != nullptr && *value != '\0' ? value : fallback;
}

void log_run(const std::vector<std::string>& argv, const std::string& input) {
  std::string path = env_or("FAKE_CLAUDE_MCP_LOG", "");
  if (path.empty()) return;
  Json env = Json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::size_t eq = entry.find('=');
    // Only the first "=" splits: A=b=c gives A the value b=c. An entry without one becomes a key
    // with an empty value.
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  Json line{{"argv", argv}, {"cwd", fs::current_path().string()}, {"env", env}, {"stdin", input}};
  // Appending keeps the lines of earlier runs. The replace handler swaps bytes that are not UTF-8
  // for a substitute character, where the default would throw and lose the run.
  std::ofstream(path, std::ios::app) << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

[[noreturn]] void hold_pipes(bool parent_waits) {
  // The child inherits standard output and error, so a reader of those pipes sees no end while it
  // lives, even after the parent has gone.
  pid_t pid = ::fork();
  if (pid == 0) {
    // pause() returns after a handled signal, hence the loop. A signal without a handler still
    // ends the process.
    for (;;) ::pause();
  }
  // Only the parent gets here. The unnamed stream is closed at the end of the statement, so the
  // pid is in the file before "ok" is printed or the wait begins.
  std::ofstream(env_or("FAKE_CLAUDE_MCP_PIDFILE", "/dev/null")) << pid;
  if (!parent_waits) {
    std::cout << "ok" << std::endl;
    std::exit(0);
  }
  for (;;) ::pause();
}

fs::path global_file() {
  std::string config_dir = env_or("CLAUDE_CONFIG_DIR", "");
  if (!config_dir.empty()) return fs::path(config_dir) / ".claude.json";
  return fs::path(env_or("HOME", "/nonexistent")) / ".claude.json";
}

fs::path scope_file(const std::string& scope) {
  // Scopes "user" and "local" share one file; servers_of() picks the place inside it.
  return scope == "project" ? fs::current_path() / ".mcp.json" : global_file();
}

// The file's JSON object; none when it holds something else. A missing file is an empty one.
std::optional<Json> load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::object();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The false turns exceptions off, and bad text comes back as a discarded value. An empty file is
  // bad text too, so unlike a missing one it is reported as corrupt.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

void store(const fs::path& file, const Json& doc) {
  fs::path temp = file.string() + ".fake-tmp";
  // The stream is closed at the end of this statement, so the text is complete before the rename
  // puts it in place of the old file in one step.
  std::ofstream(temp, std::ios::trunc) << doc.dump(2) << '\n';
  fs::rename(temp, file);
}

Json& servers_of(Json& doc, const std::string& scope) {
  // The [] operator creates missing keys with a null at the end, which is why callers ask
  // is_object() before contains(). The reference points into doc and is valid only as long as doc
  // is.
  if (scope == "local") return doc["projects"][fs::current_path().string()]["mcpServers"];
  return doc["mcpServers"];
}

int corrupt(const fs::path& file) {
  std::cerr << "Error: Configuration file at " << file.string() << " is corrupted" << std::endl;
  return 1;
}

std::string option_scope(const std::vector<std::string>& args, std::size_t from) {
  // The bound leaves room for a value: a closing "--scope" with nothing after it is ignored and
  // "local" applies.
  for (std::size_t i = from; i + 1 < args.size(); ++i) {
    if (args[i] == "--scope" || args[i] == "-s") return args[i + 1];
  }
  return "local";
}

int mcp_get(const std::string& name) {
  // The order decides between equal names: local wins over project, and project over user.
  for (const char* scope : {"local", "project", "user"}) {
    std::optional<Json> doc = load(scope_file(scope));
    // A corrupt file ends the search, even if a later scope has the server.
    if (!doc) return corrupt(scope_file(scope));
    Json& servers = servers_of(*doc, scope);
    if (!servers.is_object() || !servers.contains(name)) continue;
    const Json& s = servers[name];
    std::cout << name << ":\n  Scope: " << scope << "\n  Type: " << s.value("type", "stdio") << "\n";
    if (s.contains("command")) std::cout << "  Command: " << s["command"].get<std::string>() << "\n";
    if (s.contains("url")) std::cout << "  URL: " << s["url"].get<std::string>() << "\n";
    std::cout << "\nTo remove this server, run: claude mcp remove \"" << name << "\" -s " << scope << std::endl;
    return 0;
  }
  std::cerr << "No MCP server found with name: " << name << std::endl;
  return 1;
}

int mcp_remove(const std::string& name, const std::string& scope) {
  fs::path file = scope_file(scope);
  std::optional<Json> doc = load(file);
  if (!doc) return corrupt(file);
  Json& servers = servers_of(*doc, scope);
  // Also true when the scope has no servers yet, as the value is then null. Nothing is stored, so
  // the keys created by the lookup stay in memory.
  if (!servers.is_object() || !servers.contains(name)) {
    std::cerr << "No " << scope << "-scoped MCP server found with name: " << name << std::endl;
    return 1;
  }
  servers.erase(name);
  store(file, *doc);
  std::cout << "Removed MCP server " << name << " from " << scope << " config\nFile modified: " << file.string()
            << std::endl;
  return 0;
}

int mcp_add_json(const std::string& name, const std::string& text, const std::string& scope) {
  Json config = Json::parse(text, nullptr, false);
  if (config.is_discarded()) {
    std::cerr << "Error: Invalid JSON" << std::endl;
    return 1;
  }
  // A config that is no object gets an empty type and takes the url branch below, where
  // is_object() fails. So {"command":"node"} passes as stdio, while {"type":"http"} alone is
  // refused for its missing url.
  std::string type = config.is_object() ? config.value("type", "stdio") : "";
  bool complete = type == "stdio" ? config.contains("command") : config.is_object() && config.contains("url");
  if (!complete) {
    std::cerr << "Error: Invalid configuration: " << (type == "stdio" ? "command" : "url") << " is required" << std::endl;
    return 1;
  }
  fs::path file = scope_file(scope);
  std::optional<Json> doc = load(file);
  if (!doc) return corrupt(file);
  Json& servers = servers_of(*doc, scope);
  // An existing name is refused and not replaced, so a caller that wants to change a server has to
  // remove it first.
  if (servers.is_object() && servers.contains(name)) {
    std::cerr << "MCP server " << name << " already exists in " << scope << " config" << std::endl;
    return 1;
  }
  // If the scope had no servers, this turns the null into an object.
  servers[name] = config;
  store(file, *doc);
  std::cout << "Added " << type << " MCP server " << name << " to " << scope << " config" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string input;
  // Standard input is read only for the "-" form, since reading it to its end would block any
  // other run whose input stays open.
  bool reads_input = args.size() >= 4 && args[0] == "mcp" && args[1] == "add-json" && args[3] == "-";
  if (reads_input) input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  // Comes before the modes, so runs that hang or fail are logged too.
  log_run(args, input);

  std::string mode = env_or("FAKE_CLAUDE_MCP_MODE", "");
  if (mode == "hang") hold_pipes(true);
  if (mode == "linger") hold_pipes(false);
  if (mode == "garbage") {
    std::cout << "\xff\xfe broken \xc3" << std::endl;
    return 0;
  }
  if (mode == "stderr") {
    std::cerr << "  only on stderr  " << std::endl;
    return 0;
  }
  if (mode == "silent-1") return 1;
  if (mode == "flood") {
    const std::string block(1 << 20, 'x');
    // Twenty blocks of 1 MiB each, far more than a pipe holds, so the reader has to keep up.
    for (int i = 0; i < 20; ++i) std::cout << block;
    std::cout << std::flush;
    return 0;
  }
  if (mode == "korean-2") {
    for (int i = 0; i < 1000; ++i) std::cout << "가";
    std::cout << std::endl;
    return 2;
  }

  if (args.size() >= 3 && args[0] == "mcp" && args[1] == "get") return mcp_get(args[2]);
  // The search for the scope starts after the fixed arguments, at 3 here and at 4 for add-json, so
  // a server named "-s" is not taken for the option.
  if (args.size() >= 3 && args[0] == "mcp" && args[1] == "remove") return mcp_remove(args[2], option_scope(args, 3));
  if (args.size() >= 4 && args[0] == "mcp" && args[1] == "add-json") {
    return mcp_add_json(args[2], args[3] == "-" ? input : args[3], option_scope(args, 4));
  }
  std::cerr << "error: unknown command '" << (args.empty() ? "" : args[0]) << "'" << std::endl;
  return 1;
}
