#pragma once
// What the Win32 test programs read of a window's accessible objects, asking as screen readers do.
#include <windows.h>
#include <oleacc.h>

#include <memory>
#include <string>

namespace win32_readers {

struct Release {
  void operator()(IUnknown* object) const { object->Release(); }
};
using Object = std::unique_ptr<IAccessible, Release>;

// The child id that asks an object about itself.
inline VARIANT Self() {
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  return self;
}

// The object for a window's client area, as readers get it; empty when there is none.
inline Object ClientOf(HWND window) {
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&object))))
    return nullptr;
  return Object(object);
}

// One of the object's texts (&IAccessible::get_accName, get_accValue); empty when it has none, and
// *result, when given, is what the object answered.
inline std::wstring TextOf(IAccessible& object, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*),
                           HRESULT* result = nullptr) {
  BSTR text = nullptr;
  HRESULT got = (object.*get)(Self(), &text);
  if (result) *result = got;
  std::wstring read = SUCCEEDED(got) && text ? std::wstring(text, SysStringLen(text)) : L"";
  SysFreeString(text);
  return read;
}

}  // namespace win32_readers
