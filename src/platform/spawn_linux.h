#pragma once
// What the Linux ways of starting a child share: pipes, the child's environment and argv, the
// spawn set-up and the start error a forked child reports. Only the platform's Linux files
// include it.
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/process.h"
#include "platform/result.h"

namespace tv::platform {

std::string os_text(int err);

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec, so that children started at the same time by other threads never hold our ends.
Result<Pipe> make_pipe();

// "NAME=..." entries of an environment.
bool names_variable(const std::string& entry, const std::string& name);
// This process's environment with the changes applied.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes);
// The texts as a null-terminated array for exec; the texts must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& texts);

// The errno a starting child wrote to the pipe, or 0 once its end closed at exec.
int start_error(int read_fd);

// posix_spawn's file actions and attributes: the working folder, standard input (-1: /dev/null),
// output, error (-1: /dev/null); a process group of the child's own, so that ending it ends what
// it started; an empty signal mask and the default SIGPIPE and SIGTERM actions, whatever this
// process uses for itself.
class SpawnActions {
 public:
  SpawnActions();
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions();

  int prepare(const std::filesystem::path& cwd, int in_fd, int out_fd, int err_fd);
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  int prepare_attributes();

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace tv::platform
