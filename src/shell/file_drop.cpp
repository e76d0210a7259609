#include "shell/file_drop.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace tv::shell {
namespace {

// A file URI may name a host; only this machine's files are paths here.
bool names_this_host(const char* host) {
  return host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
}

void add_local_path(const char* uri, std::vector<std::string>& paths) {
  char* host = nullptr;
  char* path = g_filename_from_uri(uri, &host, nullptr);
  // The page handles text: a path in another encoding is left out rather than altered.
  if (path != nullptr && names_this_host(host) && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
  g_free(path);
  g_free(host);
}

}  // namespace

std::vector<std::string> dropped_paths(std::string_view uri_list) {
  std::string text(uri_list);  // the splitter needs a terminated string; a sender may add its own NUL
  char** uris = g_uri_list_extract_uris(text.c_str());
  std::vector<std::string> paths;
  for (char** uri = uris; *uri != nullptr; ++uri) add_local_path(*uri, paths);
  g_strfreev(uris);
  return paths;
}

std::string file_drop_payload(const std::vector<std::string>& paths) {
  return nlohmann::ordered_json{{"paths", paths}}.dump();
}

}  // namespace tv::shell
