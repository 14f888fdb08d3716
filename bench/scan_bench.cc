// How fast a download's area scan packs a large message base, against the
// plain cost of the file work it cannot avoid.  A sample installation of
// many n.MSG files is written; then the scan (MESSAGES.DAT, the .NDX files,
// PERSONAL.NDX and the pointer file) runs for a caller who selected every
// area, with the packet limit above the message count.  The floor is
// opening, reading whole and closing every message file once through the
// DOS layer by its name as on disk (DosOpen/DosRead/DosClose), plus writing
// one file of MESSAGES.DAT's final size (DosCreate/DosWrite/DosClose).
//
// Usage: scan_bench [--messages N] [--areas A] [--lower] [--dir DIR]
//                   [--repeat R] [--echo]
//   --lower   message files are named "n.msg" on disk; the scan asks for
//             "n.MSG", so every open goes through the case-free lookup.
//   --dir     scratch directory (must be empty or new; left in place).
//             Without it a temporary directory is used and removed.
//   --repeat  runs of scan and floor, taking turns (default 5); the best
//             and the median of each are reported.
//   --echo    keeps the local screen echo (else the console is detached).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "qwk/scan.h"
#include "qwk/stored_message.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace {

struct Options {
  long messages = 20000;
  int areas = 10;
  bool lower = false;
  std::string dir;
  int repeat = 5;
  bool echo = false;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: scan_bench [--messages N] [--areas A] [--lower] [--dir DIR] "
               "[--repeat R] [--echo]\n");
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--messages") {
      o.messages = std::atol(value().c_str());
    } else if (a == "--areas") {
      o.areas = std::atoi(value().c_str());
    } else if (a == "--lower") {
      o.lower = true;
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--repeat") {
      o.repeat = std::atoi(value().c_str());
    } else if (a == "--echo") {
      o.echo = true;
    } else {
      Usage();
    }
  }
  // Stored message numbers are 16-bit words in the pointer records.
  if (o.messages <= 0 || o.areas <= 0 || o.areas > 999 || o.repeat <= 0 ||
      o.messages / o.areas > 65000) {
    Usage();
  }
  return o;
}

const char* const kPeople[] = {"Mary Smith", "Pete Miller", "Olga Berg", "Lars Holm",
                               "Rita Cole",  "Ivan Novak",  "Sam Sysop", "Anna Kern"};
const char* const kSubjects[] = {"Modem settings", "Re: Modem settings", "Offline readers",
                                 "Weekend meeting", "New files online",  "Re: Help with zip",
                                 "Hardware for sale", "Netmail routing"};
const char* const kSentences[] = {
    "I tried the new settings last night and the line held at 14400.",
    "Does anybody still use a 2400 baud modem for the mail run?",
    "The offline reader packs everything into one small file.",
    "Please keep the quotes short, the echo costs us long-distance money.",
    "Thanks for the tip, it works fine now.",
    "We meet on Saturday at the usual place, bring your disks.",
    "The file area has a few new utilities this week.",
    "My reader shows the replies in the wrong conference.",
};

// One message of about 300 to 1500 bytes; one in fifty is to the caller.
SampleMessage MakeMessage(Dice* dice, long n) {
  SampleMessage m;
  m.from = kPeople[dice->Roll(8)];
  m.to = n % 50 == 0 ? "John Doe" : dice->Roll(3) == 0 ? kPeople[dice->Roll(8)] : "All";
  m.subject = kSubjects[dice->Roll(8)];
  int month = 1 + static_cast<int>(n / 28 % 12), day = 1 + static_cast<int>(n % 28);
  m.date = DayFormDateTime(1994, month, day, static_cast<int>(n % 24),
                           static_cast<int>(n * 7 % 60), static_cast<int>(n % 60));
  if (n % 2 == 0) {
    m.written_date = PackDosDate(1994, month, day);
    m.written_time = PackDosTime(static_cast<int>(n % 24), static_cast<int>(n * 7 % 60), 0);
  }
  std::string text = "Hello all,\r\r";
  const char* eol = n % 3 == 0 ? "\r\n" : "\r";
  int lines = 4 + static_cast<int>(dice->Roll(18));
  for (int i = 0; i < lines; ++i) text += std::string(kSentences[dice->Roll(8)]) + eol;
  if (n % 7 == 0) {  // one long paragraph the reader must wrap
    for (int i = 0; i < 6; ++i) text += std::string(kSentences[dice->Roll(8)]) + " ";
    text += "\r";
  }
  text += "\r" + m.from + "\r";
  m.text = text;
  if (n > 2 && dice->Roll(4) == 0) m.reply_to = static_cast<uint16_t>(n - 1);
  return m;
}

