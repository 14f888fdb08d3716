// A whole local download call through the real program, against the floor
// of the work it cannot avoid, measured in the same run.  The sample base of
// the scan benchmark is installed with the door; the door is started on a
// pseudo-terminal as the sysop's screen and keyboard, the local caller
// presses D and Enter, and the time runs until the main menu is back: the
// scan, the control files, the archiver (zip) and the copy to LOCALQWK.
//
// The floor: the scan benchmark's kernel floor (one listing per area,
// open/read/close of every message file, one write of MESSAGES.DAT's size)
// plus `zip -j -q` run on the same packet files as the door gave it.
//
// Usage: call_bench [--messages N] [--areas A] [--layouts L,...] [--repeat R]
//                   [--dir DIR] [--program PATH]
//   --layouts the installations called in turns, each with a floor of its
//             own (default "exact,assign-lower", "all" for every one; the
//             layouts of scan_bench: "assign" puts the BBS on a lower-case
//             tree on drive D: reached through ASSIGN C:\OPUS\ D:\BBS\).
// The packet's MESSAGES.DAT and index files are compared with reference
// digests on the reference bases; the door's peak memory is reported.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/message_base.h"
#include "core/opus_files.h"
#include "ui/door_user.h"

extern char** environ;

namespace {

using namespace bench_base;
namespace fs = std::filesystem;

struct Options {
  long messages = 20000;
  int areas = 10;
  int repeat = 5;
  std::string layouts = "exact,assign-lower";
  std::vector<const Layout*> layout;
  std::string dir;
  std::string program =
#ifdef TOLVARN_BENCH_PROGRAM
      TOLVARN_BENCH_PROGRAM;
#else
      "";
#endif
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: call_bench [--messages N] [--areas A] [--layouts L,...] [--repeat R] [--dir DIR] "
               "[--program PATH]\n");
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  if (!ParseBenchOptions(argc, argv, {
          {.name = "--messages", .lcount = &o.messages},
          {.name = "--areas", .count = &o.areas},
          {.name = "--repeat", .count = &o.repeat},
          {.name = "--layouts", .text = &o.layouts},
          {.name = "--dir", .text = &o.dir},
          {.name = "--program", .text = &o.program},
      })) {
    Usage();
  }
  if (o.messages <= 0 || o.areas <= 0 || o.areas > 999 || o.repeat <= 0 ||
      o.messages / o.areas > 65000 || o.program.empty()) {
    Usage();
  }
  if (o.layouts == "all") o.layouts = "exact,lower,assign,assign-lower";
  if (!ParseLayouts(o.layouts, &o.layout)) Usage();
  return o;
}

struct Reference {
  long messages;
  int areas;
  const char* packet;
};
const Reference kReferences[] = {
    {20000, 10, "52f3f235357b4985"},
};

constexpr const char* kCallerDosPath = "C:\\OPUS\\LOCALUSR.DAT";

struct Install {
  Base base;
  std::string door_dir, program, config, door_record;
};

std::string Config(const Options& o, const Base& base) {
  std::string assign;
  if (base.assign) {
    assign = "ASSIGN " + std::string(kAssignFrom) + " " + kAssignTo + "\n" +
             "PRM " + kAssignTo + "OPUS.PRM\n";
  }
  return assign +
         "BBSID BENCH\n"
         "LOCALUSER " + std::string(kCallerDosPath) + "\n"
         "TEMPDIR C:\\WORK\n"
         "LOGFILE C:\\TOLVARN.LOG\n"
         "LOCALQWK C:\\LOCALQWK\n"
         "LOCALREP C:\\LOCALREP\n"
         "TIMELIMIT 45\n"
         "MAXMSGS " + std::to_string(o.messages + 1) + "\n"
         "PACKER TEXT ZIP\n"
         "PACKER COMPRESS zip -j -q\n"
         "PACKER UNCOMPRESS unzip -o -q\n"
         "PROTOCOL TEXT ZMODEM\n"
         "PROTOCOL DOWNLOAD zsend\n"
         "PROTOCOL UPLOAD zrecv\n";
}

