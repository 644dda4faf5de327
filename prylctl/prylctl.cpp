#include "prylctl.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device_link/VtPRYL.h"
#include "json.h"
#include "platform/port_events.h"
#include "platform/port_holder.h"
#include "platform/store_error.h"
#include "platform/text.h"
#include "device_link/status_lines.h"

namespace prylctl {

namespace {

constexpr std::string_view Usage =
    "Usage: prylctl [--json] <command> [options]\n"
    "\n"
    "Commands:\n"
    "  list   [--wait-port SECONDS]\n"
    "                            every PRYL on the USB serial device list\n"
    "  info   [--serial S] [--device P] [--wait-port SECONDS]\n"
    "                            the device's serial number, port, model and versions\n"
    "  select N [--serial S] [--device P] [--wait-port SECONDS]\n"
    "                            select channel N (1 to 8)\n"
    "  off    [--serial S] [--device P] [--wait-port SECONDS]\n"
    "                            disable all channels\n"
    "  cycle N [--serial S] [--device P] [--delay SECONDS] [--wait-port SECONDS]\n"
    "                            disable all channels, wait the delay (default 1 s), then select\n"
    "                            channel N; nothing is selected when disabling fails\n"
    "  wait   [--serial S] [--device P] [--timeout SECONDS]\n"
    "                            wait until the PRYL is present and identifies, then print it as\n"
    "                            info does; exit 3 when the timeout (default 30 s) passes\n"
    "\n"
    "Options:\n"
    "  --serial S   the PRYL with serial number S (up to 13 characters)\n"
    "  --device P   the PRYL on port P: a device path such as /dev/ttyACM0 or a link to one such as\n"
    "               /dev/pryl/SERIAL (Linux), or COM7 (Windows); with --serial, both must agree\n"
    "  --timeout T  seconds that wait waits (default 30)\n"
    "  --delay D    seconds that cycle waits between off and select, 0 to 3600 with up to three\n"
    "               decimals, such as 0.5 (default 1)\n"
    "  --wait-port W\n"
    "               seconds, 0 to 3600, that a command waits in all for a port that another program\n"
    "               holds, trying again as it goes (default 5); 0 fails at once. When the time is up,\n"
    "               the message names the program that holds the port, where this account may see it\n"
    "  --json       one JSON object on standard output, its first member \"version\": 1\n"
    "  --version    the version of prylctl\n"
    "  --help       this text\n"
    "\n"
    "Without --serial or --device, info and wait take the first PRYL found; select, off and cycle\n"
    "refuse when more than one PRYL is connected, so that a script never switches the wrong one,\n"
    "counting those that the device list leaves out (one without a serial number, say, or a second\n"
    "one with the same serial number). No command picks one of several PRYLs with the serial number\n"
    "that --serial names; --device chooses among them. With --serial or --device a command opens\n"
    "that PRYL's port alone. A command chooses its PRYL once, at its start: while it waits for that\n"
    "PRYL's port, a PRYL plugged in meanwhile is never opened, and one that the start would have\n"
    "refused to choose among ends the command with exit 2.\n"
    "\n"
    "An option's value, and the channel after select and cycle, is the next word; a missing one, or\n"
    "one that begins with \"-\", is a usage error, so that a word meant as a value is never read as\n"
    "an option such as --help. An option given twice is a usage error too.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  the device answered with a non-zero status\n"
    "  2  usage error; select, off or cycle without a choice among several PRYLs; or a serial number\n"
    "     that several PRYLs have\n"
    "  3  no device found, or the port given is not a usable PRYL (for wait: none within the\n"
    "     timeout)\n"
    "  4  a transport failure (write or read failed, or the device did not answer)\n";

constexpr std::string_view Version = PRYL_VERSION;
// The first member of each JSON document, so that scripts can tell a later change of the format.
constexpr long long JsonVersion = 1;
constexpr std::size_t MaxSerialLength = 13;
constexpr int DefaultWaitSeconds = 30;
constexpr int LongestWaitSeconds = 24 * 60 * 60;
constexpr int DefaultDelayMs = 1000;
constexpr int LongestDelaySeconds = 60 * 60;
constexpr int DefaultPortWaitSeconds = 5;
constexpr int LongestPortWaitSeconds = 60 * 60;
// A port in use is tried again after this long, doubling up to the longest step: another program
// lets go of a port without telling anyone (inotify would wake us at our own tries' closes too,
// and Windows has no such notice), and a back-off costs a few failed opens a second, against a
// release taken at most a quarter of a second late.
constexpr int FirstPortRetryMs = 25;
constexpr int LongestPortRetryMs = 250;

struct Request {
  enum class Asked : std::uint8_t { Command, Help, Version };
  Asked asked = Asked::Command;
  std::string_view command;
  int channel = 0;
  std::optional<std::wstring> serial;
  std::optional<std::string> device;  // a port as the user names it
  std::optional<int> timeout;  // seconds
  std::optional<int> delay;    // milliseconds
  std::optional<int> wait_port;  // seconds
  bool json = false;
};

// Seconds such as "2", "0.5" or "1.250" (no sign, at most three decimals), as milliseconds; none
// when the text is no such number or more than longest seconds.
std::optional<int> Milliseconds(std::string_view text, int longest) {
  // With no point, find gives npos and substr takes the whole text, so "2" has the whole part "2"
  // and an empty fraction.
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view part) { return std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }); };
  // Both sides of a point need digits, so ".5" and "2." are refused. The limit of four whole
  // digits also keeps the arithmetic below within int: at most 9999 * 1000 + 999.
  if (whole.empty() || whole.size() > 4 || !digits(whole) || fraction.size() > 3 || !digits(fraction) ||
      (point != std::string_view::npos && fraction.empty()))
    return std::nullopt;
  int ms = 0;
  for (char c : whole) ms = ms * 10 + (c - '0');
  ms *= 1000;
  // The first decimal counts hundreds of milliseconds, the next tens, the last ones. "1.25" gives
  // 1000 + 2 * 100 + 5 * 10 = 1250.
  int scale = 100;
  for (char c : fraction) {
    ms += (c - '0') * scale;
    scale /= 10;
  }
  // Compared after the decimals are added, so with a longest of 3600 the text "3600" passes and
  // "3600.001" does not.
  if (ms > longest * 1000) return std::nullopt;
  return ms;
}

