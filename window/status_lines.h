#pragma once
// The line the status box shows for the outcome of a channel command; the command line tool
// reports in the same words.
#include <cstdint>
#include <string>

#include "device_link/VtPRYL.h"

std::wstring StatusLine(std::int32_t result, CommandOutcome outcome, bool disabling);