// TOLVARN.DAT with the caller known and every area chosen.
std::string DoorRecord(const Options& o, const SampleCaller& caller) {
  std::string rec(kDoorRecordSize, '\0');
  auto* r = reinterpret_cast<uint8_t*>(rec.data());
  PutU32(r + kDoorUserKey, caller.user_key);
  for (int a = 1; a <= o.areas; ++a) r[kDoorAreaBits + a / 8] |= static_cast<uint8_t>(1u << (a % 8));
  r[kDoorCompressor] = 1;
  r[kDoorProtocol] = 1;
  PutU32(r + kDoorNext, 0xffffffffu);
  rec.replace(kDoorUserName, caller.name.size(), caller.name);
  return rec;
}

void WriteHost(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

void InstallDoor(const Options& o, Install* in) {
  Base& base = in->base;
  WriteBbsFiles(base, BaseBbs(o.areas));
  WritePointers(base);
  WriteMessages(o.messages, &base);
  SampleCaller caller;
  WriteSampleFile(base.root, kCallerDosPath, CallerBytes(caller));
  for (const char* d : {"LOCALQWK", "LOCALREP", "DOOR"}) fs::create_directories(base.root + d);
  in->door_dir = base.root + "DOOR/";
  in->program = in->door_dir + "tolvarn";
  // A copy: the door keeps TOLVARN.DAT and finds its help screens beside
  // its own program file.
  fs::copy_file(o.program, in->program, fs::copy_options::overwrite_existing);
  for (const auto& e : fs::directory_iterator(fs::path(o.program).parent_path())) {
    if (e.path().extension() == ".OEC") {
      fs::copy_file(e.path(), in->door_dir + e.path().filename().string(),
                    fs::copy_options::overwrite_existing);
    }
  }
  in->config = in->door_dir + "TOLVARN.CFG";
  WriteHost(in->config, Config(o, base));
  in->door_record = DoorRecord(o, caller);
}

// What the door shows, without escape sequences.
struct Screen {
  int fd = -1;
  std::string text;
  std::size_t seen = 0;
  bool ended = false;

  void Take(const char* p, std::size_t n) {
    static int state = 0;  // 0 text, 1 after ESC, 2 in a CSI sequence
    for (std::size_t i = 0; i < n; ++i) {
      char c = p[i];
      if (state == 1) {
        state = c == '[' ? 2 : 0;
      } else if (state == 2) {
        if (c >= '@' && c <= '~') state = 0;
      } else if (c == '\x1b') {
        state = 1;
      } else if (c != '\0') {
        text += c;
      }
    }
  }
  // Waits until text appears after what was matched last; false on timeout
  // or when the door ended.
  bool Expect(const std::string& want, int timeout_ms = 120000) {
    auto start = BenchClock::now();
    for (;;) {
      std::size_t at = text.find(want, seen);
      if (at != std::string::npos) {
        seen = at + want.size();
        return true;
      }
      if (ended || MsSince(start) > timeout_ms) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
          ended = true;
        } else {
          Take(buf, static_cast<std::size_t>(n));
        }
      }
    }
  }
  // A key typed in the instant the door writes is dropped as type-ahead,
  // as on a real console: a short pause after the last output first.
  void Type(const char* keys) {
    ::usleep(3000);
    if (::write(fd, keys, std::strlen(keys)) < 0) ended = true;
  }
};

[[noreturn]] void Fail(const char* what, const Screen& s) {
  std::fprintf(stderr, "call: %s; the screen ended with:\n%s\n", what,
               s.text.substr(s.text.size() > 2000 ? s.text.size() - 2000 : 0).c_str());
  std::exit(1);
}