// Whole seconds from 0 to longest, such as "30"; none when the text is no such number.
std::optional<int> WholeSeconds(std::string_view text, int longest) {
  int seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc{} || end != text.data() + text.size() || seconds < 0 || seconds > longest) return std::nullopt;
  return seconds;
}

// The characters of a word in UTF-8: each byte that does not continue a character's sequence.
std::size_t Characters(std::string_view utf8) {
  auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  return static_cast<std::size_t>(std::ranges::count_if(utf8, starts));
}

// A word that begins with "-" is never taken as a value: it is an option given where a value
// belongs, or a lab file's value that must not act as one (a serial number "--help", say).
std::optional<std::string> ValueProblem(std::span<const std::string_view> args, std::size_t at,
                                        const std::string& needs) {
  if (at == args.size()) return needs;
  if (args[at].starts_with("-")) return needs + "; \"" + std::string(args[at]) + "\" looks like an option";
  return std::nullopt;
}

// Parses the words, left to right: --help and --version count only where a command or an option
// may stand, never as a value. Returns the problem's description when they do not make a command.
std::optional<std::string> Parse(std::span<const std::string_view> args, Request& request) {
  std::vector<std::string_view> words;
  // A lab file that names an option twice meant one of the two; taking either would guess.
  std::vector<std::string_view> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.starts_with("--") && arg != "--help" && arg != "--version") {
      if (std::ranges::find(given, arg) != given.end()) return std::string(arg) + " is given twice";
      given.push_back(arg);
    }
    auto value = [&](const std::string& needs) -> std::optional<std::string> {
      if (auto problem = ValueProblem(args, i + 1, needs)) return problem;
      ++i;
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      request.asked = Request::Asked::Help;
      return std::nullopt;
    }
    if (arg == "--version") {
      request.asked = Request::Asked::Version;
      return std::nullopt;
    }
    if (arg == "--json") {
      request.json = true;
    } else if (arg == "--serial") {
      if (auto problem = value("--serial needs a serial number")) return problem;
      if (args[i].empty() || Characters(args[i]) > MaxSerialLength)
        return "the serial number \"" + std::string(args[i]) + "\" is not 1 to 13 characters long";
      request.serial = text::FromUtf8(args[i]);
    } else if (arg == "--device") {
      if (auto problem = value("--device needs a port")) return problem;
      if (args[i].empty()) return "--device needs a port";
      request.device = std::string(args[i]);
    } else if (arg == "--timeout") {
      if (auto problem = value("--timeout needs a number of seconds")) return problem;
      request.timeout = WholeSeconds(args[i], LongestWaitSeconds);
      if (!request.timeout)
        return "the timeout \"" + std::string(args[i]) + "\" is not a number of seconds from 0 to " +
               std::to_string(LongestWaitSeconds);
    } else if (arg == "--delay") {
      if (auto problem = value("--delay needs a number of seconds")) return problem;
      request.delay = Milliseconds(args[i], LongestDelaySeconds);
      if (!request.delay)
        return "the delay \"" + std::string(args[i]) + "\" is not a number of seconds from 0 to " +
               std::to_string(LongestDelaySeconds) + " with at most three decimals, such as 0.5";
    } else if (arg == "--wait-port") {
      if (auto problem = value("--wait-port needs a number of seconds")) return problem;
      request.wait_port = WholeSeconds(args[i], LongestPortWaitSeconds);
      if (!request.wait_port)
        return "the port's wait \"" + std::string(args[i]) + "\" is not a number of seconds from 0 to " +
               std::to_string(LongestPortWaitSeconds);
    } else if (arg.starts_with("-")) {
      return "unknown option " + std::string(arg);
    } else {
      words.push_back(arg);
      // The word after select or cycle is its channel, whatever it looks like.
      if (words.size() == 1 && (arg == "select" || arg == "cycle")) {
        if (auto problem = value(std::string(arg) + " needs a channel number from 1 to 8")) return problem;
        words.push_back(args[i]);
      }
    }
  }
  if (words.empty()) return "no command given";
  request.command = words[0];
  std::size_t operands = request.command == "select" || request.command == "cycle" ? 1 : 0;
  if (request.command != "list" && request.command != "info" && request.command != "select" &&
      request.command != "off" && request.command != "cycle" && request.command != "wait")
    return "unknown command " + std::string(request.command);
  if (request.timeout && request.command != "wait") return "only wait takes --timeout";
  if (request.delay && request.command != "cycle") return "only cycle takes --delay";
  if (request.wait_port && request.command == "wait") return "wait takes no --wait-port: its --timeout covers a port in use";
  if (request.command == "list" && request.serial) return "list takes no --serial";
  if (request.command == "list" && request.device) return "list takes no --device";
  if (words.size() - 1 > operands) return "unexpected argument " + std::string(words[operands + 1]);
  if (operands) {
    std::string_view n = words[1];
    auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), request.channel);
    if (error != std::errc{} || end != n.data() + n.size() || request.channel < 1 || request.channel > 8)
      return "the channel \"" + std::string(n) + "\" is not a number from 1 to 8";
  }
  return std::nullopt;
}

