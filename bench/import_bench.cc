// How fast the reply import posts a large reply packet, against the plain
// cost of the files it must create.  A sample installation of several
// areas (each with some messages already) and a BBSID.MSG of many replies
// spread over them are written; ImportReplies then runs in the work
// directory.  The floor is creating the same number of files of the same
// sizes in the same directories, after the imported ones are removed,
// through the DOS layer (DosCreate, one DosWrite, DosClose).
//
// Usage: import_bench [--replies N] [--areas A] [--existing E] [--dir DIR]
//                     [--repeat R] [--echo]
//   --existing  messages already in each area before the import.
//   --dir       scratch directory (must be empty or new; left in place).
//               Without it a temporary directory is used and removed.
//   --repeat    runs of import and floor, taking turns (default 5); the
//               best and the median of each are reported.
//   --echo      keeps the local screen echo (else the console is detached).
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
  bool echo = false;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: import_bench [--replies N] [--areas A] [--existing E] [--dir DIR] "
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
    if (a == "--replies") {
      o.replies = std::atol(value().c_str());
    } else if (a == "--areas") {
      o.areas = std::atoi(value().c_str());
    } else if (a == "--existing") {
      o.existing = std::atol(value().c_str());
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

void SetUpCall(const Options& o) {
  ResetSettings();
  Config.SystemDir = "C:\\OPUS\\";
  Config.BbsId = "BENCH";
  Config.BadPath = "C:\\OPUS\\BAD\\";
  Config.ProgramDir = "C:\\PROG\\";
  Config.SysopName = "Sam Sysop";
  Config.SystemName = "Sample BBS";
  Config.SystemAddress = {2, 250, 100, 0};
  Config.EchoLogFile = "C:\\OPUS\\ECHOTOSS.LOG";
  ResetRunValues();
  Run.PortNumber = 255;
  Run.LocalMode = true;
  SampleCaller caller;
  caller.name = "John Smith";
  std::string raw = CallerBytes(caller);
  std::memcpy(BbsUser.Raw.data(), raw.data(), kBbsUserSize);
  DoorUser = DoorUserState{};
  if (!o.echo) ConsoleDetach();
}

struct PostedFile {
  std::string path;  // DOS path, name as on disk
  int64_t size = 0;
};

// The messages the import added (numbers above the existing ones).
std::vector<PostedFile> PostedFiles(const Options& o) {
  std::vector<PostedFile> posted;
  for (int a = 1; a <= o.areas; ++a) {
    std::vector<DosFindEntry> found;
    (void)DosFindFiles(AreaDir(a) + "*.MSG", false, &found);
    for (const DosFindEntry& e : found) {
      int32_t n = 0;
      if (MessageNumberOfName(e.name, &n) && n > o.existing) {
        posted.push_back({AreaDir(a) + e.name, e.size});
      }
    }
  }
  return posted;
}

void RemoveFiles(const std::vector<PostedFile>& files) {
  for (const PostedFile& f : files) {
    if (DosDelete(f.path) != kDosOk) {
      std::fprintf(stderr, "cannot remove %s\n", f.path.c_str());
      std::exit(1);
    }
  }
}

// The floor: every file created anew, written in one piece and closed.
double CreateFloor(const std::vector<PostedFile>& files) {
  int64_t largest = 0;
  for (const PostedFile& f : files) largest = std::max(largest, f.size);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(largest), 'x');
  DosForgetCache();
  auto start = BenchClock::now();
  for (const PostedFile& f : files) {
    DosHandle h = kNoHandle;
    std::size_t written = 0;
    if (DosCreate(f.path, &h) != kDosOk ||
        DosWrite(h, bytes.data(), static_cast<std::size_t>(f.size), &written) != kDosOk ||
        written != static_cast<std::size_t>(f.size)) {
      std::fprintf(stderr, "floor: cannot write %s\n", f.path.c_str());
      std::exit(1);
    }
    DosClose(h);
  }
  return MsSince(start);
}

// The same with C stdio on the host paths, for reference.
double StdioCreateFloor(const std::vector<PostedFile>& files) {
  int64_t largest = 0;
  for (const PostedFile& f : files) largest = std::max(largest, f.size);
  std::vector<char> bytes(static_cast<std::size_t>(largest), 'x');
  std::vector<std::string> hosts;
  for (const PostedFile& f : files) hosts.push_back(DosHostPath(f.path));
  auto start = BenchClock::now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::FILE* out = std::fopen(hosts[i].c_str(), "wb");
    if (out == nullptr) std::exit(1);
    std::fwrite(bytes.data(), 1, static_cast<std::size_t>(files[i].size), out);
    std::fclose(out);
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

  SetUpCall(o);
  const std::string start_dir = DosCurrentDir();
  if (DosChangeDir("C:\\WORK") != kDosOk) {
    std::fprintf(stderr, "cannot enter the work directory\n");
    return 1;
  }

  std::vector<double> import_ms, floor_ms, stdio_ms;
  int64_t posted_bytes = 0;
  long rss_import = 0;
  for (int r = 0; r < o.repeat; ++r) {
    Run.RepliesPosted = 0;
    // Every round is a first upload of the packet, not one sent twice.
    (void)DosDelete(Config.ProgramDir.str() + "TOLVARN.RPH");
    DosForgetCache();
    auto start = BenchClock::now();
    ImportReplies();
    import_ms.push_back(MsSince(start));
    if (r == 0) rss_import = PeakKb();  // later runs follow the floor's allocations
    std::vector<PostedFile> posted = PostedFiles(o);
    if (Run.RepliesPosted != static_cast<uint32_t>(o.replies) ||
        posted.size() != static_cast<std::size_t>(o.replies)) {
      std::fprintf(stderr, "import posted %u replies, %zu new files; %ld expected\n",
                   Run.RepliesPosted, posted.size(), o.replies);
      return 1;
    }
    posted_bytes = 0;
    for (const PostedFile& f : posted) posted_bytes += f.size;
    RemoveFiles(posted);
    floor_ms.push_back(CreateFloor(posted));
    RemoveFiles(posted);
    stdio_ms.push_back(StdioCreateFloor(posted));
    RemoveFiles(posted);
  }
  (void)DosChangeDir(start_dir);

  double import = Best(import_ms);
  double floor = Best(floor_ms);
  std::printf("import ImportReplies (%ld messages, %lld bytes): best %.1f ms, median %.1f  "
              "[runs %s]\n",
              o.replies, static_cast<long long>(posted_bytes), import, Median(import_ms),
              Runs(import_ms).c_str());
  std::printf("floor  DOS layer: DosCreate/DosWrite/DosClose of files of the same sizes in the "
              "same directories: best %.1f ms, median %.1f  [runs %s]\n",
              floor, Median(floor_ms), Runs(floor_ms).c_str());
  std::printf("ref    C stdio fopen/fwrite/fclose of the same files on their host paths: "
              "best %.1f ms  (import / stdio = %.2f)\n",
              Best(stdio_ms), import / Best(stdio_ms));
  std::printf("ratio  import / floor = %.2f best to best, %.2f median to median "
              "(target 2.00 or less)\n",
              import / floor, Median(import_ms) / Median(floor_ms));
  std::printf("rate   %.0f replies/s\n", static_cast<double>(o.replies) / (import / 1000.0));
  std::printf("memory peak RSS (ru_maxrss): %ld KB at start, %ld KB after setup, "
              "%ld KB after the first import, %ld KB at the end\n",
              rss_start, rss_setup, rss_import, PeakKb());

  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(root_path, ec);
  }
  return 0;
}
