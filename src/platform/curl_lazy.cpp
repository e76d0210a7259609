// libcurl's entry points, loaded on first use. Linking libcurl would make every start of the
// executable pay for resolving its ~30 libraries, while only the parts that talk to the outside
// need it; those call these definitions, which forward to "libcurl.so.4" once it is loaded.
// Without the library curl_easy_init, curl_url and curl_slist_append answer NULL, the other
// calls an error code, and curl_easy_strerror says why.

// The type-checking macros of curl.h would rename the definitions below.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "platform/lazy_symbol.h"

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// Set all together or not at all.
struct LoadedCurl {
  bool ready = false;
  std::string failure;
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_header) easy_header = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_free) free_memory = nullptr;
};

template <typename Fn>
void bind(void* module, const char* name, Fn& slot, std::string& failure) {
  auto bound = tv::platform::bind_symbol(module, name, slot);
  if (!bound && failure.empty()) failure = bound.error();
}

void bind_all(void* module, LoadedCurl& c) {
  std::string& why = c.failure;
  bind(module, "curl_global_init", c.global_init, why);
  bind(module, "curl_global_cleanup", c.global_cleanup, why);
  bind(module, "curl_easy_init", c.easy_init, why);
  bind(module, "curl_easy_cleanup", c.easy_cleanup, why);
  bind(module, "curl_easy_setopt", c.easy_setopt, why);
  bind(module, "curl_easy_perform", c.easy_perform, why);
  bind(module, "curl_easy_getinfo", c.easy_getinfo, why);
  bind(module, "curl_easy_strerror", c.easy_strerror, why);
  bind(module, "curl_easy_header", c.easy_header, why);
  bind(module, "curl_slist_append", c.slist_append, why);
  bind(module, "curl_slist_free_all", c.slist_free_all, why);
  bind(module, "curl_url", c.url, why);
  bind(module, "curl_url_cleanup", c.url_cleanup, why);
  bind(module, "curl_url_set", c.url_set, why);
  bind(module, "curl_url_get", c.url_get, why);
  bind(module, "curl_free", c.free_memory, why);
}

LoadedCurl unusable(const std::string& why) {
  LoadedCurl none;
  none.failure = why;
  return none;
}

LoadedCurl load_curl() {
  auto module = tv::platform::load_module(kLibrary);
  if (!module) return unusable(std::string(kLibrary) + " could not be loaded: " + module.error());
  LoadedCurl c;
  bind_all(*module, c);
  if (!c.failure.empty()) return unusable(std::string(kLibrary) + " is unusable: " + c.failure);
  c.ready = true;
  return c;
}

// Loaded once for the life of the process, like a linked library.
const LoadedCurl& curl() {
  static const LoadedCurl loaded = load_curl();
  return loaded;
}

// Each option's argument type follows from its number's range. Function pointers travel as
// object pointers, as on every platform this runs on.
CURLcode forward_option(const LoadedCurl& c, CURL* handle, CURLoption option, va_list args) {
  int number = static_cast<int>(option);
  if (number < CURLOPTTYPE_OBJECTPOINT) return c.easy_setopt(handle, option, va_arg(args, long));
  if (number < CURLOPTTYPE_OFF_T) return c.easy_setopt(handle, option, va_arg(args, void*));
  if (number < CURLOPTTYPE_BLOB) return c.easy_setopt(handle, option, va_arg(args, curl_off_t));
  return c.easy_setopt(handle, option, va_arg(args, void*));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const LoadedCurl& c = curl();
  return c.ready ? c.global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup() {
  const LoadedCurl& c = curl();
  if (c.ready) c.global_cleanup();
}

CURL* curl_easy_init() {
  const LoadedCurl& c = curl();
  return c.ready ? c.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  const LoadedCurl& c = curl();
  if (c.ready) c.easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const LoadedCurl& c = curl();
  if (!c.ready) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode done = forward_option(c, handle, option, args);
  va_end(args);
  return done;
}

CURLcode curl_easy_perform(CURL* handle) {
  const LoadedCurl& c = curl();
  return c.ready ? c.easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const LoadedCurl& c = curl();
  if (!c.ready) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return c.easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  const LoadedCurl& c = curl();
  return c.ready ? c.easy_strerror(code) : c.failure.c_str();
}

CURLHcode curl_easy_header(CURL* handle, const char* name, size_t index, unsigned int origin, int request,
                           curl_header** hout) {
  const LoadedCurl& c = curl();
  return c.ready ? c.easy_header(handle, name, index, origin, request, hout) : CURLHE_NOT_BUILT_IN;
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  const LoadedCurl& c = curl();
  return c.ready ? c.slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const LoadedCurl& c = curl();
  if (c.ready) c.slist_free_all(list);
}

CURLU* curl_url() {
  const LoadedCurl& c = curl();
  return c.ready ? c.url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  const LoadedCurl& c = curl();
  if (c.ready) c.url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const LoadedCurl& c = curl();
  return c.ready ? c.url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const LoadedCurl& c = curl();
  return c.ready ? c.url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  const LoadedCurl& c = curl();
  if (c.ready) c.free_memory(p);
}

}  // extern "C"
