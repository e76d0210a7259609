#pragma once
// One JSON parse that builds the value and shows every container and key to a watcher, in one
// linear pass. (The library's callback parser looks through the parent container each time an
// object ends, which makes a long array of objects quadratic.)
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv {

// The watcher has open(bool object), close() and key(const std::string&).
template <class Json, class Watcher>
class WatchedDom {
 public:
  WatchedDom(Json& out, Watcher& watcher) : dom_(out, false), watcher_(watcher) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(typename Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(typename Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(typename Json::number_float_t v, const typename Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(typename Json::string_t& v) { return dom_.string(v); }
  bool binary(typename Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    watcher_.open(true);
    return dom_.start_object(n);
  }
  bool key(typename Json::string_t& k) {
    watcher_.key(k);
    return dom_.key(k);
  }
  bool end_object() {
    watcher_.close();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    watcher_.open(false);
    return dom_.start_array(n);
  }
  bool end_array() {
    watcher_.close();
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    return dom_.parse_error(at, token, ex);
  }
  bool errored() const { return dom_.is_errored(); }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  Watcher& watcher_;
};

// The parsed value, or a discarded one when the text is not one JSON value.
template <class Json, class Watcher>
Json parse_watched(std::string_view text, Watcher& watcher) {
  Json out;
  WatchedDom<Json, Watcher> sax(out, watcher);
  bool parsed = Json::sax_parse(text.begin(), text.end(), &sax);
  if (!parsed || sax.errored()) return Json(Json::value_t::discarded);
  return out;
}

// A watcher for strict JSON: a key repeated in any one object marks the whole text.
class RepeatedKeys {
 public:
  void open(bool) { open_.emplace_back(); }  // arrays too, so close() always pops its own level
  void close() {
    if (!open_.empty()) open_.pop_back();
  }
  void key(const std::string& name) {
    if (!open_.empty() && !open_.back().insert(name).second) repeated_ = true;
  }
  bool repeated() const { return repeated_; }

 private:
  std::vector<std::set<std::string>> open_;
  bool repeated_ = false;
};

}  // namespace tv