// A port in use, with the processes that hold it where they can be seen: each by its pid first,
// which the system gives, then the name that the process chose for itself.
std::string InUseText(const std::wstring& port) {
  std::string named;
  for (const port_holder::Holder& holder : port_holder::HoldersOf(port))
    named += (named.empty() ? "" : ", ") + ("pid " + std::to_string(holder.Pid)) + " (" + holder.Program + ")";
  if (named.empty()) return "the port is in use by another program (prylctl cannot see which)";
  return "the port is in use, held by " + named;
}

std::string PortProblemText(const PortProblem& problem) {
  if (problem.WrongLineSettings) return "the port's line settings are not 115200 baud, 8 data bits, no parity";
  switch (problem.Failure) {
    case serial::OpenFailure::InUse: return InUseText(problem.PortName);
    case serial::OpenFailure::PermissionDenied: return text::ToUtf8(PermissionDeniedHint);
    case serial::OpenFailure::NotFound: return "the port does not exist";
    case serial::OpenFailure::BadName: return "the port's name is not one of a serial port";
    case serial::OpenFailure::LinkLoop: return "the port's path leads into a loop of links";
    case serial::OpenFailure::Other: return "the port could not be opened";
    case serial::OpenFailure::None: break;
  }
  return "the device on the port did not identify as a PRYL";
}

