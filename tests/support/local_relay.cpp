/*
 * Serves the rooms protocol over plain HTTP, with one thread that accepts and one worker thread
 * per connection. A worker passes each request to handle(), which logs it, lets a queued injection
 * answer first, and otherwise routes it by path and method to put, remove or get. The workers and
 * the public methods share rooms, switches, injections and log under one mutex, and helpers such
 * as store, find and changed expect their caller to hold it. A change to a room's entries draws a
 * new version from a clock common to all rooms, which is what a GET's `since` is compared with.
 */
#include "support/local_relay.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace tv::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Measured against the whole JSON body of a put, not the blob alone.
constexpr std::size_t kDefaultPutLimit = 1'048'576;
// Requests are read whole even past the put limit, so that 413 answers a complete request.
constexpr std::size_t kReadLimit = 64u << 20;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Both bounds are inclusive, so 32 and 32 ask for exactly 32 digits. Capital letters fail.
bool lower_hex(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The members stand in the order they were first stored, and a listing shows them in that order.
struct Room {
  std::string token;
  std::uint64_t version = 0;
  std::vector<RelayEntry> members;
};

// An empty method matches any request; `left` counts the answers still to give.
struct Injection {
  std::string method;
  RelayAnswer answer;
  int left = 0;
};

// The two flags keep apart a path of another shape, answered 404, and one of the right shape with
// a malformed id, answered 400.
struct Route {
  bool found = false;
  bool bad = false;
  std::string room;
  std::string member;  // empty for the room itself
};

// "/v1/rooms/{room}" or "/v1/rooms/{room}/members/{member}".
Route route_of(std::string_view path) {
  constexpr std::string_view prefix = "/v1/rooms/";
  if (!path.starts_with(prefix)) return {};
  std::string_view rest = path.substr(prefix.size());
  std::size_t slash = rest.find('/');
  // Without a slash, npos as the length takes the whole rest as the room.
  Route route{true, false, std::string(rest.substr(0, slash)), {}};
  if (slash != std::string_view::npos) {
    std::string_view tail = rest.substr(slash);
    constexpr std::string_view members = "/members/";
    if (!tail.starts_with(members)) return {};
    route.member = std::string(tail.substr(members.size()));
    if (route.member.find('/') != std::string::npos) return {};
    // An empty member after "/members/" is too short and is marked bad here, so it is not mistaken
    // for a request on the room itself.
    if (!lower_hex(route.member, 8, 64)) route.bad = true;
  }
  if (!lower_hex(route.room, 32, 32)) route.bad = true;
  return route;
}

// Returns the number of the first `since` pair, or -1 when there is none or its text is not wholly
// a number. In "a=1&since=42" the first pair ends at 3, the next starts at 4 and gives 42;
// "since=42x" uses two of three characters and gives -1.
std::int64_t since_of(std::string_view query) {
  for (std::size_t pos = 0; pos <= query.size();) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    if (pair.starts_with("since=")) {
      std::string digits(pair.substr(6));
      // stoll throws on empty or overflowing text; both end as -1, which get() treats as no
      // `since`.
      try {
        std::size_t used = 0;
        long long value = std::stoll(digits, &used);
        return used == digits.size() ? value : -1;
      } catch (...) {
        return -1;
      }
    }
    pos = end + 1;
  }
  return -1;
}

RelayAnswer error_answer(int status, std::string_view text) {
  return RelayAnswer{status, json{{"error", text}}.dump(), "application/json", false, false};
}

RelayAnswer no_content() { return RelayAnswer{204, "", "", false, false}; }

// ordered_json writes the keys as inserted, where plain json would sort them.
nlohmann::ordered_json listing(const Room& room) {
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  for (const RelayEntry& e : room.members) {
    members.push_back(nlohmann::ordered_json{{"member", e.member}, {"iv", e.iv}, {"blob", e.blob}, {"at", e.at}});
  }
  nlohmann::ordered_json out;
  out["version"] = room.version;
  out["members"] = members;
  return out;
}

// With exceptions off, malformed text parses to a discarded value, which is not an object and
// fails here. A third key fails as well, through the size. put() relies on this check when it
// parses the body again and reads both strings.
bool good_put_body(const std::string& body) {
  json value = json::parse(body, nullptr, false);
  return value.is_object() && value.size() == 2 && value.contains("iv") && value["iv"].is_string() &&
         value.contains("blob") && value["blob"].is_string();
}

}  // namespace

