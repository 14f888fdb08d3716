// A caller who tries to hold the node, through the real program: a reply
// packet whose decompressor asks for a password, a line stopped with XOFF,
// a telnet caller who never reads, an upload that never comes, and
// negotiation sent without end during a transfer.  Each call ends within
// its limit (the door's clock is moved on, no test waits for minutes),
// nothing of the call is left running, and the node takes the next call.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/transfer_call.h"

namespace {

namespace fs = std::filesystem;
using namespace transfer_call;

// Processes (not zombies, not the door) whose working directory is below
// root.
std::vector<std::string> ProcessesIn(const std::string& root, int door = -1) {
  std::vector<std::string> found;
  const std::string canonical = fs::canonical(root).string();
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(door)) {
      continue;
    }
    std::error_code ec;
    const std::string cwd = fs::read_symlink(e.path() / "cwd", ec).string();
    if (ec || cwd.compare(0, canonical.size(), canonical) != 0) continue;
    const std::string stat = ReadHostFile(e.path().string() + "/stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    found.push_back(pid + " " + ReadHostFile(e.path().string() + "/comm"));
  }
  return found;
}

// The same, once processes being killed have had two seconds to go.
std::vector<std::string> ProcessesLeftIn(const std::string& root, int door = -1) {
  std::vector<std::string> left = ProcessesIn(root, door);
  for (int i = 0; i < 100 && !left.empty(); ++i) {
    usleep(20000);
    left = ProcessesIn(root, door);
  }
  return left;
}

// The resident memory of a process in KB (0 when it is gone).
long ResidentKb(int pid) {
  const std::string status = ReadHostFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

struct HeldNodeTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  std::string stage;

  void Install(const E2eOptions& options) {
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    PrependToPath(TransferScriptDir());
    WriteKnownCaller(install, options.caller, {1});
    WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
    stage = dir.path + "stage/";
    fs::create_directories(stage);
  }
  void Remote(const std::string& config_lines, bool telnet = false) {
    E2eOptions o = TransferOptions(true);
    o.telnet_line = telnet;
    o.config_lines = config_lines;
    Install(o);
  }
  std::string Log() { return ReadHostFile(install.log_file); }
  // The door ended with code 1 for the reason logged, and nothing of the
  // call runs on.
  void ExpectEnded(DoorRun& run, const std::string& logged) {
    EXPECT_EQ(1, run.WaitExit(20000)) << run.Screen(kConsole);
    EXPECT_TRUE(LogHasLine(Log(), "Error " + logged)) << Log();
    const std::vector<std::string> left = ProcessesLeftIn(dir.path);
    EXPECT_TRUE(left.empty()) << left.front();
  }
  // The next call on the node reaches its main menu and quits.
  void NextCallWorks() {
    DoorRun run;
    ASSERT_TRUE(run.Start(install));
    EXPECT_SCREEN(run, kConsole, "Select:");
    run.Type(install.remote ? kLine : kConsole, "Q\r");
    EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
  }
};

// unzip asks for the password of an encrypted entry on /dev/tty, which
// was once the sysop's console: the call hung there.  Now the program has
// no terminal and its stdin is empty; it fails at once.
TEST_F(HeldNodeTest, AnEncryptedPacketFailsAtOnce) {
  Install(TransferOptions(false));
  RepReply r;
  r.to = "MARY MAJOR";
  r.subject = "Locked";
  r.conference = 1;
  r.text = RepText({"Secret."});
  WriteRepFile(stage + "SAMPLE.MSG", RepFileBytes("SAMPLE", {r}));
  Child zip;
  ASSERT_TRUE(zip.Start({.argv = {"zip", "-j", "-q", "-P", "secret",
                                  SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP",
                                  stage + "SAMPLE.MSG"}}));
  ASSERT_TRUE(zip.Wait(20000));
  ASSERT_EQ(0, zip.code());

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "isn't compressed as declared");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  EXPECT_TRUE(ProcessesLeftIn(dir.path, run.Pid()).empty());
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
  EXPECT_EQ(1u, StoredFiles(dir.path, kGeneralDir).size());
}

