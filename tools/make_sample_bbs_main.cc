// make_sample_bbs DIR [HELPDIR]: writes the sample BBS into DIR (drive C:)
// and prints the environment a call on it needs and how to start one.
// HELPDIR, when given, is where the door's *.OEC help screens are copied
// from.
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
    WriteDemonstrationBbs(root, argc == 3 ? argv[2] : "");
    const char* r = root.c_str();
    std::printf("Sample BBS written to %s\n", r);
    std::printf("Its environment, for a shell:  . %sSAMPLE.ENV\n", r);
    std::printf("Then, with the door in %sTOLVARN/:\n", r);
    std::printf("  local call as the sysop:       %sTOLVARN/tolvarn %sTOLVARN.CFG\n", r, r);
    std::printf("  John Doe on node 1, locally:   %sTOLVARN/tolvarn -T1 %sTOLVARN.CFG -K\n", r, r);
    std::printf("  John Doe as a remote caller (38400 bit/s), the terminal being his line:\n");
    std::printf("    TOLVARN_PORT0=stdio %sTOLVARN/tolvarn -T1 %sTOLVARN.CFG\n", r, r);
    std::printf("  check the installation:        %sTOLVARN/tolvarn --check %sTOLVARN.CFG\n", r, r);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_sample_bbs: %s\n", e.what());
    return 1;
  }
  return 0;
}
