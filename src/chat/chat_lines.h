#pragma once
// Reading a chat child's output one line at a time, until it ends or the app stops.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/child.h"

namespace tv::chat {

// Lines longer than this are passed over whole: nothing an agent reports is that long, and
// holding more would let one child take the app's memory.
inline constexpr std::size_t kLongestLine = std::size_t{32} << 20;

// Calls `line` for every line (without its "\n" or "\r\n"; bytes not valid UTF-8 become
// U+FFFD) until the pipe ends, a read fails or `stop_fd` becomes readable. A last line without
// a line feed counts too.
void read_lines(int fd, int stop_fd, const std::function<void(std::string_view)>& line);

}  // namespace tv::chat