std::string AreaDir(int a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "C:\\OPUS\\MSG\\AREA%03d\\", a);
  return buf;
}

std::string NameOnDisk(long k, bool lower) { return std::to_string(k) + (lower ? ".msg" : ".MSG"); }

struct Base {
  std::string root;  // host directory of drive C:, ends with "/"
  std::vector<long> per_area;
  int64_t bytes = 0;
};

void WriteBase(const Options& o, Base* base) {
  SampleBbs bbs;
  for (int a = 1; a <= o.areas; ++a) {
    bbs.areas.push_back({.number = static_cast<uint16_t>(a),
                         .name = "Area " + std::to_string(a),
                         .dir = AreaDir(a)});
  }
  WriteSampleBbs(base->root, bbs);
  std::filesystem::create_directories(base->root + "WORK/TOLVARN$.SWP");
  // Every area has its LREAD.DAT, as on a BBS in use: other callers'
  // records and the caller's own, which has read nothing yet.
  const uint32_t caller_key = SampleCaller{}.user_key;
  std::vector<LastReadRecord> pointers;
  for (uint32_t u = 1; u <= 50; ++u) pointers.push_back({0x1000 + u, 0, 0});
  pointers.push_back({caller_key, 0, 0});
  Dice dice;
  long n = 0;
  for (int a = 1; a <= o.areas; ++a) {
    long count = o.messages / o.areas + (a <= o.messages % o.areas ? 1 : 0);
    base->per_area.push_back(count);
    WriteSampleFile(base->root, AreaDir(a) + "LREAD.DAT", LastReadBytes(pointers));
    std::string host_dir = SampleHostPath(base->root, AreaDir(a));
    for (long k = 1; k <= count; ++k) {
      std::string bytes = MessageBytes(MakeMessage(&dice, ++n));
      const std::string path = host_dir + NameOnDisk(k, o.lower);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
      }
      base->bytes += static_cast<int64_t>(bytes.size());
    }
  }
}

void SetUpCall(const Options& o) {
  Config = Settings{};
  Config.SystemDir = "C:\\OPUS\\";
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
  if (!o.echo) ConsoleDetach();
}

// The floor's reads: every message file opened by its name on disk, read
// whole in 4 KB pieces and closed.
double ReadFloor(const Options& o, const Base& base, int64_t* bytes_read) {
  static uint8_t buffer[4096];
  *bytes_read = 0;
  DosForgetCache();
  auto start = BenchClock::now();
  for (int a = 1; a <= o.areas; ++a) {
    const std::string dir = AreaDir(a);
    for (long k = 1; k <= base.per_area[a - 1]; ++k) {
      DosHandle h = kNoHandle;
      if (DosOpen(dir + NameOnDisk(k, o.lower), DosAccess::kRead, &h) != kDosOk) {
        std::fprintf(stderr, "floor: cannot open %s%ld\n", dir.c_str(), k);
        std::exit(1);
      }
      std::size_t got = 0;
      while (DosRead(h, buffer, sizeof buffer, &got) == kDosOk && got > 0) {
        *bytes_read += static_cast<int64_t>(got);
      }
      DosClose(h);
    }
  }
  return MsSince(start);
}

// The floor's write: one file of the packet's size in 64 KB pieces.
double WriteFloor(int64_t size) {
  static std::vector<uint8_t> buffer(64 * 1024, ' ');
  auto start = BenchClock::now();
  DosHandle h = kNoHandle;
  if (DosCreate("FLOOR.DAT", &h) != kDosOk) {
    std::fprintf(stderr, "floor: cannot create FLOOR.DAT\n");
    std::exit(1);
  }
  for (int64_t left = size; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<int64_t>(left, buffer.size()));
    std::size_t written = 0;
    if (DosWrite(h, buffer.data(), n, &written) != kDosOk || written != n) {
      std::fprintf(stderr, "floor: write failed\n");
      std::exit(1);
    }
    left -= static_cast<int64_t>(n);
  }
  DosClose(h);
  double ms = MsSince(start);
  (void)DosDelete("FLOOR.DAT");
  return ms;
}

