#pragma once
// What a toolkit test sees of the native windows of the toolkit it is built with, and how it acts
// on them as a user or the system does (native_qt.cpp, native_win32.cpp). Controls are found on
// their form by their caption.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace native {

// Shows the form's window, as the application shows its main window.
void Show(const ui::Form& form);
// The user's click on the button or radio button with that caption, handled before it returns.
void Click(const ui::Form& form, std::wstring_view caption);
// The same click, handled the next time events are.
void PostClick(const ui::Form& form, std::wstring_view caption);
// Whether the radio button with that caption shows as selected.
bool Checked(const ui::Form& form, std::wstring_view caption);
// The user's close button, handled before it returns.
void CloseByUser(const ui::Form& form);

// The toolkits the suite runs on, for what the systems' own controls do differently.
enum class Toolkit { Win32, Qt };
extern const Toolkit This;

// Shows the form's window and makes it the active one, as a user's switch to it does; the focus
// is then where the toolkit puts it.
void Activate(const ui::Form& form);
// A key pressed and released on the keyboard, to the focused control, handled before it returns:
// "tab", "shift+tab", "up", "down", "space", "enter", "escape"; other text is typed.
void Press(const ui::Form& form, std::string_view keys);
// The caption of the control with the focus; "memo" for the memo, "nothing" without one.
std::wstring Focused(const ui::Form& form);

// Whether a form's window with that caption exists, shows, and has a button on the task bar.
bool Exists(std::wstring_view form_caption);
bool Shown(std::wstring_view form_caption);
bool OnTaskbar(std::wstring_view form_caption);

// Whether the form's memo shows its last line, scrolled down to it.
bool NewestLineInView(const ui::Form& form);

// The button or radio button with that caption as it shows.
struct Fitted {
  ui::Bounds bounds;    // at 96 dpi, in the form
  int font_height = 0;  // in pixels, of the font it got
  int text = 0;         // the caption's width in that font
  int room = 0;         // the width it gives its caption
};
Fitted Measure(const ui::Form& form, std::wstring_view caption);

// A message box as it showed before OK was pressed on it.
struct SeenBox {
  std::wstring title, text;
  int buttons = 0;
  bool error_icon = false;
  bool modal = false;  // holding off input to the program's windows
};
// Presses OK on each message box of the program as it comes, while the action runs.
std::vector<SeenBox> AnswerBoxesDuring(const std::function<void()>& action);

// A serial port arriving or leaving, announced by the system as the toolkit's port monitor hears
// it; the monitor tells it through the event loop.
void Announce(bool arrived, const std::wstring& port_name);

}  // namespace native