// One Ctrl-S stopped the door's output for good: the door waited for the
// line with no end.  A stopped line now counts as idle.
TEST_F(HeldNodeTest, AnXoffOnAPtyEndsAtTheIdleLimit) {
  if (!DoorRun::FakeClockAvailable()) GTEST_SKIP() << "faketime is not installed";
  Remote("IDLETIME 1\n");
  DoorRun run;
  ASSERT_TRUE(run.UseFakeClock(dir.path));
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.TypeRaw("\x13");  // XOFF
  usleep(200000);
  run.Type(kLine, "?\r");
  EXPECT_FALSE(run.Ended(1500)) << "the door did not wait for the line";
  run.AdvanceClockMinutes(2);
  ExpectEnded(run, "  TIME - Inactivity");
  NextCallWorks();
}

// A telnet caller who sends keys and never reads: the door's output waits
// for a line that takes nothing.  The idle limit, SIGTERM and the sysop's
// Ctrl-X each end it, as at a key wait.
TEST_F(HeldNodeTest, ATelnetCallerWhoNeverReadsIsEnded) {
  if (!DoorRun::FakeClockAvailable()) GTEST_SKIP() << "faketime is not installed";
  Remote("IDLETIME 1\nTIMELIMIT 30\n", true);
  static const struct {
    const char* how;
    const char* logged;
  } kCases[] = {
      {"idle", "  TIME - Inactivity"},
      {"sigterm", "  Terminated"},
      {"ctrl-x", "Ctrl-C pressed."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.how);
    DoorRun run;
    ASSERT_TRUE(run.UseFakeClock(dir.path));
    ASSERT_TRUE(run.Start(install));
    EXPECT_SCREEN(run, kLine, "Select:");
    run.PauseLine(true);
    std::string keys;
    for (int i = 0; i < 1500; ++i) keys += TelnetPeer::Keys("?\r");
    run.TypeRaw(keys);  // in one piece: each small write costs the socket a buffer
    // The line is full once what waits unread stops growing.
    int unread = 0, before = -1;
    for (int i = 0; i < 50 && (unread != before || unread < 1024); ++i) {
      before = unread;
      usleep(300000);
      ioctl(run.LineFd(), FIONREAD, &unread);
    }
    ASSERT_EQ(before, unread) << "the door's output did not fill the line";
    EXPECT_FALSE(run.Ended(500));
    if (std::string(c.how) == "idle") run.AdvanceClockMinutes(2);
    if (std::string(c.how) == "sigterm") kill(run.Pid(), SIGTERM);
    if (std::string(c.how) == "ctrl-x") run.Type(kConsole, "\x18");
    ExpectEnded(run, c.logged);
  }
  NextCallWorks();
}

// An upload that never comes (or comes two bytes a second) kept the node
// for as long as the caller liked: the transfer's own limit ends it, with
// the receiver and everything it started.
TEST_F(HeldNodeTest, AnUploadThatNeverEndsStopsAtTheTransferLimit) {
  if (!DoorRun::FakeClockAvailable()) GTEST_SKIP() << "faketime is not installed";
  Remote("TRANSFERTIME 1\nIDLETIME 5\n");
  DoorRun run;
  ASSERT_TRUE(run.UseFakeClock(dir.path));
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "U\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your UpLoad now...");
  ASSERT_TRUE(run.Expect(kLine, "**\x18" "B01")) << Log();  // rz asks for the file
  EXPECT_FALSE(ProcessesIn(dir.path, run.Pid()).empty()) << "no receiver runs";
  run.AdvanceClockMinutes(2);
  EXPECT_SCREEN(run, kConsole, "Your upload took longer than this BBS allows (1 minute).");
  const std::vector<std::string> left = ProcessesLeftIn(dir.path, run.Pid());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_TRUE(LogHasLine(Log(), ".REP U/L stopped, longer than 1 minute (TRANSFERTIME)")) << Log();
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  ASSERT_TRUE(TypeAfterTransfer(run, "\r", "Select:")) << run.Screen(kConsole);
  EXPECT_EQ(0, QuitAfterTransfer(run)) << run.Screen(kConsole);
  NextCallWorks();
}

