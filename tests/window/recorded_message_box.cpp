/*
 * Stands in for the message box backend at link time: ShowMessage appends each text to one
 * process-wide list, which grows until Clear empties it.
 */
#include "recorded_message_box.h"

#include "platform/message_box.h"

namespace recorded_message_box {
namespace {
std::vector<std::wstring>& Texts() {
  static std::vector<std::wstring> texts;
  return texts;
}
}  // namespace

const std::vector<std::wstring>& Shown() { return Texts(); }
void Clear() { Texts().clear(); }

}  // namespace recorded_message_box

namespace message_box {

void ShowMessage(std::wstring_view text) { recorded_message_box::Texts().emplace_back(text); }

}  // namespace message_box
