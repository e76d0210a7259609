/*
 * Turns error numbers into Korean sentences by a linear search of a fixed table, with a text that
 * carries the number when no row matches. The error_code overload forwards to the same search when
 * its category uses errno values, and otherwise names the category and value. os_native_text
 * bypasses the table and returns the C library's wording.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tv::platform {
namespace {

struct OsText {
  int err;
  std::string_view text;
};

// The first matching row wins. On Linux EWOULDBLOCK equals EAGAIN and EOPNOTSUPP equals ENOTSUP,
// so one row serves both names.
constexpr OsText kOsTexts[] = {
    {ENOENT, "그런 파일이나 폴더가 없어요"},
    {ENOTDIR, "경로 중간에 폴더가 아닌 것이 있어요"},
    {EISDIR, "파일이 아니라 폴더예요"},
    {EACCES, "권한이 없어요"},
    {EPERM, "허용되지 않은 작업이에요"},
    {EEXIST, "같은 이름이 이미 있어요"},
    {ENOTEMPTY, "폴더가 비어 있지 않아요"},
    {ENOSPC, "디스크에 남은 공간이 없어요"},
    {EDQUOT, "디스크 사용 한도를 넘었어요"},
    {EROFS, "읽기 전용 파일 시스템이에요"},
    {ENAMETOOLONG, "경로가 너무 길어요"},
    {ELOOP, "링크가 너무 여러 번 이어져요"},
    {EMFILE, "이 앱이 열 수 있는 파일 수를 넘었어요"},
    {ENFILE, "시스템이 열 수 있는 파일 수를 넘었어요"},
    {ENOMEM, "메모리가 모자라요"},
    {EBUSY, "다른 곳에서 쓰고 있어요"},
    {ETXTBSY, "실행 중인 파일이라 바꿀 수 없어요"},
    {EXDEV, "다른 디스크로는 옮길 수 없어요"},
    {EIO, "디스크를 읽거나 쓰다가 오류가 났어요"},
    {EINVAL, "잘못된 값이에요"},
    {EAGAIN, "지금은 할 수 없어요 — 잠시 뒤에 다시 해 주세요"},
    {EINTR, "작업이 중간에 끊겼어요"},
    {EPIPE, "상대 프로그램이 이미 닫혔어요"},
    {ECONNREFUSED, "연결을 거부당했어요 — 받는 쪽이 켜져 있지 않아요"},
    {ECONNRESET, "상대가 연결을 끊었어요"},
    {ECONNABORTED, "연결이 중간에 끊겼어요"},
    {ENOTCONN, "연결되어 있지 않아요"},
    {ETIMEDOUT, "시간 안에 답이 없었어요"},
    {EHOSTUNREACH, "상대 컴퓨터에 닿지 않아요"},
    {ENETUNREACH, "네트워크에 닿지 않아요"},
    {EADDRINUSE, "다른 프로그램이 같은 포트를 쓰고 있어요"},
    {EADDRNOTAVAIL, "쓸 수 없는 주소예요"},
    {ENOEXEC, "실행할 수 있는 파일이 아니에요"},
    {E2BIG, "인자가 너무 길어요"},
    {ECHILD, "기다릴 하위 프로그램이 없어요"},
    {ESRCH, "그런 프로그램이 실행 중이 아니에요"},
    {EBADF, "열려 있지 않은 파일이에요"},
    {EFBIG, "파일이 너무 커요"},
    {ENODEV, "그런 장치가 없어요"},
    {ENXIO, "그런 장치나 주소가 없어요"},
    {ECANCELED, "작업이 취소됐어요"},
    {ENOTSUP, "지원하지 않는 작업이에요"},
    {EOVERFLOW, "값이 너무 커요"},
    {ENOSYS, "이 시스템에서는 할 수 없는 작업이에요"},
    {EILSEQ, "글자 인코딩이 잘못됐어요"},
};

}  // namespace

std::string os_error_text(int err) {
  for (const OsText& entry : kOsTexts) {
    if (entry.err == err) return std::string(entry.text);
  }
  // Zero has no row either and would be reported as a system error with code 0, so call this only
  // after a failure.
  return "시스템 오류가 났어요(코드 " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return "시스템 오류가 났어요(" + std::string(ec.category().name()) + " " + std::to_string(ec.value()) + ")";
}

// strerror may reuse its storage on a later call; the returned string is a copy.
std::string os_native_text(int err) { return std::strerror(err); }

}  // namespace tv::platform