// A telnet caller who sends "IAC DO 99" without end during a transfer and
// reads nothing grew the door by what it sent.  Now nothing more is read
// while the answers cannot go out: the door's memory stays flat, and
// SIGTERM still ends the call and the transfer program with it.
TEST_F(HeldNodeTest, ANegotiationFloodDuringATransferLeavesTheMemoryFlat) {
  Remote("", true);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "U\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your UpLoad now...");
  EXPECT_SCREEN(run, kLine, "**\x18" "B01");
  run.PauseLine(true);
  const long before = ResidentKb(run.Pid());
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "\xff\xfd\x63";  // IAC DO 99
  const int fd = run.LineFd();
  const int flags = fcntl(fd, F_GETFL);
  ASSERT_EQ(0, fcntl(fd, F_SETFL, flags | O_NONBLOCK));
  std::size_t sent = 0;
  for (int round = 0; round < 300; ++round) {  // about three seconds
    ssize_t w = write(fd, flood.data(), flood.size());
    if (w > 0) sent += static_cast<std::size_t>(w);
    usleep(10000);
  }
  (void)fcntl(fd, F_SETFL, flags);
  const long after = ResidentKb(run.Pid());
  EXPECT_GT(sent, 100u * 1024) << "the flood did not reach the door";
  EXPECT_LT(after - before, 4096) << "the door grew from " << before << " to " << after << " KB";
  kill(run.Pid(), SIGTERM);
  ExpectEnded(run, "  Terminated");
  NextCallWorks();
}

// The import numbered past 65535, where the scan and the pointers never
// reach: every later reply of the area was lost to everyone.  A reply that
// would be numbered above goes to BAD with its own code; the area's
// messages, 65535 among them, are still delivered.
TEST_F(HeldNodeTest, AFullAreaKeepsTheReplyInBadAndStillDelivers) {
  Install(TransferOptions(false));
  WriteSampleMessage(dir.path, kGeneralDir, 65535, Message("Topmost", "The last number.\r"));
  fs::create_directories(SampleHostPath(dir.path, "C:\\OPUS\\BAD\\"));
  RepReply r;
  r.to = "MARY MAJOR";
  r.subject = "Too late";
  r.conference = 1;
  r.text = RepText({"No room."});
  WriteRepFile(stage + "SAMPLE.MSG", RepFileBytes("SAMPLE", {r}));
  Child zip;
  ASSERT_TRUE(zip.Start({.argv = {"zip", "-j", "-q", SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP",
                                  stage + "SAMPLE.MSG"}}));
  ASSERT_TRUE(zip.Wait(20000));

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, " *FUL*");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_TRUE(LogHasLine(Log(), "Msg #2 to area 1 orphaned, Area is full (no message number left below 65536)"))
      << Log();
  auto bad = StoredFiles(dir.path, "C:\\OPUS\\BAD\\");
  ASSERT_EQ(1u, bad.size());
  EXPECT_EQ("Too late", bad.begin()->second.subject);
  EXPECT_EQ(2u, StoredFiles(dir.path, kGeneralDir).size()) << "nothing posted above 65535";

  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "D\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Local Mode. Copying file SAMPLE.QWK");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
  auto files = Unzip(SampleHostPath(dir.path, "C:\\LOCALQWK\\") + "SAMPLE.QWK", dir.path + "unzipped/");
  ASSERT_TRUE(files.count("MESSAGES.DAT")) << run.Screen(kConsole);
  EXPECT_NE(std::string::npos, files["MESSAGES.DAT"].find("First"));
  EXPECT_NE(std::string::npos, files["MESSAGES.DAT"].find("Topmost"));
}

// An archive entry of the packet's own name (a file or a link) replaced
// the packet before it was kept: what the sysop found in BAD was the
// caller's choice, or empty, and the log said it was kept.
TEST_F(HeldNodeTest, TheKeptPacketIsWhatTheCallerSent) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    fs::remove_all(dir.path);
    fs::create_directories(dir.path);
    E2eOptions o = TransferOptions(false);
    o.config_lines = "MAXUNPACK 64\n";
    Install(o);
    fs::create_directories(SampleHostPath(dir.path, "C:\\OPUS\\BAD\\"));
    if (link) {
      fs::create_symlink("/dev/null", stage + "SAMPLE.REP");
    } else {
      WriteHostFile(stage + "SAMPLE.REP", "not what was sent");
    }
    WriteHostFile(stage + "BIG.DAT", std::string(1 << 20, '\0'));
    const std::string packet = SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP";
    Child zip;
    ASSERT_TRUE(zip.Start({.argv = {"zip", "-q", "-y", packet, "SAMPLE.REP", "BIG.DAT"}, .dir = stage}));
    ASSERT_TRUE(zip.Wait(20000));
    ASSERT_EQ(0, zip.code());
    const std::string sent = ReadHostFile(packet);

    DoorRun run;
    ASSERT_TRUE(run.Start(install));
    EXPECT_SCREEN(run, kConsole, "Select:");
    run.Type(kConsole, "U\r");
    EXPECT_SCREEN(run, kConsole, "Enter or Select:");
    run.Type(kConsole, "\r");
    EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
    run.Type(kConsole, "\r");
    EXPECT_SCREEN(run, kConsole, "Select:");
    run.Type(kConsole, "Q\r");
    EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
    EXPECT_TRUE(LogHasLine(Log(), ".REP expands to more than 64K (MAXUNPACK), not posted")) << Log();
    const std::string kept = SampleHostPath(dir.path, "C:\\OPUS\\BAD\\") + "TOLV0001.REP";
    EXPECT_TRUE(LogHasLine(Log(), ".REP kept as C:\\OPUS\\BAD\\TOLV0001.REP")) << Log();
    EXPECT_EQ(sent, ReadHostFile(kept));
  }
}

