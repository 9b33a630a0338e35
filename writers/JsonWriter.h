// The streaming JSON writer that the `--json` output is written with: it
// separates the members of objects and arrays and serializes strings with
// nlohmann-json. Shared by the parts of the JSON output (routines, region
// trees and outlines, code views).
#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace structure {

namespace json_output {

/// Whether `text` can stand between quotes as it is: no quote, backslash,
/// control character or byte outside ASCII.
inline bool needs_no_escaping(const std::string &text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
      return false;
  return true;
}

/// Streams JSON values, separating the members of objects and arrays. The
/// text is collected in a buffer and handed to the stream in large pieces.
class JsonWriter {
public:
  explicit JsonWriter(std::ostream &stream) : stream(stream) {}
  ~JsonWriter() { flush(); }
  JsonWriter(const JsonWriter &) = delete;
  JsonWriter &operator=(const JsonWriter &) = delete;

  /// Hands what is buffered to the stream.
  void flush() {
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    out.clear();
  }
  /// Flushes once the buffer has grown large.
  void flush_now_and_then() {
    if (out.size() > std::size_t(1) << 16)
      flush();
  }
  /// Text written as it is, outside any value.
  void raw(const char *text) { out += text; }

  void begin_object() {
    separate();
    out += '{';
    open.push_back(true);
  }
  void end_object() {
    out += '}';
    open.pop_back();
  }
  void begin_array() {
    separate();
    out += '[';
    open.push_back(true);
  }
  void end_array() {
    out += ']';
    open.pop_back();
  }
  /// An object member's key; the next value is its value.
  void key(const char *name) {
    separate();
    out += '"';
    out += name;
    out += "\":";
    after_key = true;
  }
  void string(const std::string &text) {
    separate();
    if (needs_no_escaping(text)) {
      out += '"';
      out += text;
      out += '"';
    } else {
      out += nlohmann::json(text).dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  /// A string, or null when `text` is empty.
  void string_or_null(const std::string &text) {
    if (text.empty())
      null();
    else
      string(text);
  }
  void number(uint64_t value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  }
  void signed_number(int64_t value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  }
  void boolean(bool value) {
    separate();
    out += value ? "true" : "false";
  }
  void null() {
    separate();
    out += "null";
  }

private:
  std::ostream &stream;
  std::string out;
  /// Per open object or array: whether it has no member yet.
  std::vector<bool> open;
  bool after_key = false;

  void separate() {
    if (after_key) {
      after_key = false;
      return;
    }
    if (open.empty())
      return;
    if (!open.back())
      out += ',';
    open.back() = false;
  }
};

} // namespace json_output

} // namespace structure
