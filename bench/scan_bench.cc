// How fast a download's area scan packs a large message base, against the
// floor of the file work it cannot avoid, measured in the same run.  A
// sample installation of many n.MSG files is written; then the scan
// (MESSAGES.DAT, the .NDX files, PERSONAL.NDX and the pointer file) runs for
// a caller who selected every area, with the packet limit above the message
// count, and the sysop's screen on a pseudo-terminal as in a real call.
//
// The floor uses the kernel directly: one plain listing of each area
// directory, open, read to the end and close of every message file on its
// host path, plus creating and writing one file of MESSAGES.DAT's size.
//
// Usage: scan_bench [--messages N] [--areas A] [--layouts L,...] [--lower]
//                   [--dir DIR] [--repeat R] [--detach]
//   --layouts the bases to scan in turns, each with a floor of its own
//             (default "exact,assign-lower"; "all" for every one):
//             exact, lower ("n.msg" on disk where the scan asks for
//             "n.MSG"), assign (the .PRM's paths through ASSIGN onto a
//             lower-case tree on drive D:), assign-lower (and "n.msg").
//   --lower   adds the "lower" layout.
//   --dir     scratch directory (must be empty or new; left in place).
//             Without it a temporary directory is used and removed.
//   --repeat  runs of scans and floor, taking turns (default 5); the best
//             and the median of each are reported.
//   --detach  no local screen at all (else a pty, drained by a thread).
// The packet and the stored messages are compared with reference digests
// where the base is one of the reference bases.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/message_base.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/console.h"
#include "platform/console_test_helper.h"
#include "platform/dos_files.h"
#include "qwk/index_files.h"
#include "qwk/scan.h"
#include "ui/door_user.h"

namespace {

using namespace bench_base;

struct Options {
  long messages = 20000;
  int areas = 10;
  std::string layouts = "exact,assign-lower";
  std::vector<const Layout*> layout;
  bool lower = false;
  std::string dir;
  int repeat = 5;
  bool detach = false;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: scan_bench [--messages N] [--areas A] [--layouts L,...] [--lower] [--dir DIR] "
               "[--repeat R] [--detach]\n");
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  if (!ParseBenchOptions(argc, argv, {
          {.name = "--messages", .lcount = &o.messages},
          {.name = "--areas", .count = &o.areas},
          {.name = "--layouts", .text = &o.layouts},
          {.name = "--lower", .flag = &o.lower},
          {.name = "--dir", .text = &o.dir},
          {.name = "--repeat", .count = &o.repeat},
          {.name = "--detach", .flag = &o.detach},
          {.name = "--no-echo", .flag = &o.detach},
      })) {
    Usage();
  }
  // Stored message numbers are 16-bit words in the pointer records.
  if (o.messages <= 0 || o.areas <= 0 || o.areas > 999 || o.repeat <= 0 ||
      o.messages / o.areas > 65000) {
    Usage();
  }
  if (o.layouts == "all") o.layouts = "exact,lower,assign,assign-lower";
  if (!ParseLayouts(o.layouts, &o.layout)) Usage();
  const Layout* lower = FindLayout("lower");
  if (o.lower && std::find(o.layout.begin(), o.layout.end(), lower) == o.layout.end()) {
    o.layout.push_back(lower);
    o.layouts += ",lower";
  }
  return o;
}

// Digests of today's packets and stored messages (after the scan marked
// the caller's messages received) on the reference bases.
// The pointer file names the area directories, so an ASSIGN base has its
// own packet digest; the stored messages are the same bytes in every
// layout.
struct Reference {
  long messages;
  int areas;
  bool assign;
  const char* packet;
  const char* stored;
};
const Reference kReferences[] = {
    {5000, 10, false, "149effa7c275001b", "f6c4a5538783ee02"},
    {20000, 10, false, "06eed9aacb93d827", "0856324d34dd41a6"},
    {80000, 10, false, "10427b8192cde63a", "17e0514746fdb8cb"},
    {65000, 1, false, "8fa8f42c564a5e36", "537dcc79ca36cb11"},
    {5000, 10, true, "321239f2e1f8db17", "f6c4a5538783ee02"},
    {20000, 10, true, "4145f2401248e5b3", "0856324d34dd41a6"},
    {80000, 10, true, "5b7926ee1096725e", "17e0514746fdb8cb"},
    {65000, 1, true, "e9c793c68a77f6ba", "537dcc79ca36cb11"},
};