// Copies into the QWK file area, which every caller reaches and which the
// door never empties: MAXAREACOPIES per call, then the caller is told and
// nothing more is copied.
TEST_F(HeldNodeTest, ACallMakesAtMostMaxAreaCopies) {
  Remote("QWKAREA C:\\QWKAREA\nMAXUPLOADS 1\nMAXAREACOPIES 1\n");
  const std::string area = SampleHostPath(dir.path, "C:\\QWKAREA\\");
  fs::create_directories(area);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  for (int round = 0; round < 2; ++round) {
    EXPECT_SCREEN(run, kLine, "Select:");
    run.Type(kLine, "D\r");
    EXPECT_SCREEN(run, kLine, "Enter or Select:");
    run.Type(kLine, "\r");
    EXPECT_SCREEN(run, kLine, "**\x18" "B00");
    run.Type(kLine, std::string(8, '\x18'));
    EXPECT_SCREEN(run, kConsole, "Copy to Area");
    EXPECT_SCREEN(run, kConsole, "Enter or Select:");
    const char* answer = round == 0 ? "Your .QWK packet is available at File Area"
                                    : "This BBS makes at most 1 copies into the file area in one call";
    ASSERT_TRUE(TypeAfterTransfer(run, "C\r", answer)) << run.Screen(kConsole);
  }
  EXPECT_EQ(1, std::distance(fs::directory_iterator(area), fs::directory_iterator()));
  EXPECT_TRUE(LogHasLine(Log(), ".QWK not copied to QWK Area 0, 1 copies made in this call (MAXAREACOPIES)"))
      << Log();

  EXPECT_EQ(0, QuitAfterTransfer(run)) << run.Screen(kConsole);
}

// Reply packets: MAXUPLOADS per call, then the caller is told.
TEST_F(HeldNodeTest, ACallTakesAtMostMaxUploadsPackets) {
  E2eOptions o = TransferOptions(false);
  o.config_lines = "MAXUPLOADS 1\n";
  Install(o);
  RepReply r;
  r.to = "MARY MAJOR";
  r.subject = "Once";
  r.conference = 1;
  r.text = RepText({"Once."});
  WriteRepFile(stage + "SAMPLE.MSG", RepFileBytes("SAMPLE", {r}));
  Child zip;
  ASSERT_TRUE(zip.Start({.argv = {"zip", "-j", "-q", SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP",
                                  stage + "SAMPLE.MSG"}}));
  ASSERT_TRUE(zip.Wait(20000));
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "This BBS takes at most 1 reply packets in one call.");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
  EXPECT_TRUE(LogHasLine(Log(), ".REP not taken, 1 packets taken in this call (MAXUPLOADS)")) << Log();
  EXPECT_EQ(2u, StoredFiles(dir.path, kGeneralDir).size());
}

