#pragma once
// Just enough JSON for prylctl's output: flat objects of strings and numbers.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

using Field = std::pair<std::string, std::variant<std::wstring, long long, bool>>;
std::string Object(const std::vector<Field>& fields);
std::string Array(const std::vector<std::string>& objects);
// The object of those fields with one more member last: name, the array of those objects.
std::string ObjectWithArray(const std::vector<Field>& fields, std::string_view name, const std::vector<std::string>& objects);

}  // namespace json
