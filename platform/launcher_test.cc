// Tests of the program launcher: program search, the words and
// redirections of a parameter text, wildcard expansion, results, and how a
// child is placed against a "stdio" caller line.  Every program run here is
// a small script the test writes into its temporary directory.

#include "platform/launcher.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos_files.h"
#include "tests/test_clock.h"
#include "tests/testutil.h"

namespace fs = std::filesystem;

namespace {

// Whether a process is still running (a zombie waiting for its reaper is
// not).
bool Running(const std::string& pid) {
  std::string stat = ReadHostFile("/proc/" + pid + "/stat");
  if (stat.empty()) return false;
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dir_ = DosCurrentDir();
    fs::create_directories(tmp_.path + "bin");
    fs::create_directories(tmp_.path + "work");
    ASSERT_DOS_OK(DosChangeDir(tmp_.path + "work"));
    LaunchClearEnvironment();
    LaunchSetEnv("PATH", bin());
  }
  void TearDown() override {
    (void)DosChangeDir(saved_dir_);
    LaunchClearEnvironment();
    unsetenv("TOLVARN_PORT3");
  }

  std::string bin() const { return tmp_.path + "bin/"; }
  std::string work() const { return tmp_.path + "work/"; }
  std::string args_file() const { return tmp_.path + "args.txt"; }

  // Writes a shell script; with runnable it gets the run bit.
  void Script(const std::string& path, const std::string& body, bool runnable = true) {
    WriteHostFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, runnable ? fs::perms(0755) : fs::perms(0644));
  }
  // A program that writes each of its arguments on a line of args.txt.
  std::string Recorder() const {
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file() + "'";
  }
  std::string Args() const { return ReadHostFile(args_file()); }

  ScopedTempDir tmp_;
  std::string saved_dir_;
};

TEST_F(LaunchTest, FindsProgramsAsTheDosLauncherDid) {
  Script(bin() + "zipit.BAT", "exit 0");
  Script(bin() + "Packer", "exit 0");
  Script(bin() + "dual", "exit 0");
  Script(bin() + "dual.COM", "exit 0");
  Script(bin() + "both.EXE", "exit 0");
  Script(bin() + "both.COM", "exit 0");
  Script(tmp_.path + "second/twice", "exit 0");
  Script(tmp_.path + "first/twice", "exit 0");
  Script(work() + "sub/tool", "exit 0");
  Script(work() + "here", "exit 0");
  Script(work() + "relative/twice", "exit 0");
  fs::create_directories(bin() + "adir");
  LaunchSetEnv("PATH", "relative:" + tmp_.path + "first:" + bin() + ":" + tmp_.path + "second");

  static const struct {
    const char* name;
    const char* found;  // below the temp directory; "" = not found
    const char* why;
  } kCases[] = {
      {"ZIPIT", "bin/zipit.BAT", "batch extension appended, names case-free"},
      {"zipit.bat", "bin/zipit.BAT", "extension given"},
      {"PACKER", "bin/Packer", "a name without extension is tried as given"},
      {"packer.exe", "", "a given extension is never replaced"},
      {"dual", "bin/dual", "as given before .COM"},
      {"both", "bin/both.COM", ".COM before .EXE"},
      {"twice", "first/twice", "absolute PATH directories in order"},
      {"sub/tool", "work/sub/tool", "a directory part is looked up only there"},
      {"sub\\TOOL", "work/sub/tool", "DOS separator"},
      {"tool", "", "a bare name is not looked up below the current directory"},
      {"here", "", "nor in it (it holds the caller's files)"},
      {"adir", "", "a directory is no program"},
      {"", "", "empty name"},
  };
  for (const auto& c : kCases) {
    std::string expected = *c.found ? tmp_.path + c.found : "";
    EXPECT_EQ(expected, LaunchFindProgram(c.name)) << c.name << ": " << c.why;
  }
}

TEST_F(LaunchTest, WordsReachTheProgramUnchanged) {
  Script(bin() + "rec", Recorder());
  static const struct {
    const char* parameters;
    const char* args;
  } kCases[] = {
      {" -a BBSID.QWK", "-a\nBBSID.QWK\n"},
      {"   spaced \t  out  ", "spaced\nout\n"},
      {"", ""},
      {" ;rm -rf x $(id) `id` a|b && c'q\" \\z $HOME", ";rm\n-rf\nx\n$(id)\n`id`\na|b\n&&\nc'q\"\n\\z\n$HOME\n"},
      {" a>b c<d", "a>b\nc<d\n"},  // only a word that begins with one redirects
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(0, LaunchProgram("rec", c.parameters, {})) << c.parameters;
    EXPECT_EQ(c.args, Args()) << c.parameters;
  }
}