// A packet past MAXREPSIZE stopped only the receiving script: rz read on
// the caller's line and wrote on into the work directory.  The whole
// process group ends now, nothing of it is left, and the work directory
// is emptied.
TEST_F(HeldNodeTest, AnUploadPastMaxRepSizeEndsTheWholeReceiver) {
  Remote("MAXREPSIZE 32\n");
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 300 * 1024; ++i) noise.push_back(static_cast<char>(random()));
  WriteHostFile(stage + "SAMPLE.REP", noise);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "U\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your UpLoad now...");
  run.PauseLine(true);
  Child sz;
  ASSERT_TRUE(sz.Start({.argv = {"sz", "-b", "SAMPLE.REP"}, .dir = stage, .line_fd = run.LineFd(),
                        .relayed = true, .stderr_path = stage + "sz.err"}));
  bool told = false;
  for (int waited = 0; waited < 60000 && !told; waited += 100) {
    told = run.Expect(kConsole, "is larger than this BBS takes (32K)", 100);
  }
  EXPECT_TRUE(told) << run.Screen(kConsole);
  sz.Kill();  // the caller's side: only the door's may be gone by itself
  const std::vector<std::string> left = ProcessesLeftIn(dir.path, run.Pid());
  EXPECT_TRUE(left.empty()) << left.front();
  run.PauseLine(false);
  EXPECT_TRUE(LogHasLine(Log(), ".REP U/L stopped, larger than 32K (MAXREPSIZE)")) << Log();
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  ASSERT_TRUE(TypeAfterTransfer(run, "\r", "Select:")) << run.Screen(kConsole);
  EXPECT_EQ(0, QuitAfterTransfer(run)) << run.Screen(kConsole);
  EXPECT_EQ(std::string::npos, Log().find("not emptied")) << Log();
  std::vector<std::string> in_work;
  for (const auto& e : fs::directory_iterator(dir.path + "WORK")) in_work.push_back(e.path().filename());
  EXPECT_EQ(std::vector<std::string>{"TOLVARN$.SWP"}, in_work);
}

// A caller whose receiver stops reading in the middle of a download holds
// the door's sz in a write on its own line, where the door sees no byte:
// what the program reads and writes stands for it, and the idle limit
// ends the call with sz and all it started.
TEST_F(HeldNodeTest, ADownloadTheCallerStopsReadingEndsAtTheIdleLimit) {
  if (!DoorRun::FakeClockAvailable()) GTEST_SKIP() << "faketime is not installed";
  Remote("IDLETIME 1\nMAXMSGS 500\n");
  std::mt19937 random(11);
  for (int n = 2; n < 60; ++n) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text.push_back(static_cast<char>('a' + random() % 26));
    WriteSampleMessage(dir.path, kGeneralDir, n, Message("Big " + std::to_string(n), text + "\r"));
  }
  DoorRun run;
  ASSERT_TRUE(run.UseFakeClock(dir.path));
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "D\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  static const std::string kHeader = "**\x18" "B00";
  ASSERT_TRUE(run.Expect(kLine, kHeader, 30000)) << run.Screen(kConsole);
  const std::string& raw = run.Raw(kLine);
  fs::create_directories(stage + "in");
  run.PauseLine(true);
  Child rz;
  ASSERT_TRUE(rz.Start({.argv = {"rz", "-b"}, .dir = stage + "in", .line_fd = run.LineFd(),
                        .relayed = true, .relay_first = raw.substr(raw.rfind(kHeader)),
                        .stderr_path = stage + "rz.err"}));
  // Once bytes arrive, the caller's receiver stops reading for good.
  for (int i = 0; i < 100; ++i) {
    std::error_code ec;
    if (fs::exists(stage + "in/SAMPLE.QWK") && fs::file_size(stage + "in/SAMPLE.QWK", ec) > 0) break;
    usleep(50000);
  }
  kill(rz.pid(), SIGSTOP);
  EXPECT_FALSE(run.Ended(3000)) << "the transfer ended by itself";
  run.AdvanceClockMinutes(2);
  EXPECT_EQ(1, run.WaitExit(20000)) << run.Screen(kConsole);
  kill(rz.pid(), SIGKILL);
  kill(rz.pid(), SIGCONT);
  rz.Wait(5000);
  EXPECT_TRUE(LogHasLine(Log(), "Error   TIME - Inactivity")) << Log();
  const std::vector<std::string> left = ProcessesLeftIn(dir.path);
  EXPECT_TRUE(left.empty()) << left.front();
}

// The caller hangs up while the receiver runs on a pty: the line's device
// node is gone, which is a lost carrier (or the receiver sees it first and
// the line cannot be taken back); the call ends at once, with the
// receiver.
TEST_F(HeldNodeTest, AHangUpDuringATransferEndsTheCallAtOnce) {
  Remote("");
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "U\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  ASSERT_TRUE(run.Expect(kLine, "**\x18" "B01")) << Log();
  run.HangUp();
  EXPECT_EQ(1, run.WaitExit(20000)) << run.Screen(kConsole);
  const std::vector<std::string> left = ProcessesLeftIn(dir.path);
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
