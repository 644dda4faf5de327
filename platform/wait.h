#pragma once
// Waiting without freezing the window: the wait lasts about the given time and the window's
// events are handled meanwhile. Backends: win32 and qt (window events), console (a plain sleep).
#include <cstdint>

namespace waiting {

void WaitHandlingEvents(std::int32_t milliseconds);

}  // namespace waiting
