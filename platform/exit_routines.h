#pragma once
// The program's exit routines: each module that must clean up at exit saves the routine installed
// before it and installs its own; at exit the newest runs first and reinstalls the one it saved.

namespace exit_routines {

using Routine = void (*)();

inline Routine ExitProc = nullptr;

// Runs the chain until no routine is left installed.
inline void RunAll() {
  while (Routine routine = ExitProc) {
    ExitProc = nullptr;
    routine();
  }
}

}  // namespace exit_routines
