/*
 * Resolves the window module's two C entry points by name, asks its version first and creates the
 * shell only when it matches. Each failed step returns the platform's reason behind a message for
 * the user, so later steps never run on a missing module or symbol.
 */
#include "shell/loader.h"

#include <string>

#include "platform/platform.h"

namespace tv::shell {
namespace {

using VersionFn = int (*)();
using CreateFn = Shell* (*)(const ShellConfig*, ShellHost*);

Result<void*> find_entry(void* module, const char* name) {
  auto symbol = platform::module_symbol(module, name);
  if (!symbol) return fail("창 모듈이 올바르지 않아요: " + symbol.error());
  return *symbol;
}

}  // namespace

Result<std::unique_ptr<Shell>> load_shell_from(const std::filesystem::path& module,
                                               const ShellConfig& config, ShellHost& host) {
  auto handle = platform::load_module(module);
  if (!handle) return fail("창 모듈을 불러오지 못했어요: " + handle.error());
  auto version = find_entry(*handle, "tollvane_shell_api_version");
  if (!version) return fail(version.error());
  int module_version = reinterpret_cast<VersionFn>(*version)();
  // The check precedes create because both sides must agree on the layout of ShellConfig and
  // ShellHost.
  if (module_version != kApiVersion) {
    return fail("창 모듈의 버전이 맞지 않아요(모듈 " + std::to_string(module_version) + ", 앱 " +
                std::to_string(kApiVersion) + ")");
  }
  auto create = find_entry(*handle, "tollvane_shell_create");
  if (!create) return fail(create.error());
  // The host is passed by address, so it must outlive the returned shell.
  Shell* shell = reinterpret_cast<CreateFn>(*create)(&config, &host);
  if (shell == nullptr) return fail("창 모듈을 시작하지 못했어요");
  return std::unique_ptr<Shell>(shell);
}

Result<std::unique_ptr<Shell>> load_shell(const ShellConfig& config, ShellHost& host) {
  auto exe = platform::exe_path();
  if (!exe) return fail("창 모듈을 찾지 못했어요: " + exe.error());
  // The path comes from the executable, so the working directory plays no part.
  return load_shell_from(exe->parent_path() / kModuleFile, config, host);
}

}  // namespace tv::shell