// Compares serial numbers without regard to the case of ASCII letters. Find uses this to detect
// PRYLs that share a serial number; OnPort compares exactly instead.
bool SameKey(std::wstring_view a, std::wstring_view b) { return text::AsciiUpper(a) == text::AsciiUpper(b); }

std::string SerialText(const std::wstring& serial) { return serial.empty() ? "(no serial number)" : text::ToUtf8(serial); }

std::string Named(const std::wstring& serial, const std::wstring& port) { return SerialText(serial) + " on " + text::ToUtf8(port); }

// Why the device list leaves out a PRYL that is attached.
std::string LeftOutText(const registry::LeftOut& device, const AttachedPryls& attached) {
  using Reason = registry::LeftOut::Reason;
  // Each reason completes this opening, and callers put the port or device in front of it, so the
  // texts begin in lower case and carry no final stop.
  std::string text = "left out of the device list: ";
  switch (device.Why) {
    case Reason::NoSerial: return text + "it has no serial number, by which the list names each PRYL";
    case Reason::UnusableSerial:
      return text + "its serial number \"" + text::ToUtf8(device.Serial) +
             "\" has characters that the list cannot carry (it takes printable ASCII without spaces and backslashes)";
    case Reason::SameSerial: {
      // Detail names the port of the PRYL that holds the entry. Looking it up tells two cases
      // apart: equal serial numbers, and ones such as "ab1" and "AB1" that differ only in case. If
      // the holder is not among the listed ports, the plainer message is used.
      auto holder = std::ranges::find(attached.Listed, device.Detail, &ListedPort::PortName);
      std::string other = "the PRYL on " + text::ToUtf8(device.Detail);
      if (holder == attached.Listed.end() || holder->SerialNumber == device.Serial)
        return text + other + " has the same serial number, and the list holds one entry per serial number";
      return text + other + " has the serial number " + text::ToUtf8(holder->SerialNumber) +
             ", which differs from this one's only in case, and the list holds one entry per serial number, "
             "whatever the case of its letters";
    }
    case Reason::UnusablePortName: return text + "its port's name is not one of a serial port";
    case Reason::OtherDriver:
      return text + "its USB interface is served by " +
             (device.Detail.empty() ? std::string("no driver") : "the driver " + text::ToUtf8(device.Detail)) +
             ", not by cdc_acm";
  }
  return text;
}

// A document that --json prints: the format's version first.
std::vector<json::Field> Document(std::vector<json::Field> fields) {
  // Goes to the front because members are printed in the order of the vector.
  fields.insert(fields.begin(), {"version", JsonVersion});
  return fields;
}

// These names and their order are part of what scripts read from --json; list, info and wait all
// take them from here.
std::vector<json::Field> DeviceFields(const TVtPRYL& device) {
  return {{"serial", device.SerialNumber()},
          {"port", device.COMPort()},
          {"model", device.ModelNumber()},
          {"bootloader", device.BootloaderVersion()},
          {"software", device.ApplicationSoftwareVersion()},
          {"hardware", device.HardwareVersion()}};
}

std::string DeviceLine(const TVtPRYL& device) {
  return text::ToUtf8(device.SerialNumber() + L"  " + device.COMPort() + L"  " + device.ModelNumber() +
                    L"  bootloader " + device.BootloaderVersion() + L"  software " +
                    device.ApplicationSoftwareVersion() + L"  hardware " + device.HardwareVersion());
}

using Clock = std::chrono::steady_clock;

// Until when a command waits, in all, for ports that other programs hold.
Clock::time_point PortWaitEnd(const Request& request) {
  return Clock::now() + std::chrono::seconds(request.wait_port.value_or(DefaultPortWaitSeconds));
}

// Runs a discovery again while the port it met is held by another program, on the back-off, until
// it gets past that port, the time for waiting is up, or go_on() says before a try that the
// command may not go on; `problem` says how the last one ended.
template <class Discover, class GoOn>
std::unique_ptr<TVtPRYL> WhileHeld(Clock::time_point end, PortProblem& problem, Discover discover, GoOn go_on) {
  std::unique_ptr<TVtPRYL> device = discover();
  for (int step = FirstPortRetryMs; !device && problem.Failure == serial::OpenFailure::InUse;
       step = std::min(2 * step, LongestPortRetryMs)) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    Delay(static_cast<std::int32_t>(std::min<long long>(step, left)));
    if (!go_on()) break;
    device = discover();
  }
  return device;
}

