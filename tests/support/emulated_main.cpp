// GoogleTest's main for a suite cross-built for another architecture and run under qemu-user. A
// death test of the threadsafe style starts the suite's program again (execv of the first
// argument GoogleTest was given), and the kernel need not hand a foreign program to the
// emulator: GoogleTest is given the emulator as the program, with the suite as its first argument.
#include <gtest/gtest.h>

#include <vector>

int main(int argc, char** argv) {
  std::vector<char*> arguments{const_cast<char*>(PRYL_TEST_EMULATOR)};
  arguments.insert(arguments.end(), argv, argv + argc);
  arguments.push_back(nullptr);
  int count = argc + 1;
  ::testing::InitGoogleTest(&count, arguments.data());
  return RUN_ALL_TESTS();
}
