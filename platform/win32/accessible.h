#pragma once
// What screen readers find in a form's window: the window's client area as an object of its own,
// whose children are what the form shows, painted or not. The toolkit describes the form anew on
// each question (TreeOf), so an object a reader keeps never tells what is gone.
#include <windows.h>
#include <oleacc.h>

#include <string>
#include <vector>

namespace win32_accessible {

inline constexpr int NotInTree = -2;

struct Node {
  long role = 0;    // ROLE_SYSTEM_...
  long state = 0;   // STATE_SYSTEM_...
  std::wstring name, value;
  RECT screen{};    // where it shows, in screen coordinates
  int parent = -1;  // the node that holds it; -1: the client area; NotInTree: a decoration
  // A control that is a window. The system's object for it stands in the tree where
  // system_object is set; otherwise the node is this module's and the window answers with it.
  HWND window = nullptr;
  bool system_object = false;
};

// Given by the toolkit: the nodes of a form's window, in the order readers meet them; empty once
// the window is gone.
std::vector<Node> TreeOf(HWND form);

// The answer to WM_GETOBJECT for the client area of a form (node -1) or for a control's window
// (its node); 0 when the object asked for is another, which the system then gives.
LRESULT Answer(HWND form, int node, WPARAM wparam, LPARAM lparam);

}  // namespace win32_accessible
