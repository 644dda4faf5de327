/*
 * Builds JSON text by appending to strings, with no document tree in between. Quoted escapes names
 * and string values, Object and Array join their parts with commas, and ObjectWithArray extends
 * the text that Object returned.
 */
#include "json.h"

#include <cstdio>

#include "platform/text.h"

namespace json {

namespace {

// Bytes from 0x80 up pass through unchanged, so UTF-8 text stays as it is; reading them as
// unsigned char keeps them out of the control-character branch below.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string Object(const std::vector<Field>& fields) {
  std::string out = "{";
  for (const auto& [name, value] : fields) {
    if (out.size() > 1) out += ", ";
    out += Quoted(name) + ": ";
    if (const auto* text = std::get_if<std::wstring>(&value)) out += Quoted(text::ToUtf8(*text));
    else if (const auto* flag = std::get_if<bool>(&value)) out += *flag ? "true" : "false";
    else out += std::to_string(std::get<long long>(value));
  }
  return out + "}";
}

std::string Array(const std::vector<std::string>& objects) {
  std::string out = "[";
  // The elements must already be serialized, since they go in unquoted.
  for (const std::string& object : objects) out += (out.size() > 1 ? ", " : "") + object;
  return out + "]";
}

std::string ObjectWithArray(const std::vector<Field>& fields, std::string_view name, const std::vector<std::string>& objects) {
  std::string out = Object(fields);
  // Drops the closing brace to append a member: {"version": 1} becomes {"version": 1, "devices":
  // []}.
  out.pop_back();
  return out + (fields.empty() ? "" : ", ") + Quoted(name) + ": " + Array(objects) + "}";
}

}  // namespace json
