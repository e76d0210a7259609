// One run of Claude Code's command line: no shell, no window, a time limit for the whole group.
#include "workshop/claude_cli.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/ids.h"
#include "core/log.h"
#include "core/programs.h"
#include "core/utf8.h"
#include "platform/child.h"

namespace tv::workshop {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(50);
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kInputChunk = 4096;  // at most PIPE_BUF: fits whenever the pipe is writable
// What is kept of one stream; the rest is read and dropped, so a runaway child never blocks on
// a full pipe nor fills the app's memory.
constexpr std::size_t kKeptOutput = std::size_t{8} << 20;



// The threads that feed the child's input and read its two outputs. Each ends at its pipe's end
// or when the stop pipe is raised, so a process that keeps a pipe open never holds the call.
class ChildStreams {
 public:
  ChildStreams(platform::Fd input, std::string pending, platform::Fd out, platform::Fd err)
      : input_(std::move(input)), pending_(std::move(pending)) {
    outputs_[0].fd = std::move(out);
    outputs_[1].fd = std::move(err);
  }
  ChildStreams(const ChildStreams&) = delete;
  ChildStreams& operator=(const ChildStreams&) = delete;
  ~ChildStreams() { stop_and_join(); }

  Status start() {
    try {
      writer_ = std::thread([this] { feed(); });
      for (std::size_t i = 0; i < outputs_.size(); ++i) readers_[i] = std::thread([this, i] { drain(outputs_[i]); });
    } catch (const std::system_error& e) {
      return fail(system_error_text("claude cli", e.code()));
    }
    return ok_status();
  }

  bool wait_read_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return done_cv_.wait_until(lock, deadline, [this] { return done_ == outputs_.size(); });
  }

  void stop_and_join() {
    stop_.raise();
    if (writer_.joinable()) writer_.join();
    for (std::thread& t : readers_) {
      if (t.joinable()) t.join();
    }
  }

  // A stream that is not valid UTF-8 reads as nothing.
  std::string text(std::size_t index) const {
    const std::string& bytes = outputs_[index].bytes;
    return is_valid_utf8(bytes) ? std::string(trim_white_space(bytes)) : std::string();
  }

 private:
  struct Output {
    platform::Fd fd;
    std::string bytes;
  };

  void feed() {
    std::string_view rest = pending_;
    while (input_.open() && !rest.empty()) {
      pollfd fds[2] = {{input_.get(), POLLOUT, 0}, {stop_.read_fd(), POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
      std::string_view chunk = rest.substr(0, kInputChunk);
      if (!platform::write_all(input_.get(), chunk)) break;
      rest.remove_prefix(chunk.size());
    }
    input_.reset();  // the child reads the end of its input
  }

  void drain(Output& output) {
    std::string chunk;
    while (platform::read_or_stop(output.fd.get(), stop_.read_fd(), chunk, kChunk) == platform::ReadEnd::data) {
      if (output.bytes.size() < kKeptOutput) output.bytes += chunk.substr(0, kKeptOutput - output.bytes.size());
    }
    output.fd.reset();
    std::lock_guard lock(mutex_);
    ++done_;
    done_cv_.notify_all();
  }

  platform::Fd input_;
  std::string pending_;
  std::array<Output, 2> outputs_;
  platform::StopPipe stop_;
  std::thread writer_;
  std::array<std::thread, 2> readers_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  std::size_t done_ = 0;
};

std::vector<platform::EnvChange> env_removals(const std::function<bool(std::string_view)>& drop_env) {
  std::vector<platform::EnvChange> changes;
  if (!drop_env) return changes;
  for (const std::string& name : platform::environment_names()) {
    if (drop_env(valid_utf8(name))) changes.push_back({name, std::nullopt});
  }
  return changes;
}

}  // namespace

Result<std::string> run_claude_cli(const CliCall& call, const std::function<bool(std::string_view)>& drop_env) {
  std::optional<std::filesystem::path> exe = find_claude_exe();
  if (!exe) return fail(std::string(kNoClaudeText));

  platform::PipedRequest request;
  request.program = *exe;
  request.args = call.args;
  request.cwd = call.cwd;
  request.env = env_removals(drop_env);
  auto child = platform::spawn_piped(request);
  if (!child) return fail(child.error());
  std::shared_ptr<platform::ChildProcess> process = child->process;

  ChildStreams streams(std::move(child->input), call.input.value_or(""), std::move(child->output),
                       std::move(child->error));
  Status started = streams.start();
  if (!started) return fail(started.error());

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(call.limit_s);
  while (true) {
    int err = 0;
    platform::ChildState state = platform::peek_child(process->pid(), err);
    if (state == platform::ChildState::unknown) {
      process->kill();
      return fail(system_error_text("claude cli", err));
    }
    if (state == platform::ChildState::ended) break;
    if (Clock::now() - start > std::chrono::seconds(call.limit_s)) {
      process->kill();
      return fail(std::to_string(call.limit_s) + "초 안에 끝나지 않았어요");
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // What the child left running goes with it; a pipe held outside its group is cut at the limit.
  process->kill();
  streams.wait_read_until(deadline);
  streams.stop_and_join();
  int code = process->wait();

  std::string text = streams.text(0);
  std::string err_text = streams.text(1);
  if (!err_text.empty()) text += "\n" + err_text;
  if (code != 0) return fail(std::string(first_chars(text, kCliErrorChars)));
  return text;
}

}  // namespace tv::workshop
