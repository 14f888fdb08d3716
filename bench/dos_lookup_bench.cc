// How fast the DOS file layer finds message files by number in one large
// directory: names on disk in lower case ("n.msg") probed as written
// ("n.msg"), in DOS upper case ("N.MSG", found through the cached listing),
// and numbers that do not exist.  Usage: dos_lookup_bench [count]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/dos_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opens "<prefix><n><suffix>" for n in [first, first + count); returns how
// many opened and prints the time per probe.
int Probe(const char* label, const std::string& prefix, int first, int count, const char* suffix) {
  int opened = 0;
  auto start = Clock::now();
  for (int n = first; n < first + count; ++n) {
    DosHandle h;
    if (DosOpen(prefix + std::to_string(n) + suffix, DosAccess::kRead, &h) == kDosOk) {
      ++opened;
      DosClose(h);
    }
  }
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  std::printf("%-34s %7d probes %7d opened %8.2f us/probe\n", label, count, opened, us / count);
  return opened;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: dos_lookup_bench [count]\n");
    return 2;
  }
  std::mt19937_64 rng(std::random_device{}());
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tolvarn-bench-" + std::to_string(rng()));
  std::filesystem::create_directories(root / "Area");
  ::setenv("TOLVARN_DRIVE_C", root.c_str(), 1);

  auto start = Clock::now();
  for (int n = 1; n <= count; ++n) {
    DosHandle h;
    if (DosCreate("C:\\Area\\" + std::to_string(n) + ".msg", &h) != kDosOk) {
      std::fprintf(stderr, "cannot create %d.msg in %s\n", n, root.c_str());
      return 1;
    }
    DosClose(h);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("created %d files in %.1f ms\n", count, ms);

  Probe("exact case  C:\\Area\\n.msg", "C:\\Area\\", 1, count, ".msg");
  DosForgetCache();
  Probe("DOS case    C:\\AREA\\N.MSG (cold)", "C:\\AREA\\", 1, count, ".MSG");
  Probe("DOS case    C:\\AREA\\N.MSG (warm)", "C:\\AREA\\", 1, count, ".MSG");
  Probe("missing     C:\\AREA\\N.MSG", "C:\\AREA\\", count + 1, count, ".MSG");

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
