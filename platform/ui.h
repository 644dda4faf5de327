#pragma once
// The small window toolkit the program is written against: an application object and the six
// kinds of control the main window uses. Positions and sizes are pixels at 96 dpi; backends
// scale them for the monitor. Backends: win32 (native controls) and qt (Qt Widgets).
// The toolkit knows nothing of the device.
//
// No caption is cut, whatever fonts the machine has: a control too narrow for its caption in the
// font it gets grows to the right, by the text's width and the margins the system's controls keep
// around it, as far as the window (or the panel the control lies on) allows; where that is too
// little its font shrinks until the caption fits. Where the caption fits, the 96-dpi figures stay.
//
// Keyboard and screen readers, as each system's users expect, in every form: Tab and Shift+Tab go
// round the controls in their tab order; the radio buttons are one stop, within which the arrow keys move
// and select as the system's radio buttons do; Space and Enter click the focused button; the memo
// takes typing but not Tab. Screen readers see the form as a window, each control under its name,
// a radio button's without the spaces that lay its caption out, the radio buttons that lie on a
// panel as that panel's group, a label as the caption of the control it is given to, and each line
// a memo gets as news. The win32 backend paints labels, shapes and the panel; the objects it gives
// readers for them (and for the radio buttons) say what they are, a label with a caption given to
// it named by that caption with its own text as its value.
//
// An error (exception) that a handler (OnClick, OnClose, OnTimer, OnEvent) raises does not leave
// the toolkit: its text, UTF-8, is shown in an error box titled with the program's name, and the
// window goes on handling events; a close handler that fails keeps the window.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

struct Bounds {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// A control lies on a panel where its top-left corner does.
inline bool LiesOn(const Bounds& bounds, const Bounds& panel) {
  return bounds.Left >= panel.Left && bounds.Left < panel.Left + panel.Width && bounds.Top >= panel.Top &&
         bounds.Top < panel.Top + panel.Height;
}

inline constexpr int PanelFrameWidth = 1;

// How wide a control may be: up to the frame of the panel it lies on, or to the window's edge.
inline int RoomFor(const Bounds& bounds, std::span<const Bounds> panels, int client_width) {
  for (const Bounds& panel : panels)
    if (LiesOn(bounds, panel)) return panel.Left + panel.Width - PanelFrameWidth - bounds.Left;
  return client_width - bounds.Left;
}

struct Font {
  std::wstring Name;
  int Height = 0;  // character height in pixels at 96 dpi
};

class Form;

// A control belongs to its form, which creates it and destroys it. Controls are created in the
// order the form adds them; later ones lie on top.
class Control {
 public:
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // What screen readers call the control where nothing it shows says it.
  void SetAccessibleName(std::wstring_view name);
  const Bounds& BoundsAt96Dpi() const { return bounds_; }

  struct Native;
  Native& native() { return *native_; }

 protected:
  Control(Form& form, Bounds bounds, bool visible);
  Form& form_;
  Bounds bounds_;
  bool visible_;
  std::unique_ptr<Native> native_;
};

// Drawn on the window beneath every other control; sizes itself to its text.
class Label : public Control {
 public:
  Label(Form& form, Bounds bounds, std::wstring caption, Font font, bool visible = true);
  const std::wstring& Caption() const { return caption_; }
  void SetCaption(std::wstring caption);
  // Size after fitting the text, in pixels at 96 dpi.
  Bounds FittedBounds() const;
  // Screen readers read this label as the caption of control.
  void SetCaptionOf(Control& control);

 private:
  std::wstring caption_;
  Font font_;
};

// A rectangle with a black fill and an outline in the window-frame colour, 3 pixels wide.
class Shape : public Control {
 public:
  Shape(Form& form, Bounds bounds);
};

// A flat frame that shows the window's background inside.
class Panel : public Control {
 public:
  Panel(Form& form, Bounds bounds, int tab_order);
};

// A white multi-line text box that keeps its newest line in view.
class Memo : public Control {
 public:
  Memo(Form& form, Bounds bounds, Font font, int tab_order);
  void Append(std::wstring_view line);
  std::vector<std::wstring> Lines() const;
};

// All radio buttons of a form form one group: selecting one clears the others.
class RadioButton : public Control {
 public:
  RadioButton(Form& form, Bounds bounds, std::wstring caption, Font font, int tab_order);
  const std::wstring& Caption() const { return caption_; }
  bool Checked() const;
  // Changes the selection without running OnClick.
  void SetChecked(bool checked);
  // What a user's click does: selects this button, clearing the others, and runs OnClick
  // unless it was selected already.
  void Click();
  std::function<void()> OnClick;

 private:
  std::wstring caption_;
};

class Button : public Control {
 public:
  Button(Form& form, Bounds bounds, std::wstring caption, Font font, int tab_order);
  const std::wstring& Caption() const { return caption_; }
  // What a user's click does: runs OnClick.
  void Click();
  std::function<void()> OnClick;

 private:
  std::wstring caption_;
};

// The main window: a caption, a client area, centred on the screen, button-face background.
class Form {
 public:
  Form(std::wstring caption, int client_width, int client_height, Font font);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const std::wstring& Caption() const { return caption_; }
  const Font& DefaultFont() const { return font_; }
  // Creates a control owned by the form, on top of those created before.
  template <class Kind, class... Args>
  Kind* Add(Args&&... args) {
    auto control = std::make_unique<Kind>(*this, std::forward<Args>(args)...);
    Kind* added = control.get();
    controls_.push_back(std::move(control));
    return added;
  }
  const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }
  // Asks the window to close, as the user's close button does: runs OnClose, then destroys the
  // window unless OnClose kept it.
  void Close();
  bool Showing() const;

  enum class CloseAction { Keep, Free };
  std::function<void(CloseAction&)> OnClose;

  struct Native;
  Native& native() { return *native_; }

 private:
  std::wstring caption_;
  Font font_;
  std::unique_ptr<Native> native_;
  std::vector<std::unique_ptr<Control>> controls_;
};

class TApplication {
 public:
  // Also installs the toolkit's exit routine, which destroys the main window.
  void Initialize();
  bool MainFormOnTaskbar = false;
  // When false at the end of creation, the main window is not shown.
  bool ShowMainForm = true;
  // Creates the main window, which the application owns from then on. reference is set before
  // the window's creation handler runs, as handlers may use it. A test or a bench may hand the
  // window's constructor what it takes.
  template <class FormKind, class... Arguments>
  void CreateForm(FormKind*& reference, Arguments&&... arguments) {
    auto form = std::make_unique<FormKind>(std::forward<Arguments>(arguments)...);
    reference = form.get();
    main_form_ = std::move(form);
    reference->FormCreate();
    FinishCreation();
  }
  Form* MainForm() const { return main_form_.get(); }
  // Handles window events until the main window has closed or Terminate was called.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles all pending window events and returns.
  void ProcessMessages();
  // Destroys the main window; the toolkit's exit routine calls it.
  void DestroyMainForm() { main_form_.reset(); }

 private:
  void FinishCreation();
  std::unique_ptr<Form> main_form_;
  bool terminated_ = false;
};

extern TApplication Application;

}  // namespace ui