void SetUpCall(const Options& o) {
  Config = Settings{};
  Config.SysopName = "Sam Sysop";
  Config.WorkDir = "C:\\WORK";
  Config.MaxMessages = static_cast<int32_t>(o.messages + 1);
  ResetRunValues();
  Run.PortNumber = 255;
  Run.LocalMode = true;
  std::string caller = CallerBytes(SampleCaller{});
  std::memcpy(BbsUser.Raw.data(), caller.data(), kBbsUserSize);
  DoorUser = DoorUserState{};
  for (int a = 1; a <= o.areas; ++a) SelectArea(static_cast<uint32_t>(a));
}

void WriteBase(const Options& o, Base* base) {
  WriteBbsFiles(*base, BaseBbs(o.areas));
  std::filesystem::create_directories(base->root + "WORK/TOLVARN$.SWP");
  WritePointers(*base);
  WriteMessages(o.messages, base);
}

struct ScanResult {
  int64_t packet_size = 0;
  double user_ms = 0, system_ms = 0;  // CPU time of all runs
  int runs = 0;
  std::string packet, stored;
};

// One scan of the base whose root drive C: is; true when every message
// was packed.
double ScanOnce(const Options& o, const Base& base, ScanResult* result) {
  UseSampleDrive(base.root);
  ::setenv("TOLVARN_DRIVE_D", base.DriveD().c_str(), 1);
  // As the configuration and the .PRM would give them.
  Config.AssignCount = 0;
  if (base.assign) {
    Config.Assigns[0] = {kAssignFrom, kAssignTo};
    Config.AssignCount = 1;
  }
  Config.SystemDir = ApplyAssigns("C:\\OPUS\\");
  DosForgetCache();
  // A download starts in an emptied work directory: the last run's packet
  // is not rewritten in place.
  for (const std::string& name : ListHost(base.root + "WORK/")) {
    if (name != "TOLVARN$.SWP") ::unlink((base.root + "WORK/" + name).c_str());
  }
  if (DosChangeDir("C:\\WORK") != kDosOk) {
    std::fprintf(stderr, "cannot enter the work directory\n");
    std::exit(1);
  }
  double user0, system0, user1, system1;
  CpuMs(&user0, &system0);
  auto start = BenchClock::now();
  bool complete = ScanAreas();
  double ms = MsSince(start);
  CpuMs(&user1, &system1);
  result->user_ms += user1 - user0;
  result->system_ms += system1 - system0;
  ++result->runs;
  if (!complete || Scan.Total != static_cast<uint32_t>(o.messages)) {
    std::fprintf(stderr, "scan packed %u of %ld messages\n", Scan.Total, o.messages);
    std::exit(1);
  }
  DosFindEntry packet;
  if (DosStat("MESSAGES.DAT", &packet) != kDosOk) {
    std::fprintf(stderr, "no MESSAGES.DAT\n");
    std::exit(1);
  }
  result->packet_size = packet.size;
  if (result->packet.empty()) {
    result->packet = PacketDigest(base.root + "WORK/", DosHostPath(PointerFileName()));
    result->stored = StoredDigest(base);
  }
  return ms;
}

