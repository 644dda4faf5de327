// The PRYL controller: finds the device at start and lets the user select its channels.
#include "PRYL_Controller_Application.h"

// mingw's start-up code calls main for a GUI program too.
int main() { return RunProgram(); }