// The same reads with C stdio on the host paths, for reference.
double StdioReadFloor(const Options& o, const Base& base) {
  static char buffer[4096];
  auto start = BenchClock::now();
  for (int a = 1; a <= o.areas; ++a) {
    const std::string dir = SampleHostPath(base.root, AreaDir(a));
    for (long k = 1; k <= base.per_area[a - 1]; ++k) {
      std::FILE* f = std::fopen((dir + NameOnDisk(k, o.lower)).c_str(), "rb");
      if (f == nullptr) std::exit(1);
      while (std::fread(buffer, 1, sizeof buffer, f) > 0) {
      }
      std::fclose(f);
    }
  }
  return MsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  Base base;
  bool temporary = o.dir.empty();
  std::filesystem::path root;
  if (temporary) {
    std::mt19937_64 rng(std::random_device{}());
    root = std::filesystem::temp_directory_path() / ("tolvarn-scan-bench-" + std::to_string(rng()));
  } else {
    root = std::filesystem::absolute(o.dir);
    if (std::filesystem::exists(root) && !std::filesystem::is_empty(root)) {
      std::fprintf(stderr, "scan_bench: %s is not empty\n", root.c_str());
      return 2;
    }
  }
  std::filesystem::create_directories(root);
  base.root = root.string() + "/";
  UseSampleDrive(base.root);

#ifndef NDEBUG
  std::printf("warning: assertions are on (not an optimised build); figures are not meaningful\n");
#endif
  std::printf("scan_bench: %ld messages in %d areas, names on disk \"n%s\", scratch %s\n",
              o.messages, o.areas, o.lower ? ".msg" : ".MSG", base.root.c_str());
  const long rss_start = PeakKb();
  auto setup_start = BenchClock::now();
  WriteBase(o, &base);
  std::printf("setup: %ld message files, %.1f MB, written in %.0f ms\n", o.messages,
              static_cast<double>(base.bytes) / 1e6, MsSince(setup_start));
  const long rss_setup = PeakKb();

  SetUpCall(o);
  const std::string start_dir = DosCurrentDir();
  if (DosChangeDir("C:\\WORK") != kDosOk) {
    std::fprintf(stderr, "cannot enter the work directory\n");
    return 1;
  }

  // Scan and floor take turns, so that a change in the machine's load
  // meanwhile touches both alike.
  std::vector<double> scan_ms, read_ms, write_ms, floor_ms, stdio_ms;
  int64_t packet_size = 0, bytes_read = 0;
  long rss_scan = 0;
  for (int r = 0; r < o.repeat; ++r) {
    DosForgetCache();
    auto start = BenchClock::now();
    bool complete = ScanAreas();
    scan_ms.push_back(MsSince(start));
    if (r == 0) rss_scan = PeakKb();  // later runs follow the floor's allocations
    if (!complete || Scan.Total != static_cast<uint32_t>(o.messages)) {
      std::fprintf(stderr, "scan packed %u of %ld messages\n", Scan.Total, o.messages);
      return 1;
    }
    DosFindEntry packet;
    if (DosStat("MESSAGES.DAT", &packet) != kDosOk) {
      std::fprintf(stderr, "no MESSAGES.DAT\n");
      return 1;
    }
    packet_size = packet.size;
    read_ms.push_back(ReadFloor(o, base, &bytes_read));
    write_ms.push_back(WriteFloor(packet_size));
    floor_ms.push_back(read_ms.back() + write_ms.back());
    stdio_ms.push_back(StdioReadFloor(o, base));
  }
  (void)DosChangeDir(start_dir);

  double scan = Best(scan_ms);
  double floor = Best(floor_ms);
  std::printf("scan   ScanAreas (MESSAGES.DAT %lld bytes, %u messages, %u personal): "
              "best %.1f ms, median %.1f  [runs %s]\n",
              static_cast<long long>(packet_size), Scan.Total, Scan.Personal, scan,
              Median(scan_ms), Runs(scan_ms).c_str());
  std::printf("floor  DOS layer, names as on disk: DosOpen/DosRead/DosClose of every file "
              "(%lld bytes) [runs %s]\n"
              "       + DosCreate/DosWrite/DosClose of %lld bytes [runs %s]\n"
              "       = best %.1f ms, median %.1f  [runs %s]\n",
              static_cast<long long>(bytes_read), Runs(read_ms).c_str(),
              static_cast<long long>(packet_size), Runs(write_ms).c_str(), floor,
              Median(floor_ms), Runs(floor_ms).c_str());
  std::printf("ref    C stdio fopen/fread/fclose of every file on its host path: best %.1f ms\n",
              Best(stdio_ms));
  std::printf("ratio  scan / floor = %.2f best to best, %.2f median to median "
              "(target 2.00 or less)\n",
              scan / floor, Median(scan_ms) / Median(floor_ms));
  std::printf("rate   %.0f messages/s\n", static_cast<double>(o.messages) / (scan / 1000.0));
  std::printf("memory peak RSS (ru_maxrss): %ld KB at start, %ld KB after setup, "
              "%ld KB after the first scan, %ld KB at the end\n",
              rss_start, rss_setup, rss_scan, PeakKb());

  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return 0;
}
