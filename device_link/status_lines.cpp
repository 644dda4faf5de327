/*
 * Chooses the sentence that tells the user how a channel command ended. The outcome is examined
 * first; only a command the device replied to goes on to have its number looked up as a device
 * status.
 */
#include "device_link/status_lines.h"

const std::array<std::wstring_view, 4> PRXErrorCodeStrings = {
    L"Operation successful", L"Unrecognized command", L"Incorrect data size", L"Invalid string size"};

// Device statuses and transport results share one number space, so the line comes from how the
// command ended as well as from its number.
std::wstring StatusLine(std::int32_t result, CommandOutcome outcome, bool disabling) {
  switch (outcome) {
    case CommandOutcome::Busy:
      return L"The previous command is still running; this click was ignored.";
    case CommandOutcome::PortClosed:
      return L"The port was closed after an earlier failure; restart the program to reconnect.";
    case CommandOutcome::TransportFailed:
      // A 3 here means the read failed; after Replied the same 3 reads "Invalid string size".
      switch (result) {
        case USB_WRITE_ERROR: return L"Sending the command to the PRYL failed; the port is closed.";
        case USB_WRITE_TIMEOUT_ERROR: return L"The PRYL did not take the command in time; the port is closed.";
        case USB_READ_ERROR: return L"Reading the PRYL's reply failed; the port is closed.";
        default: return L"The PRYL did not answer; the port is closed.";
      }
    case CommandOutcome::Replied:
      break;
  }
  // Only status 0 gets this line; a disable answered with 1 to 3 falls through to the table.
  if (disabling && result < 1) return L"All Channels disabled";
  // The range check keeps the index inside the table: status 4 is already reported as unknown.
  if (result >= 0 && result < static_cast<std::int32_t>(PRXErrorCodeStrings.size()))
    return std::wstring(PRXErrorCodeStrings[result]);
  return L"The PRYL answered with unknown status " + std::to_wstring(result) + L".";
}
