#pragma once
// A modal message box with the program's name as its title and one OK button.
#include <string_view>

namespace message_box {

void ShowMessage(std::wstring_view text);

}  // namespace message_box
