// The PRYL controller: finds the device at start and lets the user select its channels.
#include "platform/exit_routines.h"
#include "platform/ui.h"
#include "window/Unit1.h"
#include "winusb/WinUsbDll.h"

namespace {

int RunProgram() {
  LoadDLL();  // module initialisation, before the application exists
  ui::Application.Initialize();
  ui::Application.MainFormOnTaskbar = true;
  ui::Application.CreateForm(Form1);
  ui::Application.Run();
  // Newest first: the toolkit's routine destroys the window, then the library is released.
  exit_routines::RunAll();
  return 0;
}

}  // namespace

// mingw's start-up code calls main for a GUI program too.
int main() { return RunProgram(); }
