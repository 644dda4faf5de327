#pragma once
// What a process that the start bench launches under Wine tells it once its window has closed:
// when its main began, as a line "main <ms>" on its standard output, a pipe of the bench.
#include <windows.h>

#include <cstdio>

#include "figures.h"

namespace bench {

// Noted as the process's statics are made, before main, as on Linux.
inline const double MainEntered = Now();

inline void SayWhenMainBegan() {
  char line[64];
  const int length = std::snprintf(line, sizeof line, "main %.3f\n", MainEntered);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace bench
