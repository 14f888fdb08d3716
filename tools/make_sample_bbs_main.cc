// make_sample_bbs DIR [HELPDIR]: writes the sample BBS into DIR (drive C:)
// and prints the environment a local call on it needs.  HELPDIR, when
// given, is where the door's *.OEC help screens are copied from.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tools/sample_bbs.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_sample_bbs DIR [HELPDIR]\n");
    return 64;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    std::string root = std::filesystem::absolute(argv[1]).lexically_normal().string();
    if (root.back() != '/') root += '/';
    std::string env = WriteDemonstrationBbs(root, argc == 3 ? argv[2] : "");
    std::printf("Sample BBS written to %s\n", root.c_str());
    std::printf("Environment (also in %sSAMPLE.ENV):\n", root.c_str());
    std::size_t start = 0;
    while (start < env.size()) {
      std::size_t end = env.find('\n', start);
      std::string line = env.substr(start, end - start);
      std::size_t eq = line.find('=');
      std::printf("  export %s='%s'\n", line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
      start = end + 1;
    }
    std::printf("Local call as the sysop:  tolvarn %sTOLVARN.CFG\n", root.c_str());
    std::printf("Call on node 1 (John Doe): tolvarn %sTOLVARN.CFG -T1 -K\n", root.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_bbs: %s\n", e.what());
    return 1;
  }
  return 0;
}
