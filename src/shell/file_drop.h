#pragma once
// Files dropped on the window: the local paths in the drag data and the event that carries them
// to the page. Needs GLib only, no toolkit.
#include <string>
#include <string_view>
#include <vector>

namespace tv::shell {

inline constexpr const char* kFileDropEvent = "shell://file-drop";
inline constexpr const char* kUriListType = "text/uri-list";

// The local paths of the file URIs in a text/uri-list, in their order. URIs that name no local
// file (another scheme, another host, a malformed URI) and paths that are not UTF-8 are left out.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// The event's payload: {"paths": [...]}.
std::string file_drop_payload(const std::vector<std::string>& paths);

}  // namespace tv::shell