template <class Discover>
std::unique_ptr<TVtPRYL> WhileHeld(Clock::time_point end, PortProblem& problem, Discover discover) {
  return WhileHeld(end, problem, discover, [] { return true; });
}

// Every PRYL on the list, each opened and identified once (from one reading of the list), then
// those that the list leaves out.
int List(const Request& request, std::ostream& out, std::ostream& err) {
  const Clock::time_point wait_end = PortWaitEnd(request);
  AttachedPryls attached = VtAttachedPryls();
  std::vector<ListedDevice> devices;
  for (const ListedPort& port : attached.Listed) {
    ListedDevice device{port.SerialNumber, port.PortName, nullptr, {}};
    device.Device = WhileHeld(wait_end, device.Problem,
                              [&] { return VtDiscoverListedDevice(port, DiscoveryPace::Full, &device.Problem); });
    devices.push_back(std::move(device));
  }
  std::vector<std::string> objects;
  auto unavailable = [&](const std::wstring& serial, const std::wstring& port, const std::string& reason) {
    if (request.json)
      objects.push_back(json::Object({{"serial", serial}, {"port", port}, {"error", text::FromUtf8(reason)}}));
    else out << SerialText(serial) << "  " << text::ToUtf8(port) << "  unavailable: " << reason << "\n";
  };
  for (ListedDevice& listed : devices) {
    if (listed.Device) {
      if (request.json) objects.push_back(json::Object(DeviceFields(*listed.Device)));
      else out << DeviceLine(*listed.Device) << "\n";
      listed.Device->ClosePort();
    } else {
      unavailable(listed.SerialNumber, listed.PortName, PortProblemText(listed.Problem));
    }
  }
  for (const registry::LeftOut& device : attached.LeftOut)
    unavailable(device.Serial, device.PortName, LeftOutText(device, attached));
  if (request.json) out << json::ObjectWithArray(Document({}), "devices", objects) << "\n";
  if (devices.empty() && attached.LeftOut.empty()) {
    err << "prylctl: no PRYL found\n";
    return NoDevice;
  }
  return Success;
}

void PrintDevice(const Request& request, const TVtPRYL& device, std::ostream& out) {
  if (request.json) out << json::Object(Document(DeviceFields(device))) << "\n";
  else out << DeviceLine(device) << "\n";
}

// Why a discovery could not use the port it found listed, as " (port: reason)"; empty when it
// found no port or the device on it did not identify.
std::string PortProblemSuffix(const PortProblem& problem) {
  if (problem.PortName.empty() || (problem.Failure == serial::OpenFailure::None && !problem.WrongLineSettings))
    return {};
  return " (" + text::ToUtf8(problem.PortName) + ": " + PortProblemText(problem) + ")";
}

// What looking for the PRYL of a request came to: the device, or the exit code and message of why
// there is none; suffix is the reason alone, as " (...)", for wait's message.
struct Lookup {
  // Set only on success; code and the texts have meaning only while this is null.
  std::unique_ptr<TVtPRYL> device;
  int code = NoDevice;
  std::string why, suffix;
};

// Makes a Lookup without a device. The suffix is built before why is moved into the result, since
// the move may leave the parameter empty.
Lookup Refused(int code, std::string why) {
  Lookup refused;
  refused.code = code;
  refused.suffix = " (" + why + ")";
  refused.why = std::move(why);
  return refused;
}

Lookup Found(std::unique_ptr<TVtPRYL> device) {
  Lookup found;
  found.device = std::move(device);
  return found;
}

// A path that names no port, in words that tell what to do about it.
std::string NoPortText(const std::string& named, serial::OpenFailure failure) {
  switch (failure) {
    case serial::OpenFailure::NotFound: return named + " does not exist";
    case serial::OpenFailure::PermissionDenied:
      return named + " cannot be looked up: this account may not search a folder on its path";
    case serial::OpenFailure::LinkLoop: return named + " leads into a loop of links";
    default: return named + " is not a serial port";
  }
}

bool SwitchesChannels(const Request& request) {
  return request.command == "select" || request.command == "off" || request.command == "cycle";
}

