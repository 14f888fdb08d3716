// How fast the reply import posts a large reply packet, against the plain
// cost of the files it must create.  A sample installation of several
// areas (each with some messages already) and a BBSID.MSG of many replies
// spread over them are written; ImportReplies then runs in the work
// directory, with the sysop's screen on a pseudo-terminal as in a real
// call.  The floors use the kernel directly: creating the same number of
// files of the same sizes in the same directories, after the imported ones
// are removed, on their host paths, either with open(O_CREAT | O_EXCL), one
// write and close, or crash-safe as the door must (nothing half-written is
// ever seen under a message's name): open(O_TMPFILE) in the directory, one
// write, linkat to the name and close.
//
// Usage: import_bench [--replies N] [--areas A] [--existing E] [--dir DIR]
//                     [--repeat R] [--detach]
//   --existing  messages already in each area before the import.
//   --dir       scratch directory (must be empty or new; left in place).
//               Without it a temporary directory is used and removed.
//   --repeat    runs of import and floor, taking turns (default 5); the
//               best and the median of each are reported.
//   --detach    no local screen at all (else a pty, drained by a thread).
// The posted messages are compared with a reference digest (their posting
// date and time, which come from the clock, left out) on the reference
// bases.
#include <fcntl.h>
#include <unistd.h>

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
#include "platform/console_test_helper.h"
#include "platform/dos_files.h"
#include "qwk/stored_message.h"
#include "rep/import.h"
#include "tools/rep_writer.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace {

struct Options {
  long replies = 5000;
  int areas = 10;
  long existing = 100;
  std::string dir;
  int repeat = 5;
  bool detach = false;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: import_bench [--replies N] [--areas A] [--existing E] [--dir DIR] "
               "[--repeat R] [--detach]\n");
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  if (!ParseBenchOptions(argc, argv, {
          {.name = "--replies", .lcount = &o.replies},
          {.name = "--areas", .count = &o.areas},
          {.name = "--existing", .lcount = &o.existing},
          {.name = "--dir", .text = &o.dir},
          {.name = "--repeat", .count = &o.repeat},
          {.name = "--detach", .flag = &o.detach},
          {.name = "--no-echo", .flag = &o.detach},
      })) {
    Usage();
  }
  if (o.replies <= 0 || o.areas <= 0 || o.areas > 255 || o.existing < 0 || o.repeat <= 0 ||
      o.existing + o.replies / o.areas > 65000) {
    Usage();
  }
  return o;
}

const char* const kPeople[] = {"MARY SMITH", "PETE MILLER", "OLGA BERG", "LARS HOLM",
                               "RITA COLE",  "IVAN NOVAK",  "ALL",       "ANNA KERN"};
const char* const kSubjects[] = {"Re: Modem settings", "Re: Offline readers", "Weekend meeting",
                                 "Re: New files online", "Help with zip", "Netmail routing"};
const char* const kSentences[] = {
    "I tried the new settings last night and the line held at 14400.",
    "Does anybody still use a 2400 baud modem for the mail run?",
    "The offline reader packs everything into one small file.",
    "Please keep the quotes short, the echo costs us long-distance money.",
    "Thanks for the tip, it works fine now.",
    "We meet on Saturday at the usual place, bring your disks.",
};

RepReply MakeReply(Dice* dice, long i, int areas) {
  RepReply r;
  r.conference = static_cast<uint16_t>(1 + i % areas);
  r.from = "JOHN SMITH";
  r.to = kPeople[dice->Roll(8)];
  r.subject = kSubjects[dice->Roll(6)];
  char date[16], time[8];
  std::snprintf(date, sizeof date, "%02ld-%02ld-94", 1 + i % 12, 1 + i % 28);
  std::snprintf(time, sizeof time, "%02ld:%02ld", i % 24, i * 7 % 60);
  r.date = date;
  r.time = time;
  std::vector<std::string> lines = {"Hello " + r.to + ",", ""};
  int n = 3 + static_cast<int>(dice->Roll(18));
  for (int k = 0; k < n; ++k) {
    std::string line = kSentences[dice->Roll(6)];
    if (dice->Roll(4) == 0) line = "> " + line;
    lines.push_back(line);
  }
  lines.push_back("");
  lines.push_back("John");
  r.text = RepText(lines);
  return r;
}