TEST_F(LaunchTest, ResultIsTheExitCodeOrAnOwnCode) {
  static const struct {
    const char* body;
    uint16_t result;
  } kCases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", kLaunchSignal},
      // The door ignores SIGINT while the child runs; the child does not.
      {"kill -INT $PPID; kill -INT $$", kLaunchSignal},
  };
  for (const auto& c : kCases) {
    Script(bin() + "prog", c.body);
    EXPECT_EQ(c.result, LaunchProgram("prog", "", {})) << c.body;
  }
  EXPECT_EQ(kLaunchNotFound, LaunchProgram("NOSUCH", " x", {}));
  WriteHostFile(bin() + "broken", "#!/nonexistent/interpreter\n");
  fs::permissions(bin() + "broken", fs::perms(0755));
  EXPECT_NE(0, LaunchProgram("broken", "", {}));
}

TEST_F(LaunchTest, ScriptsRunThroughTheCommandProcessor) {
  // A batch file, and a script without the run bit, go to COMSPEC with the
  // script first; the default processor is /bin/sh.
  WriteHostFile(bin() + "ZIPIT.BAT", Recorder() + "\nexit 4\n");
  WriteHostFile(bin() + "plain", Recorder() + "\n");
  fs::permissions(bin() + "plain", fs::perms(0644));
  EXPECT_EQ(4, LaunchProgram("zipit", " one two", {}));
  EXPECT_EQ("one\ntwo\n", Args());
  EXPECT_EQ(0, LaunchProgram("plain", " x", {}));
  EXPECT_EQ("x\n", Args());

  Script(tmp_.path + "proc", Recorder());
  LaunchSetEnv("COMSPEC", tmp_.path + "proc");
  EXPECT_EQ(0, LaunchProgram("ZIPIT", " a b", {}));
  EXPECT_EQ(bin() + "ZIPIT.BAT\na\nb\n", Args());

  LaunchSetEnv("COMSPEC", tmp_.path + "missing");
  EXPECT_EQ(kLaunchNotFound, LaunchProgram("ZIPIT", "", {}));
}

TEST_F(LaunchTest, RedirectionIsDoneByTheLauncher) {
  Script(bin() + "copy", "cat; printf '[%s]' \"$@\"");
  WriteHostFile(work() + "IN.TXT", "input;");
  WriteHostFile(tmp_.path + "line", "");
  setenv("TOLVARN_PORT3", (tmp_.path + "line").c_str(), 1);
  static const struct {
    const char* parameters;
    const char* file;    // under the work directory, or the port's line
    const char* before;  // contents before the run
    const char* after;
  } kCases[] = {
      {" a <IN.TXT >OUT.TXT b", "OUT.TXT", "", "input;[a][b]"},
      {" < in.txt > out.txt", "OUT.TXT", "old contents", "input;[]"},
      {" <IN.TXT >>OUT.TXT x", "OUT.TXT", "old;", "old;input;[x]"},
      {" <IN.TXT > COM4", "../line", "", "input;[]"},
      {" <IN.TXT >com4: y", "../line", "", "input;[y]"},
      {" <IN.TXT > NUL", "OUT.TXT", "kept", "kept"},
  };
  for (const auto& c : kCases) {
    WriteHostFile(work() + c.file, c.before);
    EXPECT_EQ(0, LaunchProgram("copy", c.parameters, {})) << c.parameters;
    EXPECT_EQ(c.after, ReadHostFile(work() + c.file)) << c.parameters;
  }

  // Bad redirections: the program is not started.
  static const char* const kBad[] = {
      " < MISSING.TXT",  // no such input file
      " x >",            // no target
      " > NOPE/OUT.TXT", // directory missing
  };
  for (const char* bad : kBad) {
    EXPECT_EQ(kLaunchRedirectFailed, LaunchProgram("copy", bad, {})) << bad;
  }
}

TEST_F(LaunchTest, WildcardsExpandAgainstTheCurrentDirectory) {
  Script(bin() + "rec", Recorder());
  for (const char* name : {"HELLO", "NEWS", "MESSAGES.DAT", "B.NDX"}) WriteHostFile(work() + name, "x");
  fs::create_directories(work() + "TOLVARN$.SWP");
  fs::create_directories(work() + "sub");
  WriteHostFile(work() + "sub/IN.NDX", "x");
  static const struct {
    const char* parameters;
    const char* args;
  } kCases[] = {
      {" PKT.QWK *.*", "PKT.QWK\nB.NDX\nHELLO\nMESSAGES.DAT\nNEWS\n"},
      {" *.ndx", "B.NDX\n"},
      {" ?ELLO", "HELLO\n"},
      {" sub/*.ndx", "sub/IN.NDX\n"},
      {" X*.Q", "X*.Q\n"},  // no match: passed unchanged
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(0, LaunchProgram("rec", c.parameters, {})) << c.parameters;
    EXPECT_EQ(c.args, Args()) << c.parameters;
  }
}

