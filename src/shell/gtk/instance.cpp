// Single instance: the first start holds an exclusive lock on a file of the data folder and
// listens on a local socket beside it; a second start finds the lock taken, connects once and
// leaves. Only connections of the same user count; what they send is never read.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "shell/gtk/gtk_shell.h"

namespace tv::shell::gtk {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr int kConnectTries = 30;  // the first start may still be binding its socket
constexpr auto kConnectPause = std::chrono::milliseconds(100);

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The socket is reached through the folder's descriptor, so a long data folder path never
// exceeds the address size limit.
sockaddr_un socket_address(int dir_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketName;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

int open_dir(const std::filesystem::path& dir) { return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

void tell_first(const std::filesystem::path& dir) {
  int dir_fd = open_dir(dir);
  if (dir_fd < 0) return;
  sockaddr_un address = socket_address(dir_fd);
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) break;
    std::this_thread::sleep_for(kConnectPause);
  }
  ::close(dir_fd);
}

}  // namespace

Instance::Instance(ShellHost& host) : host_(host) {}

Instance::~Instance() {
  if (watch_ != 0) g_source_remove(watch_);
  if (socket_fd_ >= 0) {
    ::close(socket_fd_);
    ::unlinkat(dir_fd_, kSocketName, 0);
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<InstanceRole> Instance::claim(const std::filesystem::path& dir) {
  if (lock_fd_ >= 0) return InstanceRole::First;
  int fd = ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text("실행 잠금 파일을 열지 못했어요 " + (dir / kLockName).string()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    if (err != EWOULDBLOCK) return fail(errno_text("실행 잠금을 얻지 못했어요"));
    tell_first(dir);
    return InstanceRole::Second;
  }
  lock_fd_ = fd;
  Status listening = listen_at(dir);
  if (!listening) return fail(listening.error());
  return InstanceRole::First;
}

Status Instance::listen_at(const std::filesystem::path& dir) {
  dir_fd_ = open_dir(dir);
  if (dir_fd_ < 0) return fail(errno_text("데이터 폴더를 열지 못했어요 " + dir.string()));
  ::unlinkat(dir_fd_, kSocketName, 0);  // left by a start that ended without cleaning up
  socket_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_fd_ < 0) return fail(errno_text("실행 소켓을 만들지 못했어요"));
  sockaddr_un address = socket_address(dir_fd_);
  if (::bind(socket_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::fchmodat(dir_fd_, kSocketName, 0600, 0) != 0 || ::listen(socket_fd_, 8) != 0) {
    return fail(errno_text("실행 소켓을 열지 못했어요 " + (dir / kSocketName).string()));
  }
  watch_ = g_unix_fd_add(socket_fd_, G_IO_IN, on_connection, this);
  return ok_status();
}

void Instance::accept_all() {
  for (;;) {
    int fd = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    bool ours = same_user(fd);
    ::close(fd);
    if (ours) call_host(host_.on_second_instance);
  }
}

gboolean Instance::on_connection(gint, GIOCondition, gpointer self) {
  static_cast<Instance*>(self)->accept_all();
  return G_SOURCE_CONTINUE;
}

}  // namespace tv::shell::gtk
