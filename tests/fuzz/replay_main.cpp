// Without libFuzzer: runs a target once on the empty input and once on each file named, or in a
// directory named, on the command line, so an ordinary build replays the seeds and the crashes
// kept from fuzzing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

// A path that names nothing, or a folder without a file, fails the run: seeds that went
// missing must not pass as seeds replayed.
int main(int argc, char** argv) {
  LLVMFuzzerTestOneInput(nullptr, 0);
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      Replay(path);
      continue;
    }
    if (!std::filesystem::is_directory(path, error)) {
      std::fprintf(stderr, "%s: no such file or folder\n", path.c_str());
      return 1;
    }
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
      if (entry.is_regular_file()) {
        Replay(entry.path());
        ++replayed;
      }
    if (error || replayed == 0) {
      std::fprintf(stderr, "%s: no seed in this folder\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