TEST_F(LaunchTest, ChildGetsTheDoorsEnvironment) {
  Script(bin() + "env", "printf '%s' \"$PATH\" > '" + args_file() + "'");
  LaunchSetEnv("TMP", "\\TOLVARN$.TMP\\TOLVARN$.SWP");
  EXPECT_EQ(0, LaunchProgram("env", "", {}));
  const char* door_path = std::getenv("PATH");
  EXPECT_EQ(door_path ? door_path : "", Args());
}

TEST_F(LaunchTest, HeldStdioPortKeepsTheChildAwayFromTheCaller) {
  Script(bin() + "talk", "readlink /proc/self/fd/0 > '" + args_file() + "'; echo TALK");
  setenv("TOLVARN_PORT3", "stdio", 1);
  static const struct {
    uint16_t port;
    bool held;
    bool quiet;  // stdout on stderr
  } kCases[] = {
      {3, true, true},
      {3, false, false},   // a transfer program after the port was released
      {255, true, false},  // local run
  };
  for (const auto& c : kCases) {
    LaunchOptions options;
    options.port_number = c.port;
    options.port_held = c.held;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, LaunchProgram("talk", "", options));
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string where = "port " + std::to_string(c.port) + (c.held ? " held" : "");
    EXPECT_EQ(c.quiet ? "" : "TALK\n", out) << where;
    EXPECT_EQ(c.quiet ? "TALK\n" : "", err) << where;
    if (c.held) {
      EXPECT_EQ("/dev/null\n", Args()) << where;
    }
  }
}

// A compressor's question must never wait for an answer: held programs
// read the null device whatever the door's own stdin is (here a pipe that
// stays open, as a console or a serial line would).
TEST_F(LaunchTest, HeldProgramsNeverReadTheDoorsInput) {
  Script(bin() + "ask", "timeout 5 head -c 10 > '" + args_file() + "'; echo $? >> '" +
                            args_file() + "'");
  int pipe_fds[2];
  ASSERT_EQ(0, ::pipe(pipe_fds));
  int saved_stdin = ::dup(0);
  ::dup2(pipe_fds[0], 0);
  LaunchOptions held;
  held.port_held = true;
  uint16_t result = LaunchProgram("ask", "", held);
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(0, result);
  EXPECT_EQ("0\n", Args()) << "the program waited on the door's input";
}

// Whatever names a caller left in the work directory, the expansion hands
// over none that a program could read as an option, none with control
// bytes, and no link; the real zip shows that no option is taken.
TEST_F(LaunchTest, WildcardsNeverYieldOptionsControlBytesOrLinks) {
  Script(bin() + "rec", Recorder());
  const std::string touched = work() + "PWNED";
  for (const std::string& name :
       {std::string("-Tn\\"), std::string("-TTsh -c \"touch PWNED\" #\\"), std::string("a\x01" "b"),
        std::string("ok.dat"), std::string("line\nbreak")}) {
    WriteHostFile(work() + name, "x");
  }
  WriteHostFile(tmp_.path + "secret", "outside");
  fs::create_symlink(tmp_.path + "secret", work() + "LINK.DAT");
  fs::create_symlink(tmp_.path + "none", work() + "DANGLING");
  ASSERT_EQ(0, ::mkfifo((work() + "PIPE").c_str(), 0600));
  EXPECT_EQ(0, LaunchProgram("rec", " *.*", {}));
  EXPECT_EQ("./-TTsh -c \"touch PWNED\" #\\\n./-Tn\\\nok.dat\n", Args());

  LaunchSetEnv("PATH", "/usr/bin:/bin");
  EXPECT_EQ(0, LaunchProgram("zip", " -j -q OUT.ZIP *.*", {}));
  EXPECT_FALSE(fs::exists(touched)) << "zip took a file name for an option";
}

// A program may write no more than its limit: one file past it is cut by
// the host, many small ones are watched; either way the result says so,
// and the door's own limits are as before.
TEST_F(LaunchTest, AWriteLimitStopsTheProgram) {
  struct rlimit before {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  Script(bin() + "one", "head -c 3000000 /dev/zero > BIG");
  Script(bin() + "many", "i=0; while [ $i -lt 3000 ]; do : > f$i; i=$((i+1)); done");
  Script(bin() + "small", "head -c 100000 /dev/zero > SMALL");
  LaunchOptions limited;
  limited.port_held = true;
  limited.write_limit = 1 << 20;
  EXPECT_EQ(kLaunchWriteLimit, LaunchProgram("one", "", limited));
  EXPECT_LE(fs::file_size(work() + "BIG"), 1u << 20);
  EXPECT_EQ(kLaunchWriteLimit, LaunchProgram("many", "", limited));
  EXPECT_FALSE(fs::exists(work() + "f2999")) << "the program was not stopped";
  EXPECT_EQ(0, LaunchProgram("small", "", limited));
  struct rlimit after {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &after));
  EXPECT_EQ(before.rlim_cur, after.rlim_cur);
}

