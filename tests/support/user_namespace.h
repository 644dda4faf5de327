// Whether this process runs in a user namespace that maps root alone (unshare --map-root-user,
// as tests/support/without-binfmt.sh runs cross-built suites): there is no other user to become,
// so a test that gives up root's rights cannot run there.
#pragma once

#include <fstream>

inline bool OnlyRootIsMapped() {
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 0, outside = 0, count = 0;
  if (!(map >> inside >> outside >> count)) return false;
  unsigned long more = 0;
  return inside == 0 && count == 1 && !(map >> more);
}
