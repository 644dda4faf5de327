#pragma once
// The WinUSB library binding: loaded at start, released at exit. Nothing calls its entry points.

// Runs once from module initialisation, before the application object is initialised.
void LoadDLL();