// A program has a session and a process group of its own, without a
// controlling terminal: a question on /dev/tty gets no answer from the
// sysop's console, and whatever it leaves running ends with it.
TEST_F(LaunchTest, AProgramRunsInASessionOfItsOwnAndTakesItsGroupAlong) {
  Script(bin() + "where",
         "set -- $(cat /proc/$$/stat); echo \"$1 $5 $6\" > '" + args_file() + "'\n"
         "if (exec 3</dev/tty) 2>/dev/null; then echo tty >> '" + args_file() + "'; fi\n"
         "sleep 300 & echo $! > '" + tmp_.path + "left.pid'");
  EXPECT_EQ(0, LaunchProgram("where", "", {}));
  std::string ids = Args();
  std::string pid = ids.substr(0, ids.find(' '));
  EXPECT_EQ(pid + " " + pid + " " + pid + "\n", ids) << "pid, process group, session";
  std::string left = ReadHostFile(tmp_.path + "left.pid");
  ASSERT_FALSE(left.empty());
  left.pop_back();
  for (int i = 0; i < 200 && Running(left); ++i) usleep(10000);
  EXPECT_FALSE(Running(left)) << "what the program started outlived it";
}

// Its own time limit and the door's watch each end a program that would
// run on, with everything it started.
TEST_F(LaunchTest, ATimeLimitOrTheWatchStopsTheProgramAndItsGroup) {
  Script(bin() + "slow", "sleep 300 & echo $! > '" + tmp_.path + "left.pid'; wait");
  // A clock that moves on a tick at every reading: a limit of N ticks is
  // met after about N readings, whatever the machine's speed.
  UseTestTicks({.Step = 1});
  LaunchOptions timed;
  timed.time_limit_ticks = 50;
  EXPECT_EQ(kLaunchTimeLimit, LaunchProgram("slow", "", timed));
  UseHostTicks();
  std::string left = ReadHostFile(tmp_.path + "left.pid");
  if (!left.empty()) left.pop_back();
  for (int i = 0; i < 200 && !left.empty() && Running(left); ++i) usleep(10000);
  EXPECT_FALSE(!left.empty() && Running(left));

  static int asked = 0;
  asked = 0;
  LaunchOptions watched;
  watched.port_held = true;
  watched.watch = [](void*, uint64_t moved) {
    EXPECT_EQ(0u, moved) << "a program run while the door holds the port moves nothing";
    return ++asked >= 20;
  };
  EXPECT_EQ(kLaunchStopped, LaunchProgram("slow", "", watched));
  EXPECT_EQ(20, asked);
}

// A transfer program on a line it holds itself: the traffic count moves
// while it reads or writes and stands still while it does neither (a
// caller who stopped reading holds it in a write), so the idle limit can
// apply as on a relayed line.
TEST_F(LaunchTest, ATransferProgramsTrafficIsCounted) {
  Script(bin() + "busy", "while :; do echo x; done > /dev/null");
  Script(bin() + "still", "exec sleep 300");
  static uint64_t most = 0, settled = 0;
  static int asked = 0;
  auto run = [](const char* program) {
    most = settled = 0;
    asked = 0;
    LaunchOptions transfer;
    transfer.watch = [](void*, uint64_t moved) {
      most = moved > most ? moved : most;
      if (++asked == 200) settled = moved;  // past its start-up
      return asked >= 400 || most >= 4;     // about four seconds
    };
    EXPECT_EQ(kLaunchStopped, LaunchProgram(program, "", transfer));
  };
  run("busy");
  EXPECT_GE(most, 4u) << "a program that writes is moving";
  run("still");
  EXPECT_EQ(settled, most) << "a program that only waits is idle";
}

// A transfer program opens its line itself: its stdin is never the
// door's (the sysop's keyboard), unless the line is the door's stdio.
TEST_F(LaunchTest, ATransferProgramNeverReadsTheDoorsInput) {
  Script(bin() + "ask", "timeout 5 head -c 10 > '" + args_file() + "'; echo $? >> '" +
                            args_file() + "'");
  int pipe_fds[2];
  ASSERT_EQ(0, ::pipe(pipe_fds));
  int saved_stdin = ::dup(0);
  ::dup2(pipe_fds[0], 0);
  setenv("TOLVARN_PORT3", "/dev/null", 1);
  LaunchOptions transfer;
  transfer.port_number = 3;
  uint16_t result = LaunchProgram("ask", "", transfer);
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(0, result);
  EXPECT_EQ("0\n", Args()) << "the program waited on the door's input";
}

}  // namespace