std::string AreaDir(int a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "C:\\OPUS\\MSG\\AREA%03d\\", a);
  return buf;
}

void WriteBase(const Options& o, const std::string& root) {
  SampleBbs bbs;
  for (int a = 1; a <= o.areas; ++a) {
    bbs.areas.push_back({.number = static_cast<uint16_t>(a),
                         .name = "Area " + std::to_string(a),
                         .dir = AreaDir(a)});
  }
  WriteSampleBbs(root, bbs);
  std::filesystem::create_directories(root + "WORK");
  std::filesystem::create_directories(root + "PROG");
  std::filesystem::create_directories(root + "OPUS/BAD");
  SampleMessage m;
  m.text = "An older message of the area.\r";
  for (int a = 1; a <= o.areas; ++a) {
    for (long k = 1; k <= o.existing; ++k) {
      WriteSampleMessage(root, AreaDir(a), static_cast<uint32_t>(k), m);
    }
  }
  // The packet is written reply by reply: the setup's own memory stays
  // small, so the peak shows the import's.
  std::ofstream out(root + "WORK/BENCH.MSG", std::ios::binary | std::ios::trunc);
  std::string first = RepFirstBlock("BENCH");
  out.write(first.data(), static_cast<std::streamsize>(first.size()));
  Dice dice{4711};
  for (long i = 0; i < o.replies; ++i) {
    std::string bytes = RepReplyBytes(MakeReply(&dice, i, o.areas));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!out) {
    std::fprintf(stderr, "cannot write the reply packet\n");
    std::exit(1);
  }
}

void SetUpCall() {
  ResetSettings();
  Config.SystemDir = "C:\\OPUS\\";
  Config.BbsId = "BENCH";
  Config.BadPath = "C:\\OPUS\\BAD\\";
  Config.ProgramDir = "C:\\PROG\\";
  Config.DataDir = "C:\\PROG\\";
  Config.SysopName = "Sam Sysop";
  Config.SystemName = "Sample BBS";
  Config.SystemAddress = {2, 250, 100, 0};
  Config.EchoLogFile = "C:\\OPUS\\ECHOTOSS.LOG";
  // The whole workload is posted: no per-packet limits.
  Config.MaxReplies = 0;
  Config.MaxOrphans = 0;
  ResetRunValues();
  Run.PortNumber = 255;
  Run.LocalMode = true;
  SampleCaller caller;
  caller.name = "John Smith";
  std::string raw = CallerBytes(caller);
  std::memcpy(BbsUser.Raw.data(), raw.data(), kBbsUserSize);
  DoorUser = DoorUserState{};
}

struct PostedFile {
  std::string path;  // DOS path, name as on disk
  std::string host;  // host path
  int32_t number = 0;
  int64_t size = 0;
};

// Digests of today's posted messages on the reference bases.
struct Reference {
  long replies;
  int areas;
  long existing;
  const char* posted;
};
const Reference kReferences[] = {
    {5000, 10, 100, "5325b86feca088d9"},
};

// The messages the import added (numbers above the existing ones).
std::vector<PostedFile> PostedFiles(const Options& o) {
  std::vector<PostedFile> posted;
  for (int a = 1; a <= o.areas; ++a) {
    std::vector<DosFindEntry> found;
    (void)DosFindFiles(AreaDir(a) + "*.MSG", false, &found);
    std::size_t first = posted.size();
    for (const DosFindEntry& e : found) {
      int32_t n = 0;
      if (MessageNumberOfName(e.name, &n) && n > o.existing) {
        posted.push_back({AreaDir(a) + e.name, DosHostPath(AreaDir(a) + e.name), n, e.size});
      }
    }
    std::sort(posted.begin() + static_cast<std::ptrdiff_t>(first), posted.end(),
              [](const PostedFile& x, const PostedFile& y) { return x.number < y.number; });
  }
  return posted;
}