// State shared by the accept thread, the workers and the test's own thread. `port` is written in
// start() before another thread exists, so it is read without the mutex.
struct LocalRelay::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;
  // Wakes requests left hanging, on release() or stop().
  std::condition_variable released;
  bool stopping = false;
  std::uint64_t release_round = 0;
  std::map<std::string, Room> rooms;
  // Starts from the wall clock and is shared by the rooms, so a room that was dropped and created
  // again gets a higher version than it had, not one a client may already have seen.
  std::uint64_t version_clock = static_cast<std::uint64_t>(now_ms());
  std::size_t put_limit = kDefaultPutLimit;
  bool token_check = true;
  std::int64_t skew_ms = 0;
  bool put_200 = false;
  bool drop_emptied = false;
  std::vector<Injection> injections;
  std::vector<RelayRequest> log;
  std::string log_path;

  std::list<std::thread> workers;
  // Kept so that stop() can shut the connections down and so wake workers blocked in a read.
  std::list<std::shared_ptr<tcp::socket>> sockets;

  void start() {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    accept_thread = std::thread([this] { accept_loop(); });
  }

  // The order matters: the flag goes up first so that woken threads see it, the accept thread is
  // joined so that no further worker can appear, then the open connections are shut down, and the
  // workers are joined last.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    released.notify_all();
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    accept_thread.join();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // The threads are moved out and joined with the mutex free, because a worker may still need it
    // in handle() or in the hanging wait; joining under the lock would deadlock.
    std::list<std::thread> done;
    {
      std::lock_guard lock(mutex);
      for (auto& socket : sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
      done.swap(workers);
    }
    for (std::thread& worker : done) worker.join();
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code error;
      acceptor.accept(*socket, error);
      // Taken after the blocking accept, not around it, so that requests go on meanwhile. Under
      // it, a connection that arrives once stop() has begun gets no worker, and the lists do not
      // change while stop() walks them.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (error) continue;
      sockets.push_back(socket);
      workers.emplace_back([this, socket] { serve(*socket); });
    }
  }

  void serve(tcp::socket& socket) {
    // Lives outside the loop because a read may already take in bytes of the next request on the
    // connection; they wait here for the next parser.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kReadLimit);
      boost::system::error_code error;
      http::read(socket, buffer, parser, error);
      if (error) break;
      const auto& request = parser.get();
      RelayAnswer answer = handle(request);
      if (answer.hang) {
        std::unique_lock lock(mutex);
        // The round is noted as the wait begins, so a release frees the requests waiting at that
        // moment and one that hangs later needs another release. Once woken, the connection closes
        // without a response.
        std::uint64_t round = release_round;
        released.wait(lock, [&] { return stopping || release_round != round; });
        break;
      }
      if (answer.close) break;
      http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
      if (!answer.contentType.empty() && !answer.body.empty()) response.set(http::field::content_type, answer.contentType);
      response.body() = answer.body;
      response.keep_alive(request.keep_alive());
      if (answer.status == 304 || answer.status == 204) {
        // Written by hand below: these carry no body in the protocol, but a test may want one.
        write_raw(socket, answer, request.keep_alive());
        // write_raw has announced "Connection: close" in this case, so the connection ends even if
        // the client asked to keep it.
        if (!answer.body.empty()) break;
      } else {
        // Sets Content-Length from the body, so that a client on a kept connection can tell where
        // the answer ends.
        response.prepare_payload();
        http::write(socket, response, error);
      }
      if (error || !request.keep_alive()) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  // For an empty 204 on a kept connection this sends just the status line and the blank line. A
  // body adds its length and "Connection: close".
  static void write_raw(tcp::socket& socket, const RelayAnswer& answer, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + (answer.status == 304 ? " Not Modified" : " No Content");
    head += "\r\n";
    if (!answer.body.empty()) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    head += keep_alive && answer.body.empty() ? "" : "Connection: close\r\n";
    head += "\r\n" + answer.body;
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(head), ignored);
  }

  // Holds the mutex for the whole request, so requests are logged and answered one at a time.
  // Logging comes before an answer is chosen, so refused, injected and hanging requests are in the
  // log too.
  RelayAnswer handle(const http::request<http::string_body>& request) {
    std::lock_guard lock(mutex);
    RelayRequest logged;
    logged.method = std::string(request.method_string());
    std::string target(request.target());
    std::size_t mark = target.find('?');
    logged.path = target.substr(0, mark);
    logged.query = mark == std::string::npos ? "" : target.substr(mark + 1);
    for (const auto& field : request) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // A header sent twice keeps its last value.
      logged.headers[name] = std::string(field.value());
    }
    logged.body = request.body();
    logged.atMs = now_ms();
    append_log(logged);
    log.push_back(logged);
    if (auto injected = take_injection(logged.method)) return *injected;
    return answer(logged);
  }

  // The oldest matching injection answers. With `times` 2, the first match lowers `left` to 1 and
  // the second to 0, which removes it. The answer is copied before the erase, which ends the life
  // of the entry.
  std::optional<RelayAnswer> take_injection(const std::string& method) {
    for (auto it = injections.begin(); it != injections.end(); ++it) {
      if (!it->method.empty() && it->method != method) continue;
      RelayAnswer answer = it->answer;
      if (--it->left <= 0) injections.erase(it);
      return answer;
    }
    return std::nullopt;
  }

  void append_log(const RelayRequest& r) {
    if (log_path.empty()) return;
    // Opened and closed per request, so the line is handed to the file before the client gets its
    // answer. The replace handler below keeps a body that is not valid UTF-8 from throwing in
    // dump.
    std::ofstream out(log_path, std::ios::app);
    out << json{{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", r.headers}, {"body", r.body},
                {"at", r.atMs}}
               .dump(-1, ' ', false, json::error_handler_t::replace)
        << "\n";
  }

  void changed(Room& room) { room.version = ++version_clock; }

  // The first check that fails decides the status: path, then method, then token. A malformed path
  // without a token is thus 400, not 401.
  RelayAnswer answer(const RelayRequest& r) {
    Route route = route_of(r.path);
    if (!route.found) return error_answer(404, "not found");
    if (route.bad) return error_answer(400, "bad path");
    bool on_room = route.member.empty();
    if ((on_room && r.method != "GET") || (!on_room && r.method != "PUT" && r.method != "DELETE")) {
      return error_answer(405, "method");
    }
    auto token = r.headers.find("x-room-token");
    if (token == r.headers.end() || !lower_hex(token->second, 32, 32)) return error_answer(401, "no token");
    auto room = rooms.find(route.room);
    // An unknown room passes: a put creates it and binds this token, while GET and DELETE answer
    // 404 further on.
    if (token_check && room != rooms.end() && room->second.token != token->second) return error_answer(403, "bad token");
    if (r.method == "PUT") return put(route, token->second, r.body);
    if (r.method == "DELETE") return remove(route);
    return get(route, r.query);
  }

  RelayAnswer put(const Route& route, const std::string& token, const std::string& body) {
    if (body.size() > put_limit) return error_answer(413, "too large");
    if (!good_put_body(body)) return error_answer(400, "bad body");
    json value = json::parse(body);
    // An existing room is left as it is, so its token stays the one from its creation, even when a
    // put with another token gets through because the check is off.
    auto [it, created] = rooms.try_emplace(route.room);
    if (created) it->second.token = token;
    store(it->second, RelayEntry{route.member, value["iv"].get<std::string>(), value["blob"].get<std::string>(), stamp()});
    if (put_200) return RelayAnswer{200, "{}", "application/json", false, false};
    return no_content();
  }

  RelayAnswer remove(const Route& route) {
    auto room = rooms.find(route.room);
    if (room == rooms.end()) return error_answer(404, "no room");
    auto& members = room->second.members;
    auto it = std::find_if(members.begin(), members.end(), [&](const RelayEntry& e) { return e.member == route.member; });
    // Removing an absent member of a known room succeeds and leaves the version alone, so a
    // repeated DELETE is harmless.
    if (it == members.end()) return no_content();
    members.erase(it);
    changed(room->second);
    // Comes last because the erase destroys the room that `members` refers to.
    if (members.empty() && drop_emptied) rooms.erase(room);
    return no_content();
  }

  RelayAnswer get(const Route& route, const std::string& query) {
    auto room = rooms.find(route.room);
    if (room == rooms.end()) return error_answer(404, "no room");
    std::int64_t since = since_of(query);
    // A negative `since` is ruled out first, as the cast would make it a huge number. The test is
    // for equality: another version, older or newer, gets the full listing.
    if (since >= 0 && static_cast<std::uint64_t>(since) == room->second.version) return RelayAnswer{304, "", "", false, false};
    return RelayAnswer{200, listing(room->second).dump(), "application/json", false, false};
  }

  // A skew that reaches back past the epoch gives 0; casting the negative sum would give a time
  // far in the future.
  std::uint64_t stamp() const {
    std::int64_t at = now_ms() + skew_ms;
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }

  // Creates or replaces the entry; a replaced entry keeps its place.
  void store(Room& room, RelayEntry entry) {
    auto it = std::find_if(room.members.begin(), room.members.end(),
                           [&](const RelayEntry& e) { return e.member == entry.member; });
    if (it == room.members.end()) {
      room.members.push_back(std::move(entry));
    } else {
      *it = std::move(entry);
    }
    changed(room);
  }

  // The pointer leads into the room's vector, so it holds only under the mutex and until the next
  // store or removal there.
  RelayEntry* find(const std::string& room, const std::string& member) {
    auto r = rooms.find(room);
    if (r == rooms.end()) return nullptr;
    auto it = std::find_if(r->second.members.begin(), r->second.members.end(),
                           [&](const RelayEntry& e) { return e.member == member; });
    return it == r->second.members.end() ? nullptr : &*it;
  }
};

