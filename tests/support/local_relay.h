#pragma once
// A relay of our own for the tests: an in-process HTTP server on a free loopback port that
// speaks the relay protocol (rooms of member entries, `since` and 304, the room token bound on
// the first put, a size limit on puts), with switches to make it misbehave, a request log, and
// surgery on stored entries for the trust tests. The program `tollvane-local-relay` runs one
// for the window tests.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::test {

// One request as it arrived.
struct RelayRequest {
  std::string method;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in small letters
  std::string body;
  std::int64_t atMs = 0;  // the relay's clock when it arrived
};

struct RelayEntry {
  std::string member;
  std::string iv;
  std::string blob;
  std::uint64_t at = 0;
};

// An answer put in place of the relay's own: a status with a raw body, a connection closed
// without an answer, or a request left hanging until the relay stops or `release` is called.
struct RelayAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool close = false;
  bool hang = false;
};

class LocalRelay {
 public:
  LocalRelay();  // listening on 127.0.0.1 at once
  ~LocalRelay();
  LocalRelay(const LocalRelay&) = delete;
  LocalRelay& operator=(const LocalRelay&) = delete;

  std::uint16_t port() const;
  std::string base() const;  // "http://127.0.0.1:{port}"

  // Switches.
  void set_put_limit(std::size_t bytes);   // a larger put body is answered 413; default 1 MiB
  void set_token_check(bool on);           // default on
  void set_skew_ms(std::int64_t ms);       // added to the `at` the relay stamps
  void set_put_answers_200(bool on);       // 200 "{}" instead of 204
  void set_drop_emptied_rooms(bool on);    // a room whose last entry goes is forgotten (GET 404)
  // The next `times` requests of `method` ("" for any) get `answer` instead.
  void inject(const std::string& method, RelayAnswer answer, int times = 1);
  // Hanging requests answer now (with a closed connection).
  void release();

  // The log, in arrival order.
  std::vector<RelayRequest> requests() const;
  int count(const std::string& method) const;
  // Wait-free reads for `eventually`.
  std::optional<std::uint64_t> version(const std::string& room) const;
  std::vector<RelayEntry> entries(const std::string& room) const;
  std::optional<RelayEntry> entry(const std::string& room, const std::string& member) const;

  // Surgery: each counts as a change of the room (its version grows). `put_entry` creates or
  // replaces the entry as given (its `at` too); `copy_entry` stores a copy of one member's
  // entry under another member id; `flip_blob_byte` changes one character of the blob.
  void put_entry(const std::string& room, const RelayEntry& entry);
  bool copy_entry(const std::string& room, const std::string& from, const std::string& to);
  bool flip_blob_byte(const std::string& room, const std::string& member);
  bool remove_entry(const std::string& room, const std::string& member);

  // The log as JSON lines, appended as requests arrive (the program's `--log`).
  void log_to(const std::string& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tv::test
