// Holders of a port, from /proc/locks: every opener of ours takes a flock on the port (the window,
// prylctl, anything on this serial backend), and the table shows each lock's process to every
// account. The program's name comes from the process's command line, which an account may see
// unless /proc hides other accounts' processes. A holder that took no flock is not seen, nor one
// whose process is gone (a lock passes to the processes that share its open file, and the table
// keeps naming the one that took it).
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/port_holder.h"
#include "platform/posix/device_path.h"
#include "platform/text.h"

namespace port_holder {

namespace {

// Any process chooses its own name, at any length and with any bytes: a message shows it as the
// device list shows a device's strings, and no longer than a program's name needs, so that it can
// neither drive the terminal nor push the pid that comes before it out of sight.
constexpr std::size_t LongestName = 48;

std::string Printable(std::string_view name) { return text::Shown(name, LongestName); }

// The name of the process's program: its first argument without the folder, or its short name
// from the kernel when that is empty; empty when neither may be read.
std::string ProgramOf(std::int64_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/";
  std::string first;
  std::ifstream cmdline(folder + "cmdline", std::ios::binary);
  std::getline(cmdline, first, '\0');
  first.erase(0, first.find_last_of('/') + 1);
  if (!first.empty()) return Printable(first);
  std::string name;
  std::ifstream comm(folder + "comm");
  std::getline(comm, name);
  return Printable(name);
}

}  // namespace

std::vector<Holder> HoldersOf(std::wstring_view port_name) {
  std::vector<Holder> holders;
  std::optional<std::string> node = device_path::DevicePathOf(L"\\\\.\\" + std::wstring(port_name));
  struct stat status {};
  if (!node || ::stat(node->c_str(), &status) != 0) return holders;
  // Each lock is a line such as "5: FLOCK  ADVISORY  WRITE 1234 00:1e:3 0 EOF": its process, then
  // the file system's device numbers in hex and the inode.
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    std::int64_t pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" || file != key || pid <= 0)
      continue;
    std::string program = ProgramOf(pid);
    if (!program.empty()) holders.push_back({std::move(program), pid});
  }
  return holders;
}

}  // namespace port_holder
