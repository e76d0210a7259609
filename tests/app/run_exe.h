/*
 * Runs one program to its end and returns its exit code with the text it wrote to stdout and
 * stderr. The three standard streams go through files in the caller's scratch directory, so no
 * pipe can fill up and block the child while the parent waits. Input is written before the spawn,
 * and output is read back only after the child has been reaped.
 */
#pragma once
// Runs a program in a clean environment with a given standard input; collects its output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tv::test {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Reads to the end of the file in binary mode; a file that cannot be opened gives an empty string.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `env` holds "NAME=value" texts and is the whole environment; `scratch` keeps the files of
// the three standard streams. Output is dropped when `keep_output` is false.
inline RunResult run_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                             const std::string& input, const std::filesystem::path& scratch,
                             bool keep_output = true) {
  auto in_path = scratch / "stdin.txt";
  auto out_path = keep_output ? scratch / "stdout.txt" : std::filesystem::path("/dev/null");
  auto err_path = keep_output ? scratch / "stderr.txt" : std::filesystem::path("/dev/null");
  {
    // The block closes the stream, which flushes the input before the child opens the file.
    std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
    in << input;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // The pointers borrow from `args`, which outlives the spawn; the null entry below ends the
  // array.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  RunResult result;
  // posix_spawn does not search PATH, so args[0] must be a path to the program. When the spawn
  // fails, the code stays -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal is reported as a shell does it: signal 9 gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (keep_output) {
    result.out = slurp(out_path);
    result.err = slurp(err_path);
  }
  return result;
}

}  // namespace tv::test