// Why the device list as it stands leaves the request no single PRYL: without --serial or
// --device, a command that switches refuses to guess which of several PRYLs a script meant; no
// command picks one of several with the serial number that --serial names (as the list compares
// them). Those that the list leaves out count too. None when the request may go on.
std::optional<std::string> Ambiguity(const Request& request, const AttachedPryls& attached) {
  if (request.device) return std::nullopt;
  auto wanted = [&](const std::wstring& serial) { return !request.serial || SameKey(serial, *request.serial); };
  std::vector<std::string> named;
  bool exact = true;
  for (const ListedPort& port : attached.Listed)
    if (wanted(port.SerialNumber)) {
      named.push_back(Named(port.SerialNumber, port.PortName));
      exact = exact && (!request.serial || port.SerialNumber == *request.serial);
    }
  for (const registry::LeftOut& device : attached.LeftOut)
    if (wanted(device.Serial)) {
      named.push_back(Named(device.Serial, device.PortName));
      exact = exact && (!request.serial || device.Serial == *request.serial);
    }
  if (named.size() < 2 || (!request.serial && !SwitchesChannels(request))) return std::nullopt;
  std::string listing;
  for (const std::string& one : named) listing += (listing.empty() ? "" : ", ") + one;
  if (!request.serial)
    return std::to_string(named.size()) + " PRYLs are connected (" + listing +
           "); choose one with --serial SERIAL or --device PORT";
  return std::to_string(named.size()) + " PRYLs have the serial number " + text::ToUtf8(*request.serial) +
         (exact ? "" : " or one that differs from it only in case") + " (" + listing +
         "); choose one with --device PORT";
}

// A command chooses its PRYL once, from the list as it stands at its start; while it waits for
// that PRYL's port it reads the list again before each try, and stops when the list no longer
// leaves it that choice: another PRYL came that the start would have refused to choose among, or
// the chosen one left. Another PRYL is never opened.
struct Chosen {
  Chosen(const Request& request, ListedPort port) : request(request), port(std::move(port)) {}

  const Request& request;
  ListedPort port;
  std::optional<std::string> refusal;
  bool gone = false;

  bool GoOn() {
    AttachedPryls now = VtAttachedPryls();
    refusal = Ambiguity(request, now);
    gone = std::ranges::none_of(now.Listed, [&](const ListedPort& listed) {
      return listed.SerialNumber == port.SerialNumber && listed.PortName == port.PortName;
    });
    return !refusal && !gone;
  }

  // The device, or why there is none when the wait stopped early; empty otherwise.
  std::optional<Lookup> Stopped() const {
    if (refusal) return Refused(UsageError, *refusal);
    if (gone) {
      Lookup left = Refused(NoDevice, Named(port.SerialNumber, port.PortName) +
                                          " left the device list while its port was waited for");
      left.why = "no PRYL found" + left.suffix;
      return left;
    }
    return std::nullopt;
  }
};

std::unique_ptr<TVtPRYL> Discover(Chosen& chosen, DiscoveryPace pace, Clock::time_point wait_end,
                                  PortProblem& problem) {
  return WhileHeld(
      wait_end, problem, [&] { return VtDiscoverListedDevice(chosen.port, pace, &problem); },
      [&] { return chosen.GoOn(); });
}

// The PRYL on the port that the user named, checked as discovery checks the ports it finds, and
// against --serial.
Lookup OnPort(const Request& request, DiscoveryPace pace, Clock::time_point wait_end) {
  const std::string& named = *request.device;
  serial::OpenFailure failure = serial::OpenFailure::None;
  std::wstring port = serial::PortNameOf(named, failure);
  if (port.empty()) return Refused(NoDevice, NoPortText(named, failure));
  // A link's message says which port it led to.
  std::string name = text::ToUtf8(port);
  std::string shown = named == name || named.ends_with("/" + name) ? named : named + " (" + name + ")";
  AttachedPryls attached = VtAttachedPryls();
  auto listed = std::ranges::find(attached.Listed, port, &ListedPort::PortName);
  if (listed == attached.Listed.end()) {
    auto left_out = std::ranges::find(attached.LeftOut, port, &registry::LeftOut::PortName);
    if (left_out != attached.LeftOut.end())
      return Refused(NoDevice, shown + " has the PRYL's vendor and product IDs, but is " + LeftOutText(*left_out, attached));
    return Refused(NoDevice, shown + " is not a PRYL: no USB serial device with the PRYL's vendor and product IDs "
                                     "(7a3e, 4c19) is on it");
  }
  if (request.serial && listed->SerialNumber != *request.serial)
    return Refused(NoDevice, shown + " is the PRYL with serial number " + text::ToUtf8(listed->SerialNumber) +
                                 ", not " + text::ToUtf8(*request.serial));
  PortProblem problem;
  Chosen chosen(request, *listed);
  std::unique_ptr<TVtPRYL> device = Discover(chosen, pace, wait_end, problem);
  if (auto stopped = chosen.Stopped()) return std::move(*stopped);
  if (!device) return Refused(NoDevice, shown + ": " + PortProblemText(problem));
  return Found(std::move(device));
}

