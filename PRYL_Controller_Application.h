#pragma once
// The start sequence, shared by the program and the demo, which differ only in the device list
// and the device they are linked with.
#include <exception>

#include "platform/exit_routines.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "window/Unit1.h"
#include "winusb/WinUsbDll.h"

inline int RunStartSequence() {
  LoadDLL();  // module initialisation, before the application exists
  ui::Application.Initialize();
  ui::Application.MainFormOnTaskbar = true;
  ui::Application.CreateForm(Form1);
  ui::Application.Run();
  // Newest first: the toolkit's routine destroys the window, then the library is released.
  exit_routines::RunAll();
  return 0;
}

inline int RunProgram() {
  try {
    return RunStartSequence();
  } catch (const std::exception& error) {
    // An error nothing handled, such as a failed assertion at start: reported in a message box,
    // then the exit routines run and the program ends with a failure.
    message_box::ShowMessage(text::FromUtf8(error.what()));
    exit_routines::RunAll();
    return 1;
  }
}
