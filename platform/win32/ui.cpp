// The window toolkit on Win32: native EDIT and BUTTON controls for the memo and the buttons;
// labels, shapes and the panel are painted on the window itself, beneath every control, and
// screen readers find them through the form's accessible objects (accessible.cpp).
// Layout is kept at 96 dpi and scaled for the window's monitor, also when the window moves to
// a monitor of another resolution.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/exit_routines.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/win32/accessible.h"
#include "platform/win32/guarded.h"
#include "platform/win32/program_name.h"
#include "platform/win32/window_class.h"

namespace ui {

TApplication Application;

namespace {

constexpr wchar_t FormClassName[] = L"TForm1";
// Control ids count from here in creation order, so they stay the same from run to run and
// stay clear of IDOK and IDCANCEL, which the dialog manager sends for Enter and Escape.
constexpr int FirstControlId = 100;
constexpr UINT BaseDpi = 96;

enum class Kind { Label, Shape, Panel, Memo, RadioButton, Button };

struct GdiObjectDeleter {
  void operator()(HFONT font) const { DeleteObject(font); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;

struct ScreenDc {
  ScreenDc() : dc(GetDC(nullptr)) {}
  ~ScreenDc() { ReleaseDC(nullptr, dc); }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC dc;
};

int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), BaseDpi); }

RECT ScaledRect(const Bounds& bounds, UINT dpi) {
  return {Scale(bounds.Left, dpi), Scale(bounds.Top, dpi), Scale(bounds.Left + bounds.Width, dpi),
          Scale(bounds.Top + bounds.Height, dpi)};
}

FontHandle MakeFont(const Font& font, UINT dpi) {
  return FontHandle(CreateFontW(-Scale(font.Height, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str()));
}

// Entry points that older systems lack are looked up at run time, so the program still starts
// there and falls back to the system-wide resolution.
template <class Function>
Function User32Entry(const char* name) {
  FARPROC entry = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

UINT WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window = User32Entry<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi_for_window)
    if (UINT dpi = get_dpi_for_window(window)) return dpi;
  ScreenDc screen;
  return static_cast<UINT>(GetDeviceCaps(screen.dc, LOGPIXELSY));
}

RECT WindowRectForClient(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = User32Entry<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, Scale(width, dpi), Scale(height, dpi)};
  if (!adjust_for_dpi || !adjust_for_dpi(&rect, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return rect;
}

exit_routines::Routine SavedExitRoutine = nullptr;

void ToolkitExit() {
  Application.DestroyMainForm();
  exit_routines::ExitProc = SavedExitRoutine;
}

}  // namespace

struct Control::Native {
  Kind kind = Kind::Label;
  Font font;
  FontHandle font_handle;  // at the form's current dpi
  HWND window = nullptr;   // none for what is painted on the form
  HWND name_window = nullptr;  // the static that names it to screen readers
  std::wstring accessible_name;
  int tab_order = -1;
  bool checked = false;    // a radio button's selection as its handlers last saw it
};

struct Form::Native {
  HWND window = nullptr;
  UINT dpi = BaseDpi;
  int client_width = 0;  // at 96 dpi
  std::vector<Bounds> panels;
  HWND saved_focus = nullptr;
};

namespace {

Form* FormOf(HWND window) { return reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

void InvalidateForm(Form& form) {
  if (HWND window = form.native().window) InvalidateRect(window, nullptr, TRUE);
}

SIZE TextSize(HFONT font, const std::wstring& text) {
  ScreenDc screen;
  HGDIOBJ old_font = SelectObject(screen.dc, font);
  SIZE size{};
  GetTextExtentPoint32W(screen.dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen.dc, &metrics);
  SelectObject(screen.dc, old_font);
  return {size.cx, metrics.tmHeight};
}

const std::wstring* CaptionOf(const Control& control, Kind kind) {
  if (kind == Kind::RadioButton) return &static_cast<const RadioButton&>(control).Caption();
  if (kind == Kind::Button) return &static_cast<const Button&>(control).Caption();
  return nullptr;
}

// What native controls keep clear beside their caption: a radio button's box and the gap after it,
// a push button's edges; and where a control had to grow, the margins a button keeps between its
// edges and its text, and the room a radio button's focus rectangle takes after it.
constexpr int CheckAndGap = 13 + 6;
constexpr int RadioTextMargin = 3;
constexpr int ButtonEdges = 2 * 3;
constexpr int ButtonTextMargins = 2 * 4;

// The width a control needs for its whole caption: its own where the caption fits in it;
// otherwise the text with what the control keeps clear around it.
LONG WidthForCaption(const Control& control, const Control::Native& native, UINT dpi) {
  const LONG width = Scale(control.BoundsAt96Dpi().Width, dpi);
  const std::wstring* caption = CaptionOf(control, native.kind);
  if (!caption || !native.font_handle) return width;
  const bool radio = native.kind == Kind::RadioButton;
  const LONG text = TextSize(native.font_handle.get(), *caption).cx;
  if (text <= width - Scale(radio ? CheckAndGap : ButtonEdges, dpi)) return width;
  return std::max(width, text + Scale(radio ? CheckAndGap + RadioTextMargin : ButtonEdges + ButtonTextMargins, dpi));
}

// A control is never narrower than its caption, so that a font wider than the one the layout was
// made with still shows the whole caption.
RECT ChildRect(const Control& control, const Control::Native& native, UINT dpi) {
  RECT rect = ScaledRect(control.BoundsAt96Dpi(), dpi);
  rect.right = rect.left + WidthForCaption(control, native, dpi);
  return rect;
}

// Where even the room to the window's edge, or to the frame of the panel the control lies on, is too
// little for a caption, the font shrinks until it fits.
void FitFontToWindow(Form& form, const Bounds& bounds, Control::Native& native,
                     const std::function<LONG()>& width) {
  const UINT dpi = form.native().dpi;
  const LONG room = Scale(RoomFor(bounds, form.native().panels, form.native().client_width), dpi);
  native.font_handle = MakeFont(native.font, dpi);
  while (width() > room && native.font.Height > 1) {
    --native.font.Height;
    native.font_handle = MakeFont(native.font, dpi);
  }
}

// Creates the native window of a control at its place in the tab order, which is also its place
// among its siblings.
void CreateChild(Form& form, Control& control, const wchar_t* window_class, const std::wstring& text, DWORD style,
                 DWORD ex_style) {
  Control::Native& native = control.native();
  int id = FirstControlId + static_cast<int>(form.Controls().size());
  UINT dpi = form.native().dpi;
  FitFontToWindow(form, control.BoundsAt96Dpi(), native, [&] { return WidthForCaption(control, native, dpi); });
  RECT rect = ChildRect(control, native, dpi);
  native.window = CreateWindowExW(ex_style, window_class, text.c_str(),
                                  WS_CHILD | WS_CLIPSIBLINGS | (control.Visible() ? WS_VISIBLE : 0) | style,
                                  rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                  form.native().window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleW(nullptr), nullptr);
  if (!native.window) return;
  SendMessageW(native.window, WM_SETFONT, reinterpret_cast<WPARAM>(native.font_handle.get()), FALSE);

  HWND after = HWND_TOP;
  int after_order = -1;
  for (const auto& other : form.Controls()) {
    const Control::Native& o = other->native();
    if (o.window && o.tab_order < native.tab_order && o.tab_order > after_order) {
      after = o.window;
      after_order = o.tab_order;
    }
  }
  SetWindowPos(native.window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Radio buttons take and drop their tab stop with their check; with none checked the first keeps
// it, so that Tab still reaches the group.
void KeepOneRadioTabStop(Form& form) {
  HWND stop = nullptr, first = nullptr;
  for (const auto& control : form.Controls()) {
    HWND window = control->native().kind == Kind::RadioButton ? control->native().window : nullptr;
    if (!window) continue;
    if (!first) first = window;
    if (!stop && SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED) stop = window;
  }
  if (!stop) stop = first;
  for (const auto& control : form.Controls()) {
    HWND window = control->native().kind == Kind::RadioButton ? control->native().window : nullptr;
    if (!window) continue;
    LONG style = GetWindowLongW(window, GWL_STYLE);
    LONG wanted = window == stop ? style | WS_TABSTOP : style & ~WS_TABSTOP;
    if (wanted != style) SetWindowLongW(window, GWL_STYLE, wanted);
  }
}

bool IsFirstRadioButton(const Form& form) {
  for (const auto& other : form.Controls())
    if (other->native().kind == Kind::RadioButton) return false;
  return true;
}

void PaintLabel(HDC dc, const Label& label, Control::Native& native, UINT dpi) {
  if (!native.font_handle) native.font_handle = MakeFont(native.font, dpi);
  RECT rect = ScaledRect(label.BoundsAt96Dpi(), dpi);
  HGDIOBJ old_font = SelectObject(dc, native.font_handle.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(dc, label.Caption().c_str(), static_cast<int>(label.Caption().size()), &rect,
            DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  SelectObject(dc, old_font);
}

// The outline covers the rule's whole height; a taller shape would show its black fill inside.
void PaintShape(HDC dc, const Control& shape, UINT dpi) {
  RECT rect = ScaledRect(shape.BoundsAt96Dpi(), dpi);
  FillRect(dc, &rect, GetSysColorBrush(COLOR_WINDOWFRAME));
  int outline = Scale(3, dpi);
  RECT fill = rect;
  InflateRect(&fill, -outline, -outline);
  if (fill.right > fill.left && fill.bottom > fill.top) FillRect(dc, &fill, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void PaintPanel(HDC dc, const Control& panel, UINT dpi) {
  RECT rect = ScaledRect(panel.BoundsAt96Dpi(), dpi);
  HBRUSH border = GetSysColorBrush(COLOR_BTNSHADOW);
  int line = std::max(Scale(PanelFrameWidth, dpi), 1);
  for (int i = 0; i < line; ++i) {
    FrameRect(dc, &rect, border);
    InflateRect(&rect, -1, -1);
  }
}

// One paint function for WM_PAINT and WM_PRINTCLIENT: the background, then what is drawn on the
// window in creation order.
void PaintForm(Form& form, HDC dc) {
  RECT client;
  GetClientRect(form.native().window, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  UINT dpi = form.native().dpi;
  for (const auto& control : form.Controls()) {
    if (!control->Visible()) continue;
    Control::Native& native = control->native();
    switch (native.kind) {
      case Kind::Label: PaintLabel(dc, static_cast<const Label&>(*control), native, dpi); break;
      case Kind::Shape: PaintShape(dc, *control, dpi); break;
      case Kind::Panel: PaintPanel(dc, *control, dpi); break;
      default: break;
    }
  }
}

void OnDpiChanged(Form& form, UINT dpi, const RECT& suggested) {
  form.native().dpi = dpi;
  SetWindowPos(form.native().window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  for (const auto& control : form.Controls()) {
    Control::Native& native = control->native();
    native.font_handle = MakeFont(native.font, dpi);
    if (!native.window) continue;
    RECT rect = ChildRect(*control, native, dpi);
    SetWindowPos(native.window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(native.window, WM_SETFONT, reinterpret_cast<WPARAM>(native.font_handle.get()), TRUE);
  }
  InvalidateForm(form);
}

// The selection as the buttons show it now; returns whether clicked was not selected before.
bool TakeRadioSelection(Form& form, Control& clicked) {
  bool was_selected = clicked.native().checked;
  for (const auto& control : form.Controls()) {
    Control::Native& native = control->native();
    if (native.kind == Kind::RadioButton && native.window)
      native.checked = SendMessageW(native.window, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  return !was_selected && clicked.native().checked;
}

// The dialog manager selects all of an edit's text when Tab brings the focus to it, and typing
// would then replace every status line; the status box keeps a caret at the selection's end.
void KeepCaret(HWND memo) {
  DWORD end = 0;
  SendMessageW(memo, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&end));
  SendMessageW(memo, EM_SETSEL, end, end);
}

void OnCommand(Form& form, HWND from, WORD code) {
  if (code == EN_SETFOCUS && from) KeepCaret(from);
  if (code != BN_CLICKED || !from) return;
  for (const auto& control : form.Controls()) {
    if (control->native().window != from) continue;
    if (control->native().kind == Kind::RadioButton) {
      auto& radio = static_cast<RadioButton&>(*control);
      bool selected = TakeRadioSelection(form, radio);
      KeepOneRadioTabStop(form);
      if (selected && radio.OnClick) radio.OnClick();
    } else if (control->native().kind == Kind::Button) {
      auto& button = static_cast<Button&>(*control);
      if (button.OnClick) button.OnClick();
    }
    return;
  }
}

// Focus goes back to the control that had it when the window was last deactivated, or to the
// first in the tab order.
void OnActivate(Form& form, WORD state) {
  HWND window = form.native().window;
  if (state == WA_INACTIVE) {
    HWND focus = GetFocus();
    form.native().saved_focus = focus && IsChild(window, focus) ? focus : nullptr;
    return;
  }
  HWND target = form.native().saved_focus;
  if (!target || !IsWindow(target)) target = GetNextDlgTabItem(window, nullptr, FALSE);
  if (target) SetFocus(target);
}

// As a dialog does: with lparam's low word set, wparam is the control to focus; otherwise wparam
// asks for the next tab stop (0) or the previous one.
void OnNextControl(Form& form, WPARAM wparam, LPARAM lparam) {
  HWND window = form.native().window;
  HWND target = reinterpret_cast<HWND>(wparam);
  if (!LOWORD(lparam)) {
    HWND focus = GetFocus();
    target = GetNextDlgTabItem(window, focus && IsChild(window, focus) ? focus : nullptr, wparam != 0);
  }
  if (target && IsChild(window, target)) SetFocus(target);
}

// Enter goes to the default push button, which the dialog manager asks for: the focused one.
LRESULT DefaultButtonId(Form& form) {
  HWND focus = GetFocus();
  for (const auto& control : form.Controls())
    if (control->native().kind == Kind::Button && control->native().window == focus)
      return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
  return 0;
}

void OnNcDestroy(Form& form) {
  for (const auto& control : form.Controls()) control->native().window = control->native().name_window = nullptr;
  SetWindowLongPtrW(form.native().window, GWLP_USERDATA, 0);
  form.native().window = nullptr;
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    form->native().window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  Form* form = FormOf(window);
  if (!form) return DefWindowProcW(window, message, wparam, lparam);

  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      PaintForm(*form, dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintForm(*form, reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint function fills the background
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, RGB(255, 255, 255));
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_COMMAND:
      Guarded(window, [&] { OnCommand(*form, reinterpret_cast<HWND>(lparam), HIWORD(wparam)); });
      return 0;
    case WM_ACTIVATE:
      OnActivate(*form, LOWORD(wparam));
      return 0;
    case WM_NEXTDLGCTL:
      OnNextControl(*form, wparam, lparam);
      return 0;
    case DM_GETDEFID:
      return DefaultButtonId(*form);
    case WM_DPICHANGED:
      OnDpiChanged(*form, HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_GETOBJECT:
      if (LRESULT object = win32_accessible::Answer(window, -1, wparam, lparam)) return object;
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_CLOSE:
      form->Close();
      return 0;
    case WM_DESTROY:
      if (Application.MainForm() == form) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      OnNcDestroy(*form);
      return DefWindowProcW(window, message, wparam, lparam);
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// A radio button answers screen readers with its node of the form's tree, which names it without
// the spaces that lay its caption out and puts it in the group of the panel it lies on.
LRESULT CALLBACK RadioProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR node) {
  if (message == WM_GETOBJECT)
    if (LRESULT object = win32_accessible::Answer(GetParent(window), static_cast<int>(node), wparam, lparam)) return object;
  if (message == WM_NCDESTROY) RemoveWindowSubclass(window, RadioProc, 0);
  return DefSubclassProc(window, message, wparam, lparam);
}

constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

}  // namespace

// ---- Controls ------------------------------------------------------------------------------

Control::Control(Form& form, Bounds bounds, bool visible)
    : form_(form), bounds_(bounds), visible_(visible), native_(std::make_unique<Native>()) {}

Control::~Control() {
  if (native_->name_window) DestroyWindow(native_->name_window);
  if (native_->window) DestroyWindow(native_->window);
  else InvalidateForm(form_);
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (native_->window) ShowWindow(native_->window, visible ? SW_SHOWNA : SW_HIDE);
  else InvalidateForm(form_);
}

// What is painted and the radio buttons are named by the form's accessible objects. The memo and
// the push button keep the system's, which names a control without text of its own (an edit)
// after the static text just before it among its siblings; the labels are painted, so such a
// control gets a static of its own there, visible but of no size, which shows nothing, and a group
// of its own, so that no arrow key moves the focus to it.
void Control::SetAccessibleName(std::wstring_view name) {
  native_->accessible_name = name;
  if (!native_->window || native_->kind == Kind::RadioButton) return;
  std::wstring text(name);
  if (native_->name_window) {
    SetWindowTextW(native_->name_window, text.c_str());
    return;
  }
  native_->name_window = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOPREFIX, 0, 0, 0, 0,
                                         GetParent(native_->window), nullptr, GetModuleHandleW(nullptr), nullptr);
  HWND before = GetWindow(native_->window, GW_HWNDPREV);
  SetWindowPos(native_->name_window, before ? before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// A control already named keeps its name; otherwise the caption names it.
void Label::SetCaptionOf(Control& control) {
  if (control.native().accessible_name.empty()) control.SetAccessibleName(caption_);
}

Label::Label(Form& form, Bounds bounds, std::wstring caption, Font font, bool visible)
    : Control(form, bounds, visible), caption_(std::move(caption)), font_(std::move(font)) {
  native_->kind = Kind::Label;
  SetCaption(caption_);
}

void Label::SetCaption(std::wstring caption) {
  caption_ = std::move(caption);
  // A short caption gets back the font a long one had to give up.
  native_->font = font_;
  FitFontToWindow(form_, bounds_, *native_, [this] { return TextSize(native_->font_handle.get(), caption_).cx; });
  bounds_ = FittedBounds();
  InvalidateForm(form_);
}

Bounds Label::FittedBounds() const {
  FontHandle font = MakeFont(native_->font, BaseDpi);
  SIZE size = TextSize(font.get(), caption_);
  return {bounds_.Left, bounds_.Top, static_cast<int>(size.cx), static_cast<int>(size.cy)};
}

Shape::Shape(Form& form, Bounds bounds) : Control(form, bounds, true) {
  native_->kind = Kind::Shape;
  InvalidateForm(form_);
}

Panel::Panel(Form& form, Bounds bounds, int tab_order) : Control(form, bounds, true) {
  native_->kind = Kind::Panel;
  native_->tab_order = tab_order;
  // Labels made before the panel that lie on it fit again, now inside its frame.
  form.native().panels.push_back(bounds);
  for (const auto& control : form.Controls())
    if (auto* label = dynamic_cast<Label*>(control.get()); label && LiesOn(label->BoundsAt96Dpi(), bounds))
      label->SetCaption(label->Caption());
  InvalidateForm(form_);
}

Memo::Memo(Form& form, Bounds bounds, Font font, int tab_order) : Control(form, bounds, true) {
  native_->kind = Kind::Memo;
  native_->font = std::move(font);
  native_->tab_order = tab_order;
  CreateChild(form, *this, L"EDIT", L"",
              WS_TABSTOP | WS_GROUP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE);
  if (native_->window) SendMessageW(native_->window, EM_SETLIMITTEXT, 0, 0);
}

void Memo::Append(std::wstring_view line) {
  HWND window = native_->window;
  if (!window) return;
  int end = GetWindowTextLengthW(window);
  std::wstring text = end > 0 ? L"\r\n" : L"";
  text += line;
  SendMessageW(window, EM_SETSEL, end, end);
  SendMessageW(window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  int length = GetWindowTextLengthW(window);
  SendMessageW(window, EM_SETSEL, length, length);
  SendMessageW(window, EM_SCROLLCARET, 0, 0);
}

std::vector<std::wstring> Memo::Lines() const {
  std::vector<std::wstring> lines;
  HWND window = native_->window;
  if (!window) return lines;
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

RadioButton::RadioButton(Form& form, Bounds bounds, std::wstring caption, Font font, int tab_order)
    : Control(form, bounds, true), caption_(std::move(caption)) {
  native_->kind = Kind::RadioButton;
  native_->font = std::move(font);
  native_->tab_order = tab_order;
  // The group is one tab stop, as a dialog's radio buttons are: the first one until one is selected.
  DWORD group = IsFirstRadioButton(form) ? WS_GROUP | WS_TABSTOP : 0;
  CreateChild(form, *this, L"BUTTON", caption_, group | BS_AUTORADIOBUTTON, 0);
  // Its node in the form's accessible tree is its place among the form's controls.
  if (native_->window) SetWindowSubclass(native_->window, RadioProc, 0, form.Controls().size());
}

bool RadioButton::Checked() const { return native_->checked; }

void RadioButton::SetChecked(bool checked) {
  for (const auto& control : form_.Controls()) {
    Native& native = control->native();
    if (native.kind != Kind::RadioButton) continue;
    bool select = control.get() == this ? checked : (checked ? false : native.checked);
    native.checked = select;
    if (native.window) SendMessageW(native.window, BM_SETCHECK, select ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  KeepOneRadioTabStop(form_);
}

void RadioButton::Click() {
  bool was_selected = native_->checked;
  SetChecked(true);
  if (!was_selected && OnClick) OnClick();
}

Button::Button(Form& form, Bounds bounds, std::wstring caption, Font font, int tab_order)
    : Control(form, bounds, true), caption_(std::move(caption)) {
  native_->kind = Kind::Button;
  native_->font = std::move(font);
  native_->tab_order = tab_order;
  CreateChild(form, *this, L"BUTTON", caption_, WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0);
}

void Button::Click() {
  if (OnClick) OnClick();
}

// ---- The form ------------------------------------------------------------------------------

Form::Form(std::wstring caption, int client_width, int client_height, Font font)
    : caption_(std::move(caption)), font_(std::move(font)), native_(std::make_unique<Native>()) {
  native_->client_width = client_width;
  RegisterWindowClass(FormClassName, FormProc, ClassLook::Shown);
  HWND window = CreateWindowExW(0, FormClassName, caption_.c_str(), FormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                client_width, client_height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return;
  native_->dpi = WindowDpi(window);
  RECT frame = WindowRectForClient(client_width, client_height, FormStyle, 0, native_->dpi);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& screen = monitor.rcMonitor;
  int left = screen.left + (screen.right - screen.left - width) / 2;
  int top = screen.top + (screen.bottom - screen.top - height) / 2;
  SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

Form::~Form() {
  HWND window = native_->window;
  if (window) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  controls_.clear();
  if (window) DestroyWindow(window);
}

void Form::Close() {
  if (!native_->window) return;
  CloseAction action = CloseAction::Free;
  // A close handler that fails keeps the window.
  bool decided = false;
  Guarded(native_->window, [&] {
    if (OnClose) OnClose(action);
    decided = true;
  });
  if (decided && action == CloseAction::Free && native_->window) DestroyWindow(native_->window);
}

bool Form::Showing() const { return native_->window && IsWindowVisible(native_->window); }

// ---- The application -----------------------------------------------------------------------

void TApplication::Initialize() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  SavedExitRoutine = exit_routines::ExitProc;
  exit_routines::ExitProc = ToolkitExit;
}

void TApplication::FinishCreation() {
  HWND window = main_form_ ? main_form_->native().window : nullptr;
  if (!window) return;
  if (MainFormOnTaskbar)
    SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_APPWINDOW);
  // Focus cues start as the system's last input and settings have them, as a dialog's do.
  SendMessageW(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_INITIALIZE, 0), 0);
  if (ShowMainForm && !terminated_) {
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
  }
}

namespace {

bool MovesFocus(UINT key) {
  return key == VK_TAB || key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN;
}

// Once the keyboard moves the focus, focus cues show, as in a dialog; the Alt key also shows the
// access keys.
void ShowCuesOnKeyboardUse(HWND form_window, const MSG& message) {
  WORD flags = 0;
  if (message.message == WM_KEYDOWN && MovesFocus(static_cast<UINT>(message.wParam))) flags = UISF_HIDEFOCUS;
  if (message.message == WM_SYSKEYDOWN) flags = UISF_HIDEFOCUS | UISF_HIDEACCEL;
  if (flags) SendMessageW(form_window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, flags), 0);
}

// Escape cancels nothing in a form, which has no Cancel button; a multi-line edit would ask its
// parent to close on it.
bool IsEscapeInForm(HWND form_window, const MSG& message) {
  return message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && message.hwnd != form_window;
}

// The form a message is for, whatever form it is: the dialog manager turns keys there into
// navigation.
HWND FormWindowOf(HWND window) {
  HWND root = window ? GetAncestor(window, GA_ROOT) : nullptr;
  wchar_t name[16] = {};
  return root && GetClassNameW(root, name, 16) && lstrcmpW(name, FormClassName) == 0 ? root : nullptr;
}

void Dispatch(MSG& message) {
  if (HWND form_window = FormWindowOf(message.hwnd)) {
    if (IsEscapeInForm(form_window, message)) return;
    ShowCuesOnKeyboardUse(form_window, message);
    if (IsDialogMessageW(form_window, &message)) return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

}  // namespace

void TApplication::Run() {
  // Without a main window (the system could not make one) nothing would ever end the loop.
  if (!main_form_ || !main_form_->native().window) terminated_ = true;
  MSG message;
  while (!terminated_) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      terminated_ = true;
      break;
    }
    Dispatch(message);
  }
}

void TApplication::Terminate() { terminated_ = true; }

void TApplication::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      terminated_ = true;
      return;
    }
    Dispatch(message);
  }
}

}  // namespace ui

// ---- What screen readers find ----------------------------------------------------------------

// One node per control, in creation order: labels as text (a value, named by the caption given to
// it, or a caption of its own), the panel as the group of the radio buttons that lie on it, the
// radio buttons by their captions without the spaces that lay them out; the memo and the push
// button keep the system's objects; shapes are decoration.
std::vector<win32_accessible::Node> win32_accessible::TreeOf(HWND window) {
  using ui::Kind;
  // A window that is gone, or another one under the same handle since, has no tree.
  ui::Form* form = ui::FormWindowOf(window) == window ? ui::FormOf(window) : nullptr;
  if (!form) return {};
  const UINT dpi = form->native().dpi;
  const auto& controls = form->Controls();
  std::vector<Node> nodes;
  for (const auto& control : controls) {
    const ui::Control::Native& native = control->native();
    Node node;
    node.name = native.accessible_name;
    node.state = control->Visible() ? 0 : STATE_SYSTEM_INVISIBLE;
    node.screen = ui::ScaledRect(control->BoundsAt96Dpi(), dpi);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&node.screen), 2);
    if (native.window) GetWindowRect(native.window, &node.screen);
    switch (native.kind) {
      case Kind::Label: {
        const auto& label = static_cast<const ui::Label&>(*control);
        node.screen = ui::ScaledRect(label.FittedBounds(), dpi);
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&node.screen), 2);
        node.role = node.name.empty() ? ROLE_SYSTEM_STATICTEXT : ROLE_SYSTEM_TEXT;
        (node.name.empty() ? node.name : node.value) = label.Caption();
        node.state |= STATE_SYSTEM_READONLY;
        break;
      }
      case Kind::Shape: node.parent = NotInTree; break;
      case Kind::Panel: node.role = ROLE_SYSTEM_GROUPING; break;
      case Kind::Memo:
      case Kind::Button:
        node.window = native.window;
        node.system_object = true;
        break;
      case Kind::RadioButton: {
        const std::wstring& caption = static_cast<const ui::RadioButton&>(*control).Caption();
        node.role = ROLE_SYSTEM_RADIOBUTTON;
        node.window = native.window;
        if (node.name.empty()) {
          const std::size_t first = caption.find_first_not_of(L' '), last = caption.find_last_not_of(L' ');
          node.name = first == std::wstring::npos ? L"" : caption.substr(first, last - first + 1);
        }
        node.state |= STATE_SYSTEM_FOCUSABLE;
        if (native.window && SendMessageW(native.window, BM_GETCHECK, 0, 0) == BST_CHECKED) node.state |= STATE_SYSTEM_CHECKED;
        if (native.window && GetFocus() == native.window) node.state |= STATE_SYSTEM_FOCUSED;
        for (std::size_t i = 0; i < controls.size(); ++i)
          if (controls[i]->native().kind == Kind::Panel && ui::LiesOn(control->BoundsAt96Dpi(), controls[i]->BoundsAt96Dpi()))
            node.parent = static_cast<int>(i);
        break;
      }
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}