// The PRYL that the request names by port or serial number, or the first one found, its port
// waited for until wait_end while another program holds it. A choice that several PRYLs fit, as
// Ambiguity tells, picks none of them.
Lookup Find(const Request& request, DiscoveryPace pace, Clock::time_point wait_end) {
  if (request.device) return OnPort(request, pace, wait_end);
  AttachedPryls attached = VtAttachedPryls();
  if (auto refusal = Ambiguity(request, attached)) return Refused(UsageError, *refusal);
  PortProblem problem;
  Lookup found;
  // Discovery's choice: the first listed PRYL, or the first with that serial number.
  auto first = std::ranges::find_if(attached.Listed, [&](const ListedPort& port) {
    return !request.serial || port.SerialNumber == *request.serial;
  });
  if (first != attached.Listed.end()) {
    Chosen chosen(request, *first);
    found = Found(Discover(chosen, pace, wait_end, problem));
    if (auto stopped = chosen.Stopped()) return std::move(*stopped);
    if (found.device) return found;
  }
  auto wanted = [&](const std::wstring& serial) { return !request.serial || SameKey(serial, *request.serial); };
  found.suffix = PortProblemSuffix(problem);
  auto left_out = std::ranges::find_if(attached.LeftOut, [&](const registry::LeftOut& d) { return wanted(d.Serial); });
  if (found.suffix.empty() && left_out != attached.LeftOut.end())
    found.suffix = " (" + text::ToUtf8(left_out->PortName) + ": " + LeftOutText(*left_out, attached) + ")";
  found.why = "no PRYL found";
  if (request.serial) found.why += " with serial number " + text::ToUtf8(*request.serial);
  found.why += found.suffix;
  return found;
}