LocalRelay::LocalRelay() : state_(std::make_unique<State>()) { state_->start(); }

// The threads use the State, so they must be joined before the unique_ptr frees it.
LocalRelay::~LocalRelay() { state_->stop(); }

std::uint16_t LocalRelay::port() const { return state_->port; }

std::string LocalRelay::base() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void LocalRelay::set_put_limit(std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->put_limit = bytes;
}

// Turns off the comparison with the room's token alone; a request without a well-formed token
// header still gets 401.
void LocalRelay::set_token_check(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->token_check = on;
}

void LocalRelay::set_skew_ms(std::int64_t ms) {
  std::lock_guard lock(state_->mutex);
  state_->skew_ms = ms;
}

void LocalRelay::set_put_answers_200(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->put_200 = on;
}

void LocalRelay::set_drop_emptied_rooms(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->drop_emptied = on;
}

void LocalRelay::inject(const std::string& method, RelayAnswer answer, int times) {
  std::lock_guard lock(state_->mutex);
  state_->injections.push_back(Injection{method, std::move(answer), times});
}

void LocalRelay::release() {
  {
    // The round changes under the mutex, so a worker between testing it and going to sleep cannot
    // miss the wake-up.
    std::lock_guard lock(state_->mutex);
    ++state_->release_round;
  }
  state_->released.notify_all();
}