// Every posted message in area and number order, without its DateTime
// (bytes 144-163) and DateArrived (180-183) fields, which the clock gives.
std::string PostedDigest(const std::vector<PostedFile>& files) {
  Digest d;
  std::string data;
  for (const PostedFile& f : files) {
    if (!ReadHost(f.host, &data)) data = "missing";
    if (data.size() >= 190) {
      std::fill(data.begin() + 144, data.begin() + 164, '\0');
      std::fill(data.begin() + 180, data.begin() + 184, '\0');
    }
    d.Add(std::to_string(f.number));
    d.Add(data);
  }
  return d.Hex();
}

void RemoveFiles(const std::vector<PostedFile>& files) {
  for (const PostedFile& f : files) {
    if (DosDelete(f.path) != kDosOk) {
      std::fprintf(stderr, "cannot remove %s\n", f.path.c_str());
      std::exit(1);
    }
  }
}

// The floor: every file created anew (exclusive create), written in one
// piece and closed, by the kernel directly on its host path.
double CreateFloor(const std::vector<PostedFile>& files) {
  int64_t largest = 0;
  for (const PostedFile& f : files) largest = std::max(largest, f.size);
  std::vector<char> bytes(static_cast<std::size_t>(largest), 'x');
  auto start = BenchClock::now();
  for (const PostedFile& f : files) {
    int fd = ::open(f.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), static_cast<std::size_t>(f.size)) != f.size) {
      std::fprintf(stderr, "floor: cannot write %s\n", f.host.c_str());
      std::exit(1);
    }
    ::close(fd);
  }
  return MsSince(start);
}

// The crash-safe floor: every file written without a name and linked to
// its name whole, by the kernel directly.  The descriptor is linked where
// the kernel lets its opener do so, else through its /proc path, as the
// door does.
double UnnamedFloor(const std::vector<PostedFile>& files) {
  int64_t largest = 0;
  for (const PostedFile& f : files) largest = std::max(largest, f.size);
  std::vector<char> bytes(static_cast<std::size_t>(largest), 'x');
  static bool by_proc = false;
  auto start = BenchClock::now();
  std::string dir;
  for (const PostedFile& f : files) {
    dir.assign(f.host, 0, f.host.rfind('/') + 1);
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), static_cast<std::size_t>(f.size)) != f.size) {
      std::fprintf(stderr, "floor: cannot write into %s\n", dir.c_str());
      std::exit(1);
    }
    int r = by_proc ? -1 : ::linkat(fd, "", AT_FDCWD, f.host.c_str(), AT_EMPTY_PATH);
    if (r != 0) {
      char own[40];
      std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
      r = ::linkat(AT_FDCWD, own, AT_FDCWD, f.host.c_str(), AT_SYMLINK_FOLLOW);
      by_proc = r == 0;
    }
    if (r != 0) {
      std::fprintf(stderr, "floor: cannot link %s\n", f.host.c_str());
      std::exit(1);
    }
    ::close(fd);
  }
  return MsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  bool temporary = o.dir.empty();
  std::filesystem::path root_path;
  if (temporary) {
    std::mt19937_64 rng(std::random_device{}());
    root_path =
        std::filesystem::temp_directory_path() / ("tolvarn-import-bench-" + std::to_string(rng()));
  } else {
    root_path = std::filesystem::absolute(o.dir);
    if (std::filesystem::exists(root_path) && !std::filesystem::is_empty(root_path)) {
      std::fprintf(stderr, "import_bench: %s is not empty\n", root_path.c_str());
      return 2;
    }
  }
  std::filesystem::create_directories(root_path);
  const std::string root = root_path.string() + "/";
  UseSampleDrive(root);

#ifndef NDEBUG
  std::printf("warning: assertions are on (not an optimised build); figures are not meaningful\n");
