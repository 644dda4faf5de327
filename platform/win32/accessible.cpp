// Screen readers' objects for what the toolkit paints or renames: one COM object per node of a
// form's tree, served on the window's thread through its message loop.
#include "platform/win32/accessible.h"


#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace win32_accessible {

namespace {

// The system's accessibility and COM entry points, looked up in the system folder when a reader
// first asks, so that a program nobody reads aloud never loads them, and a library of the same name
// beside the program never does. They stay loaded: readers may call objects until the process ends.
struct System {
  decltype(&::LresultFromObject) lresult_from_object = nullptr;
  decltype(&::AccessibleObjectFromWindow) object_from_window = nullptr;
  decltype(&::SysAllocString) alloc_string = nullptr;
  bool ready = false;
};

template <class Function>
Function Entry(dynamic_library::LibraryHandle library, const char* name) {
  return reinterpret_cast<Function>(dynamic_library::Resolve(library, name));
}

const System& Loaded() {
  static const System system = [] {
    System found;
    auto oleacc = dynamic_library::Load(L"oleacc.dll");
    auto oleaut = dynamic_library::Load(L"oleaut32.dll");
    auto ole = dynamic_library::Load(L"ole32.dll");
    if (oleacc < 32 || oleaut < 32 || ole < 32) return found;
    found.lresult_from_object = Entry<decltype(found.lresult_from_object)>(oleacc, "LresultFromObject");
    found.object_from_window = Entry<decltype(found.object_from_window)>(oleacc, "AccessibleObjectFromWindow");
    found.alloc_string = Entry<decltype(found.alloc_string)>(oleaut, "SysAllocString");
    auto initialize = Entry<decltype(&::CoInitializeEx)>(ole, "CoInitializeEx");
    // The window's thread is the objects' apartment: its message loop serves readers' calls.
    found.ready = found.lresult_from_object && found.object_from_window && found.alloc_string && initialize &&
                  SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED));
    return found;
  }();
  return system;
}

