/*
 * Writes a JSON value as compact text in one fixed form, with object keys sorted by bytes and no
 * spaces, so the order in which members were added does not show. canonical_json keeps its pending
 * work on a stack of its own instead of calling itself, so deep nesting does not use up the call
 * stack. Each container writes its opening bracket at once and pushes the rest backwards, and the
 * helpers spell out single numbers and strings.
 */
#include "upd/canonical_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace tlv::upd {

namespace {

// One piece of pending output: a value to write, or a fixed text (a key is
// a fixed text that still needs quoting).
struct Task {
  // Null marks a text task. The text only points into the value being written or at a literal, so
  // that value must not change during the write.
  const Json* value = nullptr;
  std::string_view text = {};
  bool quote = false;
};

Task value_task(const Json* value) { return Task{value}; }
Task text_task(std::string_view text, bool quote = false) { return Task{nullptr, text, quote}; }

std::string shortest(double value, std::chars_format format) {
  // The fixed form is asked for only with exponents from -4 to 15, so 400 characters are plenty.
  char buffer[400];
  auto done = std::to_chars(buffer, buffer + sizeof(buffer), value, format);
  return std::string(buffer, done.ptr);
}

template <class Int>
void append_integer(Int n, std::string& out) {
  // The longest case, -9223372036854775808, has 20 characters.
  char buffer[24];
  auto done = std::to_chars(buffer, buffer + sizeof(buffer), n);
  out.append(buffer, done.ptr);
}

}  // namespace

std::string json_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The scientific form names the decimal exponent and, already, the form
  // wanted outside -4..15: shortest digits, "e", a sign, two digits at least.
  std::string scientific = shortest(value, std::chars_format::scientific);
  // 1e+16 gives 16 and stays scientific; 1e-04 gives -4 and goes on to the fixed form, 0.0001.
  int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
  if (exponent < -4 || exponent > 15) return scientific;
  std::string plain = shortest(value, std::chars_format::fixed);
  // Keeps a float apart from an integer: the value 100 prints as "100" and becomes "100.0".
  if (plain.find('.') == std::string::npos) plain += ".0";
  return plain;
}

void json_string_text(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;  // UTF-8 bytes and U+007F as they are
        }
    }
  }
  out += '"';
}

void canonical_json(const Json& value, std::string& out) {
  std::vector<Task> stack{value_task(&value)};
  // Shared by all objects to save allocations; its content is used up before the next task is
  // taken.
  std::vector<const Json::object_t::value_type*> members;
  while (!stack.empty()) {
    // A copy, because the pop destroys the element and later pushes reuse its place.
    Task task = stack.back();
    stack.pop_back();
    if (!task.value) {
      if (task.quote) {
        json_string_text(task.text, out);
      } else {
        out += task.text;
      }
      continue;
    }
    const Json& v = *task.value;
    switch (v.type()) {
      case Json::value_t::null: out += "null"; break;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: append_integer(v.get<std::int64_t>(), out); break;
      case Json::value_t::number_unsigned: append_integer(v.get<std::uint64_t>(), out); break;
      case Json::value_t::number_float: out += json_float_text(v.get<double>()); break;
      case Json::value_t::string: json_string_text(v.get_ref<const std::string&>(), out); break;
      case Json::value_t::array: {
        const auto& items = v.get_ref<const Json::array_t&>();
        out += '[';
        stack.push_back(text_task("]"));
        // For [1,2] the stack gets "]", 2, ",", 1 and so gives back 1, ",", 2, "]".
        for (std::size_t i = items.size(); i-- > 0;) {
          stack.push_back(value_task(&items[i]));
          if (i > 0) stack.push_back(text_task(","));
        }
        break;
      }
      case Json::value_t::object: {
        const auto& object = v.get_ref<const Json::object_t&>();
        members.clear();
        for (const auto& member : object) members.push_back(&member);
        // std::string compares bytes as unsigned values, shorter prefix first.
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return a->first < b->first; });
        out += '{';
        stack.push_back(text_task("}"));
        // A member goes on as value, colon, key and comes off as key, colon, value; the comma
        // comes off ahead of every member but the first.
        for (std::size_t i = members.size(); i-- > 0;) {
          stack.push_back(value_task(&members[i]->second));
          stack.push_back(text_task(":"));
          stack.push_back(text_task(members[i]->first, true));
          if (i > 0) stack.push_back(text_task(","));
        }
        break;
      }
      case Json::value_t::binary:
      case Json::value_t::discarded: out += "null"; break;
    }
  }
}

}  // namespace tlv::upd