void CheckIdentity(const Options& o, const Base& base, const char* label, const ScanResult& r,
                   bool* all_same) {
  for (const Reference& ref : kReferences) {
    if (ref.messages != o.messages || ref.areas != o.areas || ref.assign != base.assign) continue;
    bool same = r.packet == ref.packet && r.stored == ref.stored;
    *all_same = *all_same && same;
    std::printf("bytes  %-12s packet %s, stored %s: %s\n", label, r.packet.c_str(),
                r.stored.c_str(), same ? "identical to the reference" : "DIFFER from the reference");
    return;
  }
  std::printf("bytes  %-12s packet %s, stored %s (no reference for this base)\n", label,
              r.packet.c_str(), r.stored.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  const bool temporary = o.dir.empty();
  const std::filesystem::path root = ScratchDir(o.dir, "tolvarn-scan-bench-");
  const std::size_t n = o.layout.size();
  std::vector<Base> bases;
  for (const Layout* l : o.layout) {
    bases.push_back(MakeBase(root.string() + "/" + l->name + "/", o.areas, *l));
  }

#ifndef NDEBUG
  std::printf("warning: assertions are on (not an optimised build); figures are not meaningful\n");
#endif
  std::printf("scan_bench: %ld messages in %d areas, layouts %s, screen %s, scratch %s\n",
              o.messages, o.areas, o.layouts.c_str(), o.detach ? "detached" : "a pty",
              root.c_str());
  const long rss_start = PeakKb();
  auto setup_start = BenchClock::now();
  for (Base& b : bases) WriteBase(o, &b);
  std::printf("setup: %ld message files per base, %.1f MB each, %zu bases written in %.0f ms\n",
              o.messages, static_cast<double>(bases[0].bytes) / 1e6, n, MsSince(setup_start));
  const long rss_setup = PeakKb();

  SetUpCall(o);
  BenchPty pty;
  if (o.detach) {
    ConsoleDetach();
  } else if (!pty.Open() || !ConsoleUseDeviceForTest(pty.slave_path)) {
    std::fprintf(stderr, "cannot open a pty for the screen\n");
    return 1;
  } else {
    pty.StartDraining();
  }
  const std::string start_dir = DosCurrentDir();

  // Scans and floors take turns, so that a change in the machine's load
  // meanwhile touches all alike.
  std::vector<std::vector<double>> scan_ms(n), read_ms(n), write_ms(n), floor_ms(n);
  std::vector<ScanResult> results(n);
  std::vector<int64_t> bytes_read(n);
  long rss_scan = 0;
  for (int r = 0; r < o.repeat; ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      scan_ms[i].push_back(ScanOnce(o, bases[i], &results[i]));
      if (r == 0 && i == 0) rss_scan = PeakKb();
      read_ms[i].push_back(RawReadFloor(bases[i].host_dirs, &bytes_read[i]));
      write_ms[i].push_back(
          RawWriteFloor(bases[i].root + "WORK/FLOOR.DAT", results[i].packet_size));
      floor_ms[i].push_back(read_ms[i].back() + write_ms[i].back());
    }
  }
  (void)DosChangeDir(start_dir);
  ConsoleDetach();

  for (std::size_t i = 0; i < n; ++i) {
    const char* name = o.layout[i]->name;
    const double floor = Best(floor_ms[i]), floor_median = Median(floor_ms[i]);
    std::printf("%s:\n", name);
    std::printf("  scan   ScanAreas (MESSAGES.DAT %lld bytes, %u messages, %u personal): "
                "best %.1f ms, median %.1f  [runs %s]\n",
                static_cast<long long>(results[i].packet_size), Scan.Total, Scan.Personal,
                Best(scan_ms[i]), Median(scan_ms[i]), Runs(scan_ms[i]).c_str());
    std::printf("  floor  kernel: one listing per area, open/read/close of every file (%lld bytes) "
                "[runs %s]\n"
                "         + open/write/close of %lld bytes [runs %s]\n"
                "         = best %.1f ms, median %.1f  [runs %s]\n",
                static_cast<long long>(bytes_read[i]), Runs(read_ms[i]).c_str(),
                static_cast<long long>(results[i].packet_size), Runs(write_ms[i]).c_str(), floor,
                floor_median, Runs(floor_ms[i]).c_str());
    std::printf("  ratio  scan / floor = %.2f best to best, %.2f median to median (target 1.20)\n",
                Best(scan_ms[i]) / floor, Median(scan_ms[i]) / floor_median);
    if (i > 0) {
      std::printf("  ratio  to the %s scan = %.2f best, %.2f median\n", o.layout[0]->name,
                  Best(scan_ms[i]) / Best(scan_ms[0]), Median(scan_ms[i]) / Median(scan_ms[0]));
    }
    std::printf("  cpu    per scan: %.1f ms user, %.1f ms system (mean)\n",
                results[i].user_ms / results[i].runs, results[i].system_ms / results[i].runs);
    std::printf("  rate   %.0f messages/s\n",
                static_cast<double>(o.messages) / (Best(scan_ms[i]) / 1000.0));
  }
  std::printf("memory peak RSS (ru_maxrss): %ld KB at start, %ld KB after setup, "
              "%ld KB after the first scan, %ld KB at the end\n",
              rss_start, rss_setup, rss_scan, PeakKb());
  bool same = true;
  for (std::size_t i = 0; i < n; ++i) CheckIdentity(o, bases[i], o.layout[i]->name, results[i], &same);

  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return same ? 0 : 3;
}