// Looks for the PRYL, then again at each announcement of a port and at least once a second, until
// it identifies or the time is up. Each look is a quick discovery, so a silent PRYL holds it for
// a fraction of a second.
int Wait(const Request& request, std::ostream& out, std::ostream& err) {
  int seconds = request.timeout.value_or(DefaultWaitSeconds);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  // Listening starts before the first look, so that a PRYL arriving in between is not missed.
  port_events::Monitor monitor;
  std::optional<std::string> unreadable;
  std::string problem;
  for (;;) {
    monitor.Take();
    Lookup found;
    // A list being rewritten as devices come and go is read again at the next look.
    try {
      // A port in use is looked at again with the rest, at the next look.
      found = Find(request, DiscoveryPace::Quick, Clock::now());
      unreadable.reset();
      problem = found.suffix;
    } catch (const registry::StoreError& error) {
      unreadable = error.what();
    }
    if (found.device) {
      PrintDevice(request, *found.device, out);
      found.device->ClosePort();
      return Success;
    }
    // Waiting longer cannot make a choice that fits several PRYLs fit one.
    if (found.code == UsageError) {
      err << "prylctl: " << found.why << "\n";
      return UsageError;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    monitor.Wait(static_cast<int>(std::min<long long>(left, port_events::PollIntervalMs)));
  }
  err << "prylctl: no PRYL";
  if (request.serial) err << " with serial number " << text::ToUtf8(*request.serial);
  if (request.device) err << " on " << *request.device;
  err << " appeared within " << seconds << " s" << problem;
  if (unreadable) err << " (the list of USB serial devices could not be read: " << *unreadable << ")";
  err << "\n";
  return NoDevice;
}

// One command that switches, sent to the device: the device's result, how the command ended, the
// status box's line for it, and the exit code that says so.
struct Step {
  // The device's own status only when outcome is Replied; the JSON output leaves it out otherwise.
  std::int32_t result;
  CommandOutcome outcome;
  std::wstring line;
  int code;
};

// Sends one command and gathers everything the reports need. The user's channels 1 to 8 become
// addresses 0 to 7, so channel 3 is sent as 2. When disabling, the channel is not evaluated, so
// the 0 that off leaves in the request does no harm.
Step Switch(TVtPRYL& device, bool disabling, int channel) {
  std::int32_t result = disabling ? device.DisableAllChannels()
                                  : device.ChangeMuxAddress(static_cast<std::uint8_t>(channel - 1));
  // Read straight after the command, before another one can replace it.
  CommandOutcome outcome = device.LastOutcome();
  // The result decides only when the device replied: 0 is success and anything else a device
  // status. Without a reply the code is TransportFailure, whatever the result holds.
  int code = outcome == CommandOutcome::Replied ? (result == 0 ? Success : DeviceStatus) : TransportFailure;
  return {result, outcome, StatusLine(result, outcome, disabling), code};
}

// select, off, or cycle's off, the delay and select; cycle stops at a step that fails. Each step's
// line goes to standard output when it succeeded and to standard error when it failed; with
// --json one object tells of the last step.
int SwitchChannels(const Request& request, TVtPRYL& device, std::ostream& out, std::ostream& err) {
  const bool cycling = request.command == "cycle";
  const bool disabling = request.command == "off";
  // The first step is off for both off and cycle. For "cycle 3" the device is told to disable all
  // channels, the delay passes, and then address 2 is selected.
  Step step = Switch(device, disabling || cycling, request.channel);
  bool last_off = disabling || cycling;
  // Captures step by reference, so each call speaks of the step that ran last. Failures go to
  // standard error even with --json; successes are silent there, as the object carries the line.
  auto tell = [&] {
    if (!request.json && step.code == Success) out << text::ToUtf8(step.line) << "\n";
    if (step.code != Success) err << "prylctl: " << text::ToUtf8(step.line) << "\n";
  };
  // Selecting depends on the off step having succeeded. If it failed, step and last_off keep
  // describing it, and the reports below tell of the off step.
  if (cycling && step.code == Success) {
    tell();
    Delay(request.delay.value_or(DefaultDelayMs));
    step = Switch(device, false, request.channel);
    last_off = false;
  }
  if (request.json) {
    std::vector<json::Field> fields{{"serial", device.SerialNumber()}, {"command", text::WidenAscii(request.command)}};
    // The channel appears for cycle even when its off step failed, as the channel that was asked
    // for; the step member then says how far the command came.
    if (!disabling) fields.push_back({"channel", static_cast<long long>(request.channel)});
    if (cycling) fields.push_back({"step", std::wstring(last_off ? L"off" : L"select")});
    fields.push_back({"ok", step.code == Success});
    if (step.outcome == CommandOutcome::Replied) fields.push_back({"status", static_cast<long long>(step.result)});
    fields.push_back({"message", step.line});
    out << json::Object(Document(fields)) << "\n";
  }
  tell();
  return step.code;
}

int OnDevice(const Request& request, std::ostream& out, std::ostream& err) {
  const Clock::time_point wait_end = PortWaitEnd(request);
  Lookup found = Find(request, DiscoveryPace::Full, wait_end);
  if (!found.device) {
    err << "prylctl: " << found.why << "\n";
    return found.code;
  }
  TVtPRYL* device = found.device.get();
  int code = Success;
  if (request.command == "info") PrintDevice(request, *device, out);
  else code = SwitchChannels(request, *device, out, err);
  device->ClosePort();
  return code;
}

}  // namespace

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  Request request;
  if (auto problem = Parse(args, request)) {
    err << "prylctl: " << *problem << "\n" << "Try 'prylctl --help'.\n";
    return UsageError;
  }
  if (request.asked == Request::Asked::Help) {
    out << Usage;
    return Success;
  }
  if (request.asked == Request::Asked::Version) {
    out << "prylctl " << Version << "\n";
    return Success;
  }
  try {
    if (request.command == "list") return List(request, out, err);
    if (request.command == "wait") return Wait(request, out, err);
    return OnDevice(request, out, err);
  } catch (const registry::StoreError& error) {
    err << "prylctl: the list of USB serial devices could not be read: " << error.what() << "\n";
    return NoDevice;
  }
}

}  // namespace prylctl
