// Linux has no WinUSB: the binding does nothing at its point of start-up.
#include "winusb/WinUsbDll.h"

void LoadDLL() {}

void NewExit() {}
