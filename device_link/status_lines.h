#pragma once
// The line the status box shows for the outcome of a channel command; the command line tool
// reports in the same words.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_link/VtPRYL.h"

// The device's statuses 0 to 3 in words.
extern const std::array<std::wstring_view, 4> PRXErrorCodeStrings;

std::wstring StatusLine(std::int32_t result, CommandOutcome outcome, bool disabling);
