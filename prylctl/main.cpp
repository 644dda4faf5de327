// prylctl: select the PRYL's channels from scripts and test benches.
#include <iostream>
#include <string_view>
#include <vector>

#include "prylctl.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return prylctl::Run(args, std::cout, std::cerr);
}
