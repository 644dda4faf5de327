#pragma once
// Message boxes that record their texts and return at once, as if the user had pressed OK.
#include <string>
#include <vector>

namespace recorded_message_box {

const std::vector<std::wstring>& Shown();
void Clear();

}  // namespace recorded_message_box