HRESULT Text(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return S_FALSE;
  *out = Loaded().alloc_string(text.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Nothing(BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_FALSE;
}

bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// One node of a form's tree, by its place there; -1 is the client area.
class Object final : public IAccessible {
 public:
  static IAccessible* Make(HWND form, int node) { return std::make_unique<Object>(form, node).release(); }
  Object(HWND form, int node) : form_(form), node_(node) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IAccessible) return E_NOINTERFACE;
    *out = static_cast<IAccessible*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) std::unique_ptr<Object> last(this);  // the last reference owned it
    return left;
  }

  // Readers use IAccessible's own methods; there is no type information to dispatch by.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    Node self;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    if (node_ == -1)
      return Loaded().object_from_window(form_, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                         reinterpret_cast<void**>(parent));
    *parent = Make(form_, self.parent);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    Node self;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    *count = static_cast<long>(Children().size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Node self;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    std::vector<int> children = Children();
    if (child.vt != VT_I4 || child.lVal < 1 || child.lVal > static_cast<long>(children.size())) return E_INVALIDARG;
    return ObjectOf(children[static_cast<std::size_t>(child.lVal - 1)], out);
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    Node self;
    if (!IsSelf(child)) return E_INVALIDARG;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    return Text(self.name, name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    Node self;
    if (!IsSelf(child)) return E_INVALIDARG;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    return Text(self.value, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* out) override { return Nothing(out); }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) override { return Nothing(out); }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override { return Nothing(out); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
    if (topic) *topic = 0;
    return Nothing(file);
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return Number(child, role, [](const Node& self) { return self.role; });
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return Number(child, state, [](const Node& self) { return self.state; });
  }

  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (!focus) return E_POINTER;
    focus->vt = VT_EMPTY;
    Node self;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    HWND focused = GetFocus();
    if (!focused) return S_FALSE;
    // The object itself, as readers are told it: the form for its client area, a control's own
    // window for the control.
    if (focused == (node_ == -1 ? form_ : self.window)) {
      focus->vt = VT_I4;
      focus->lVal = CHILDID_SELF;
      return S_OK;
    }
    // A child; the client area tells the control with the focus at any depth (a radio button in
    // its group).
    for (std::size_t i = 0; i < tree_.size(); ++i)
      if (tree_[i].window == focused && (node_ == -1 || tree_[i].parent == node_)) {
        focus->vt = VT_DISPATCH;
        return ObjectOf(static_cast<int>(i), &focus->pdispVal);
      }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (!selection) return E_POINTER;
    selection->vt = VT_EMPTY;
    return S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    Node self;
    if (!IsSelf(child)) return E_INVALIDARG;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    return Text(self.window && self.role == ROLE_SYSTEM_RADIOBUTTON ? L"Check" : L"", action);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    Node self;
    if (!IsSelf(child)) return E_INVALIDARG;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    if (!self.window || self.role != ROLE_SYSTEM_RADIOBUTTON) return DISP_E_MEMBERNOTFOUND;
    // After the reader's call has returned, as a click the user makes.
    PostMessageW(self.window, BM_CLICK, 0, 0);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    Node self;
    if (!IsSelf(child)) return E_INVALIDARG;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    if (!(flags & SELFLAG_TAKEFOCUS) || !self.window) return S_FALSE;
    SetFocus(self.window);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    if (!left || !top || !width || !height) return E_POINTER;
    Node self;
    if (!IsSelf(child)) return E_INVALIDARG;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    *left = self.screen.left;
    *top = self.screen.top;
    *width = self.screen.right - self.screen.left;
    *height = self.screen.bottom - self.screen.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT* end) override {
    if (end) end->vt = VT_EMPTY;
    return E_NOTIMPL;
  }
  // The child on top at that point (later ones lie on top), else this object where it shows.
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* hit) override {
    if (!hit) return E_POINTER;
    hit->vt = VT_EMPTY;
    Node self;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    const POINT point{x, y};
    std::vector<int> children = Children();
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      const Node& node = tree_[static_cast<std::size_t>(*child)];
      if (!(node.state & STATE_SYSTEM_INVISIBLE) && PtInRect(&node.screen, point)) {
        hit->vt = VT_DISPATCH;
        return ObjectOf(*child, &hit->pdispVal);
      }
    }
    if (!PtInRect(&self.screen, point)) return S_FALSE;
    hit->vt = VT_I4;
    hit->lVal = CHILDID_SELF;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // The tree as the form has it now, and this object's node in it; false once it is gone.
  bool Find(Node& self) {
    tree_ = TreeOf(form_);
    if (tree_.empty()) return false;
    if (node_ == -1) {
      self.role = ROLE_SYSTEM_CLIENT;
      self.state = STATE_SYSTEM_FOCUSABLE;
      wchar_t caption[256] = {};
      GetWindowTextW(form_, caption, 256);
      self.name = caption;
      GetClientRect(form_, &self.screen);
      MapWindowPoints(form_, nullptr, reinterpret_cast<POINT*>(&self.screen), 2);
      return true;
    }
    if (node_ < 0 || node_ >= static_cast<int>(tree_.size())) return false;
    self = tree_[static_cast<std::size_t>(node_)];
    return true;
  }
  std::vector<int> Children() const {
    std::vector<int> children;
    for (std::size_t i = 0; i < tree_.size(); ++i)
      if (tree_[i].parent == node_) children.push_back(static_cast<int>(i));
    return children;
  }

  HRESULT ObjectOf(int node, IDispatch** out) const {
    const Node& child = tree_[static_cast<std::size_t>(node)];
    if (child.system_object)
      return Loaded().object_from_window(child.window, static_cast<DWORD>(OBJID_CLIENT), IID_IDispatch,
                                         reinterpret_cast<void**>(out));
    *out = Make(form_, node);
    return S_OK;
  }

  template <class Field>
  HRESULT Number(const VARIANT& child, VARIANT* out, Field field) {
    if (!out) return E_POINTER;
    out->vt = VT_EMPTY;
    Node self;
    if (!IsSelf(child)) return E_INVALIDARG;
    if (!Find(self)) return CO_E_OBJNOTCONNECTED;
    out->vt = VT_I4;
    out->lVal = field(self);
    return S_OK;
  }

  HWND form_;
  int node_;
  std::vector<Node> tree_;
  ULONG references_ = 1;  // the objects live in the window thread's apartment alone
};

}  // namespace

LRESULT Answer(HWND form, int node, WPARAM wparam, LPARAM lparam) {
  if (static_cast<LONG>(lparam) != OBJID_CLIENT || !Loaded().ready) return 0;
  IAccessible* object = Object::Make(form, node);
  LRESULT result = Loaded().lresult_from_object(IID_IAccessible, wparam, object);
  object->Release();
  return result > 0 ? result : 0;
}

}  // namespace win32_accessible
