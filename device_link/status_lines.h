#pragma once
// The line the status box shows for the outcome of a channel command, and the hint on a port
// refused for want of permission; the command line tool reports in the same words.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_link/VtPRYL.h"

// The device's statuses 0 to 3 in words.
extern const std::array<std::wstring_view, 4> PRXErrorCodeStrings;

std::wstring StatusLine(std::int32_t result, CommandOutcome outcome, bool disabling);

// Why a PRYL's port could not be opened for want of permission, and how an account gets it.
inline constexpr std::wstring_view PermissionDeniedHint =
    L"permission denied (see the udev rule in the README; an account without a desktop seat, such as a CI "
    L"runner's, gets access as a member of the group dialout)";