struct CallResult {
  double ms = 0;
  long peak_kb = 0;
};

CallResult OneCall(const Install& in) {
  // The caller has read nothing yet, as before the first call.
  WritePointers(in.base);
  WriteHost(in.door_dir + "TOLVARN.DAT", in.door_record);
  std::error_code ec;
  fs::remove(in.base.root + "LOCALQWK/BENCH.QWK", ec);

  Screen s;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_t pid = ::forkpty(&s.fd, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("forkpty");
    std::exit(1);
  }
  if (pid == 0) {
    ::setenv("TOLVARN_DRIVE_C", in.base.root.c_str(), 1);
    if (in.base.assign) {
      ::setenv("TOLVARN_DRIVE_D", in.base.DriveD().c_str(), 1);
      ::unsetenv("OPUS");  // the PRM line names it
    } else {
      ::setenv("OPUS", "C:\\OPUS\\OPUS", 1);
    }
    ::setenv("TERM", "ansi", 1);
    ::execl(in.program.c_str(), in.program.c_str(), in.config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The shipped opening screen ends with a pause.
  if (!s.Expect("Press Enter to Continue", 60000)) Fail("no opening screen", s);
  s.Type("\r");
  if (!s.Expect("Main Menu:", 60000) || !s.Expect("]: ", 60000)) Fail("no main menu", s);
  s.Type("D");
  if (!s.Expect("D", 60000)) Fail("D not taken", s);
  auto start = BenchClock::now();
  // With hot keys the scan starts at D; else at Enter.
  bool scanning = s.text.find("scanning", s.seen) != std::string::npos;
  for (int tries = 0; !scanning; ++tries) {
    if (tries == 5) Fail("no scan", s);
    start = BenchClock::now();
    s.Type("\r");
    scanning = s.Expect("scanning", 1000);
  }
  if (!s.Expect("Ready to copy") || !s.Expect("]: ")) Fail("no download menu", s);
  s.Type("\r");
  for (int tries = 0; !s.Expect("Local Mode. Copying file", 1000); ++tries) {
    if (tries == 5) Fail("no copy", s);
    s.Type("\r");
  }
  if (!s.Expect("Updating message pointers...") || !s.Expect("Main Menu:") || !s.Expect("]: ")) {
    Fail("no main menu after the download", s);
  }
  CallResult r;
  r.ms = MsSince(start);
  // Keys typed while the door writes are dropped: one at a time, after the echo.
  s.Type("Q");
  if (!s.Expect("Q", 60000)) Fail("Q not taken", s);
  for (int tries = 0; !s.ended; ++tries) {
    if (tries == 5) Fail("no end", s);
    s.Type("\r");
    (void)s.Expect("\x01never", 1000);  // reads to the end
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  ::close(s.fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the door did not end normally", s);
  r.peak_kb = ru.ru_maxrss;
  return r;
}

// Runs argv in dir and waits; the time it took.
double RunIn(const std::string& dir, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = BenchClock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double ms = MsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return ms;
}

// The runs of one installation.
struct LayoutRuns {
  std::vector<double> call_ms, read_ms, write_ms, zip_ms, floor_ms;
  long peak_kb = 0;
  std::string digest;
  int64_t bytes_read = 0, messages_size = 0;
};

void CallAndFloor(const Install& in, int r, LayoutRuns* lr) {
  CallResult c = OneCall(in);
  lr->call_ms.push_back(c.ms);
  lr->peak_kb = std::max(lr->peak_kb, c.peak_kb);
  // The packet's files, as the door gave them to the archiver.
  const std::string unpacked = in.base.root + "UNPACKED/";
  fs::remove_all(unpacked);
  fs::create_directories(unpacked);
  RunIn(unpacked, {"unzip", "-q", in.base.root + "LOCALQWK/BENCH.QWK"});
  if (r == 0) lr->digest = PacketDigest(unpacked, "");
  std::vector<std::string> files = ListHost(unpacked);
  lr->messages_size = static_cast<int64_t>(fs::file_size(unpacked + "MESSAGES.DAT"));
  lr->read_ms.push_back(RawReadFloor(in.base.host_dirs, &lr->bytes_read));
  lr->write_ms.push_back(RawWriteFloor(unpacked + "FLOOR.DAT", lr->messages_size));
  std::vector<std::string> zip = {"zip", "-j", "-q", "FLOOR.QWK"};
  zip.insert(zip.end(), files.begin(), files.end());
  lr->zip_ms.push_back(RunIn(unpacked, zip));
  lr->floor_ms.push_back(lr->read_ms.back() + lr->write_ms.back() + lr->zip_ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  const bool temporary = o.dir.empty();
  const fs::path root = ScratchDir(o.dir, "tolvarn-call-bench-");
  const std::size_t n = o.layout.size();
  std::vector<Install> installs(n);
  for (std::size_t i = 0; i < n; ++i) {
    installs[i].base = MakeBase(root.string() + "/" + o.layout[i]->name + "/", o.areas, *o.layout[i]);
  }
  std::printf("call_bench: a local D call on %ld messages in %d areas, layouts %s, program %s, "
              "scratch %s\n",
              o.messages, o.areas, o.layouts.c_str(), o.program.c_str(), root.c_str());
  auto setup_start = BenchClock::now();
  for (Install& in : installs) InstallDoor(o, &in);
  std::printf("setup: %.1f MB of messages per installation, %zu written in %.0f ms\n",
              static_cast<double>(installs[0].base.bytes) / 1e6, n, MsSince(setup_start));

  std::vector<LayoutRuns> runs(n);
  for (int r = 0; r < o.repeat; ++r) {
    for (std::size_t i = 0; i < n; ++i) CallAndFloor(installs[i], r, &runs[i]);
  }

  bool same = true;
  for (std::size_t i = 0; i < n; ++i) {
    const LayoutRuns& lr = runs[i];
    const double floor = Best(lr.floor_ms), floor_median = Median(lr.floor_ms);
    std::printf("%s:\n", o.layout[i]->name);
    std::printf("  call   D, Enter .. main menu (scan, control files, zip, copy): best %.1f ms, "
                "median %.1f  [runs %s]\n",
                Best(lr.call_ms), Median(lr.call_ms), Runs(lr.call_ms).c_str());
    std::printf("  floor  kernel reads of %lld bytes [runs %s]\n"
                "         + write of %lld bytes [runs %s]\n"
                "         + zip -j -q of the packet files [runs %s]\n"
                "         = best %.1f ms, median %.1f  [runs %s]\n",
                static_cast<long long>(lr.bytes_read), Runs(lr.read_ms).c_str(),
                static_cast<long long>(lr.messages_size), Runs(lr.write_ms).c_str(),
                Runs(lr.zip_ms).c_str(), floor, floor_median, Runs(lr.floor_ms).c_str());
    std::printf("  ratio  call / floor = %.2f best to best, %.2f median to median (target 1.20); "
                "call / zip alone = %.2f median\n",
                Best(lr.call_ms) / floor, Median(lr.call_ms) / floor_median,
                Median(lr.call_ms) / Median(lr.zip_ms));
    std::printf("  memory the door's peak RSS (ru_maxrss): %ld KB\n", lr.peak_kb);
    const char* verdict = " (no reference for this base)";
    for (const Reference& ref : kReferences) {
      if (ref.messages == o.messages && ref.areas == o.areas) {
        bool ok = lr.digest == ref.packet;
        same = same && ok;
        verdict = ok ? ": identical to the reference" : ": DIFFER from the reference";
      }
    }
    std::printf("  bytes  packet MESSAGES.DAT and indexes %s%s\n", lr.digest.c_str(), verdict);
  }
  if (temporary) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return same ? 0 : 3;
}