#endif
  std::printf("import_bench: %ld replies into %d areas of %ld messages each, scratch %s\n",
              o.replies, o.areas, o.existing, root.c_str());
  const long rss_start = PeakKb();
  auto setup_start = BenchClock::now();
  WriteBase(o, root);
  std::printf("setup: BENCH.MSG of %lld bytes written in %.0f ms\n",
              static_cast<long long>(std::filesystem::file_size(root + "WORK/BENCH.MSG")),
              MsSince(setup_start));
  const long rss_setup = PeakKb();

  SetUpCall();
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
  if (DosChangeDir("C:\\WORK") != kDosOk) {
    std::fprintf(stderr, "cannot enter the work directory\n");
    return 1;
  }

  // Import and floor take turns, so that a change in the machine's load
  // meanwhile touches both alike.
  std::vector<double> import_ms, floor_ms, safe_ms;
  int64_t posted_bytes = 0;
  long rss_import = 0;
  std::string digest;
  double user_ms = 0, system_ms = 0;
  for (int r = 0; r < o.repeat; ++r) {
    Run.RepliesPosted = 0;
    // Every round is a first upload of the packet, not one sent twice.
    (void)DosDelete(Config.DataDir + "TOLVARN.RPH");
    DosForgetCache();
    double user0, system0, user1, system1;
    CpuMs(&user0, &system0);
    auto start = BenchClock::now();
    ImportReplies();
    import_ms.push_back(MsSince(start));
    CpuMs(&user1, &system1);
    user_ms += user1 - user0;
    system_ms += system1 - system0;
    if (r == 0) rss_import = PeakKb();  // later runs follow the floor's allocations
    std::vector<PostedFile> posted = PostedFiles(o);
    if (Run.RepliesPosted != static_cast<uint32_t>(o.replies) ||
        posted.size() != static_cast<std::size_t>(o.replies)) {
      std::fprintf(stderr, "import posted %u replies, %zu new files; %ld expected\n",
                   Run.RepliesPosted, posted.size(), o.replies);
      return 1;
    }
    if (r == 0) digest = PostedDigest(posted);
    posted_bytes = 0;
    for (const PostedFile& f : posted) posted_bytes += f.size;
    RemoveFiles(posted);
    // The floor's creates are not watched: the door's change notices go.
    DosForgetCache();
    floor_ms.push_back(CreateFloor(posted));
    RemoveFiles(posted);
    safe_ms.push_back(UnnamedFloor(posted));
    RemoveFiles(posted);
  }
  (void)DosChangeDir(start_dir);
  ConsoleDetach();

  double import = Best(import_ms);
  double floor = Best(floor_ms);
  std::printf("import ImportReplies (%ld messages, %lld bytes), screen %s: best %.1f ms, "
              "median %.1f  [runs %s]\n",
              o.replies, static_cast<long long>(posted_bytes), o.detach ? "detached" : "a pty",
              import, Median(import_ms), Runs(import_ms).c_str());
  std::printf("floor  kernel: open(O_EXCL)/write/close of files of the same sizes in the "
              "same directories: best %.1f ms, median %.1f  [runs %s]\n",
              floor, Median(floor_ms), Runs(floor_ms).c_str());
  std::printf("safe   kernel, crash-safe: open(O_TMPFILE)/write/linkat/close of the same: "
              "best %.1f ms, median %.1f  [runs %s]\n",
              Best(safe_ms), Median(safe_ms), Runs(safe_ms).c_str());
  std::printf("ratio  import / floor = %.2f best to best, %.2f median to median\n",
              import / floor, Median(import_ms) / Median(floor_ms));
  std::printf("ratio  import / crash-safe floor = %.2f best to best, %.2f median to median "
              "(target 1.20); crash-safe / floor = %.2f median\n",
              import / Best(safe_ms), Median(import_ms) / Median(safe_ms),
              Median(safe_ms) / Median(floor_ms));
  std::printf("cpu    per import: %.1f ms user, %.1f ms system (mean)\n", user_ms / o.repeat,
              system_ms / o.repeat);
  std::printf("rate   %.0f replies/s\n", static_cast<double>(o.replies) / (import / 1000.0));
  std::printf("memory peak RSS (ru_maxrss): %ld KB at start, %ld KB after setup, "
              "%ld KB after the first import, %ld KB at the end\n",
              rss_start, rss_setup, rss_import, PeakKb());
  bool same = true;
  const char* verdict = " (no reference for this base)";
  for (const Reference& ref : kReferences) {
    if (ref.replies == o.replies && ref.areas == o.areas && ref.existing == o.existing) {
      same = digest == ref.posted;
      verdict = same ? ": identical to the reference" : ": DIFFER from the reference";
    }
  }
  std::printf("bytes  posted messages %s%s\n", digest.c_str(), verdict);

  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(root_path, ec);
  }
  return same ? 0 : 3;
}