// Returns a copy, so the caller can walk it while workers append to the log.
std::vector<RelayRequest> LocalRelay::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

int LocalRelay::count(const std::string& method) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(std::count_if(state_->log.begin(), state_->log.end(),
                                        [&](const RelayRequest& r) { return r.method == method; }));
}

std::optional<std::uint64_t> LocalRelay::version(const std::string& room) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->rooms.find(room);
  if (it == state_->rooms.end()) return std::nullopt;
  return it->second.version;
}

std::vector<RelayEntry> LocalRelay::entries(const std::string& room) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->rooms.find(room);
  return it == state_->rooms.end() ? std::vector<RelayEntry>{} : it->second.members;
}

std::optional<RelayEntry> LocalRelay::entry(const std::string& room, const std::string& member) const {
  std::lock_guard lock(state_->mutex);
  RelayEntry* found = state_->find(room, member);
  if (found == nullptr) return std::nullopt;
  return *found;
}

// A room created here has an empty token, which no well-formed request token equals, so its
// requests get 403 while the token check is on.
void LocalRelay::put_entry(const std::string& room, const RelayEntry& entry) {
  std::lock_guard lock(state_->mutex);
  state_->store(state_->rooms[room], entry);
}

bool LocalRelay::copy_entry(const std::string& room, const std::string& from, const std::string& to) {
  std::lock_guard lock(state_->mutex);
  RelayEntry* found = state_->find(room, from);
  if (found == nullptr) return false;
  // Copied before the store, because a push into the vector may move the entry that `found` points
  // to.
  RelayEntry copy = *found;
  copy.member = to;
  state_->store(state_->rooms[room], copy);
  return true;
}

bool LocalRelay::flip_blob_byte(const std::string& room, const std::string& member) {
  std::lock_guard lock(state_->mutex);
  RelayEntry* found = state_->find(room, member);
  if (found == nullptr || found->blob.empty()) return false;
  // Another base64 character in the middle: still decodable, no longer what was sealed.
  char& c = found->blob[found->blob.size() / 2];
  // The new character differs from the old one in either case. In "abcd" the index is 4 / 2 = 2,
  // which gives "abAd".
  c = c == 'A' ? 'B' : 'A';
  state_->changed(state_->rooms[room]);
  return true;
}

// Unlike a DELETE request, this keeps the emptied room even when emptied rooms are set to be
// dropped.
bool LocalRelay::remove_entry(const std::string& room, const std::string& member) {
  std::lock_guard lock(state_->mutex);
  auto r = state_->rooms.find(room);
  if (r == state_->rooms.end()) return false;
  auto& members = r->second.members;
  auto it = std::find_if(members.begin(), members.end(), [&](const RelayEntry& e) { return e.member == member; });
  if (it == members.end()) return false;
  members.erase(it);
  state_->changed(r->second);
  return true;
}

// Takes effect from the next request; earlier ones are not written out.
void LocalRelay::log_to(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->log_path = path;
}

}  // namespace tv::test
