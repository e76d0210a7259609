#pragma once
// Short-lived background programs (git, gh, the app itself) with their outcome as one text.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tv {

// Success: the child's standard output. Failure: an error text ready to be shown.
using ProcOutput = Result<std::string>;

struct EnvPair {
  std::string name;
  std::string value;
};

// Runs `program` (a name looked up on PATH, or a path) with no input and waits for it, at most
// `time_limit_secs` seconds. `extra_env` is added to the inherited environment; the fixed
// variables that keep git and gh from prompting or colouring win over it.
ProcOutput run_hidden(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, unsigned time_limit_secs,
                      const std::vector<EnvPair>& extra_env = {});

// git in `cwd` with unquoted paths, no colour, no fsmonitor hook and no optional locks, 15
// seconds at most.
ProcOutput run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args);

}  // namespace tv
