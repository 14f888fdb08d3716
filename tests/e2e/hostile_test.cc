// A hostile caller and a mistaken TEMPDIR, through the real program: reply
// packets whose names are DOS paths and options, links, program names, a
// zip bomb and a flood of empty replies, files smuggled into a ZMODEM
// batch, and work directories that are the BBS's own.  Each case shows
// that nothing outside the work directory changed, that no program ran
// that the sysop did not configure, and that the next call on the node
// downloads its mail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/transfer_call.h"

namespace {

namespace fs = std::filesystem;
using namespace transfer_call;

constexpr const char* kBadDir = "C:\\OPUS\\BAD\\";

// What is under a directory: files by content, links by target.
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const std::string& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().string().substr(root.size());
    std::string top = rel.substr(0, rel.find('/'));
    if (top == "WORK" || top == "stage" || top == "unzipped") {
      it.disable_recursion_pending();
      continue;
    }
    auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      tree[rel] = ReadHostFile(it->path().string());
    } else if (fs::is_directory(status)) {
      tree[rel + "/"] = "dir";
    } else {
      tree[rel] = "other";
    }
  }
  return tree;
}

bool EndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The call's own bookkeeping, which a call changes by design.
bool BookkeepingFile(const std::string& rel) {
  return rel == "TOLVARN.LOG" || rel == "OPUS/LOCALUSR.DAT" || rel == "OPUS/LASTUS01.DAT" ||
         rel == "DOOR/TOLVARN.DAT" || rel == "DOOR/TOLVARN.RPH" || rel == "OPUS/ECHOTOSS.LOG" ||
         EndsWith(rel, "/LREAD.DAT") ||
         EndsWith(rel, "/LASTREAD");
}

// Places where a call adds files: posted and orphaned messages, the kept
// packet, the local packet copy.
bool MayBeNew(const std::string& rel) {
  return BookkeepingFile(rel) || rel.compare(0, 9, "OPUS/MSG/") == 0 ||
         rel.compare(0, 9, "OPUS/BAD/") == 0 || rel.compare(0, 9, "LOCALQWK/") == 0;
}

void ExpectNothingOutsideChanged(const Tree& before, const Tree& after) {
  for (const auto& [rel, what] : before) {
    auto it = after.find(rel);
    if (it == after.end()) {
      ADD_FAILURE() << rel << " vanished";
    } else if (it->second != what && !BookkeepingFile(rel)) {
      ADD_FAILURE() << rel << " changed";
    }
  }
  for (const auto& [rel, what] : after) {
    if (!before.count(rel) && !MayBeNew(rel)) ADD_FAILURE() << rel << " appeared";
  }
}

struct HostileTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options;
  std::string stage;  // where the caller's packet is put together

  void Install(bool remote, const std::string& config_lines = "") {
    options = TransferOptions(remote);
    options.config_lines = config_lines;
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    PrependToPath(TransferScriptDir());
    WriteKnownCaller(install, options.caller, {1, 3});
    WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
    WriteSampleMessage(dir.path, kNewsDir, 2, Message("News", "Extra!\r"));
    fs::create_directories(SampleHostPath(dir.path, kBadDir));
    stage = dir.path + "stage/";
    fs::create_directories(stage);
  }
  std::string Log() { return ReadHostFile(install.log_file); }
  std::string Touched() { return dir.path + "PWNED"; }

  // SAMPLE.REP in dir: SAMPLE.MSG and the stage's other entries, stored as
  // they are (links as links, names as written).
  void ZipStage(const std::string& out, const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"zip", "-q", "-y", "-r", out};
    for (const std::string& n : names) argv.push_back(n[0] == '-' ? "./" + n : n);
    Child zip;
    ASSERT_TRUE(zip.Start({.argv = argv, .dir = stage}));
    ASSERT_TRUE(zip.Wait(60000));
    ASSERT_EQ(0, zip.code());
  }
  void StageReplies(const std::vector<RepReply>& replies) {
    WriteRepFile(stage + "SAMPLE.MSG", RepFileBytes("SAMPLE", replies));
  }

  // A local call: U (the packet from LOCALREP), then the caller's
  // download, then Q.  The screen of the call is returned.
  std::string UploadThenDownload() {
    DoorRun run;
    EXPECT_TRUE(run.Start(install));
    EXPECT_TRUE(run.Expect(kConsole, "Select:")) << run.Screen(kConsole);
    run.Type(kConsole, "U\r");
    EXPECT_TRUE(run.Expect(kConsole, "Enter or Select:")) << run.Screen(kConsole);
    run.Type(kConsole, "\r");
    EXPECT_TRUE(run.Expect(kConsole, "Press Enter to Continue")) << run.Screen(kConsole);
    run.Type(kConsole, "\r");
    Download(run);
    return run.Screen(kConsole);
  }
  void Download(DoorRun& run) {
    EXPECT_TRUE(run.Expect(kConsole, "Select:")) << run.Screen(kConsole);
    run.Type(kConsole, "D\r");
    EXPECT_TRUE(run.Expect(kConsole, "Enter or Select:")) << run.Screen(kConsole);
    run.Type(kConsole, "\r");
    EXPECT_TRUE(run.Expect(kConsole, "Local Mode. Copying file SAMPLE.QWK")) << run.Screen(kConsole);
    EXPECT_TRUE(run.Expect(kConsole, "Select:")) << run.Screen(kConsole);
    run.Type(kConsole, "Q\r");
    EXPECT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole);
  }
  // The next call on the node: a download of the caller's mail.
  void NextCallDownloads() {
    std::string packet = SampleHostPath(dir.path, "C:\\LOCALQWK\\") + "SAMPLE.QWK";
    fs::remove(packet);
    WriteSampleMessage(dir.path, kGeneralDir, 90, Message("Later", "Later.\r"));
    DoorRun run;
    ASSERT_TRUE(run.Start(install));
    Download(run);
    auto files = Unzip(packet, dir.path + "unzipped/");
    ASSERT_TRUE(files.count("MESSAGES.DAT")) << run.Screen(kConsole);
    EXPECT_NE(std::string::npos, files["MESSAGES.DAT"].find("Later")) << "the new message is missing";
    EXPECT_TRUE(files.count("CONTROL.DAT"));
    for (const auto& [name, data] : files) {
      EXPECT_TRUE(name.find('\\') == std::string::npos && name[0] != '-') << name;
    }
  }
  // Only the swap subdirectory (with the door's marker) is left.
  void ExpectWorkDirEmpty() {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path + "WORK")) {
      left.push_back(e.path().filename());
    }
    EXPECT_EQ(std::vector<std::string>{"TOLVARN$.SWP"}, left);
  }
  std::map<int32_t, StoredFile> Bad() { return StoredFiles(dir.path, kBadDir); }
  std::vector<std::string> KeptPackets() {
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(SampleHostPath(dir.path, kBadDir))) {
      if (EndsWith(e.path().filename(), ".REP")) kept.push_back(e.path().filename());
    }
    return kept;
  }
};

// Text that does not compress: a packet of it is as large as its replies.
std::string RandomText(int seed) {
  std::mt19937 random(static_cast<unsigned>(seed));
  std::string text;
  for (int i = 0; i < 2500; ++i) text.push_back(static_cast<char>('a' + random() % 26));
  return text;
}

RepReply General(const std::string& subject) {
  RepReply r;
  r.to = "MARY MAJOR";
  r.subject = subject;
  r.conference = 1;
  r.text = RepText({"Posted."});
  return r;
}

// Names that the DOS mapping would take for paths out of the work
// directory, names a compressor would take for options, program names
// that once locked the node, and links to files outside and to devices.
TEST_F(HostileTest, APacketOfPathsLinksAndOptionsReachesNothingOutside) {
  Install(false);
  StageReplies({General("Still posted")});
  std::vector<std::string> names = {"SAMPLE.MSG"};
  for (const char* n : {"..\\DOOR\\TOLVARN.CFG", "..\\DOOR\\TOLVARN.DAT", "C:\\OPUS\\SYSFILE.DAT",
                        "..\\OPUS\\MSG\\LOCAL\\1.MSG", "\\OPUS\\OPUS.PRM", "KEEP\\X.EXE", "X.EXE",
                        "zip.bat", "-Tn\\"}) {
    WriteHostFile(stage + n, "junk");
    names.push_back(n);
  }
  const std::string shell = "-TTsh -c \"touch " + Touched() + "\" #\\";
  WriteHostFile(stage + shell, "junk");
  names.push_back(shell);
  fs::create_symlink("/dev/null", stage + "MESSAGES.DAT");
  fs::create_symlink(dir.path + "outside/x", stage + "CONTROL.DAT");
  fs::create_symlink(install.door_dir + "TOLVARN.DAT", stage + "DOOR.ID");
  fs::create_directories(stage + "TOLVARN$.SWP");
  fs::create_symlink(dir.path + "outside/ptr", stage + "TOLVARN$.SWP/TOLVARN$.PTR");
  WriteHostFile(stage + "DEEP/ER/1.MSG", "junk");
  for (const char* n : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID", "TOLVARN$.SWP", "DEEP"}) {
    names.push_back(n);
  }
  ASSERT_NO_FATAL_FAILURE(ZipStage(SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP", names));
  fs::remove_all(stage);
  const Tree before = Snapshot(dir.path);

  std::string screen = UploadThenDownload();
  ExpectNothingOutsideChanged(before, Snapshot(dir.path));
  EXPECT_FALSE(fs::exists(Touched())) << "a caller's name ran a shell";
  EXPECT_FALSE(fs::exists(dir.path + "outside")) << "a link was followed";
  auto general = StoredFiles(dir.path, kGeneralDir);
  ASSERT_TRUE(general.count(2)) << screen;
  EXPECT_EQ("Still posted", general[2].subject);
  ExpectWorkDirEmpty();
  NextCallDownloads();
}

// A packet of program names and no message file ends the call ("UPP #1"),
// and the end of the call takes the caller's files with it: nothing is
// left to lock the node.
TEST_F(HostileTest, ProgramNamesWithoutAMessageFileLeaveNothingBehind) {
  Install(false);
  std::vector<std::string> names;
  for (const char* n : {"X.EXE", "KEEP\\X.EXE", "RUN.BAT", "sample.msg.exe"}) {
    WriteHostFile(stage + n, "junk");
    names.push_back(n);
  }
  fs::create_directories(stage + "SAMPLE.MSG");  // a directory of that name
  WriteHostFile(stage + "SAMPLE.MSG/X.EXE", "junk");
  names.push_back("SAMPLE.MSG");
  ASSERT_NO_FATAL_FAILURE(ZipStage(SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP", names));
  fs::remove_all(stage);
  const Tree before = Snapshot(dir.path);

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "U\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_EQ(1, run.WaitExit()) << run.Screen(kConsole);
  EXPECT_NE(std::string::npos, Log().find("UPP #1")) << Log();
  ExpectNothingOutsideChanged(before, Snapshot(dir.path));
  ExpectWorkDirEmpty();
  NextCallDownloads();
}

// lrzsz's rz -R takes a name holding backslashes; the receiving script
// keeps only the packet it was asked for.
TEST_F(HostileTest, AZmodemBatchBringsOnlyThePacket) {
  Install(true);
  StageReplies({General("By ZMODEM")});
  ASSERT_NO_FATAL_FAILURE(ZipStage(stage + "SAMPLE.REP", {"SAMPLE.MSG"}));
  const std::string smuggled = "\\...\\DOOR\\TOLVARN.DAT";
  WriteHostFile(stage + smuggled, "junk");
  WriteHostFile(stage + "X.EXE", "junk");
  const Tree before = Snapshot(dir.path);

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "U\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your UpLoad now...");
  int sz = RunOnLine(run, {"sz", "-b", smuggled, "X.EXE", "SAMPLE.REP"}, stage, stage + "sz.err");
  EXPECT_EQ(0, sz) << ReadHostFile(stage + "sz.err");
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  ASSERT_TRUE(TypeAfterTransfer(run, "\r", "Select:")) << run.Screen(kConsole);
  run.Type(kLine, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  ExpectNothingOutsideChanged(before, Snapshot(dir.path));
  auto general = StoredFiles(dir.path, kGeneralDir);
  ASSERT_TRUE(general.count(2)) << run.Screen(kConsole);
  EXPECT_EQ("By ZMODEM", general[2].subject);
  ExpectWorkDirEmpty();
}

// A TEMPDIR that is the BBS's or the door's own directory, a message
// area, lies inside one, or holds files the door did not put there: the
// run ends with "UTI #4" before anything is changed.
TEST_F(HostileTest, AWrongTempdirIsRefusedAndNothingIsDeleted) {
  static const struct {
    const char* tempdir;
    const char* logged;
  } kCases[] = {
      {"C:\\OPUS", "TEMPDIR C:\\OPUS is the BBS's system directory C:\\OPUS\\"},
      {"C:\\DOOR", "TEMPDIR C:\\DOOR is the program directory "},
      {"C:\\opus\\msg\\local",
       "TEMPDIR C:\\opus\\msg\\local is message area 1 directory C:\\OPUS\\MSG\\LOCAL\\"},
      {"C:\\OPUS\\MSG", "TEMPDIR C:\\OPUS\\MSG holds message area 1 directory C:\\OPUS\\MSG\\LOCAL\\"},
      {"C:\\", "TEMPDIR C: is the log file's directory C:\\"},
      {"C:\\JUNK", "TEMPDIR C:\\JUNK holds files that are not the door's"},
  };
  Install(false);
  WriteHostFile(dir.path + "JUNK/NOTES.TXT", "the sysop's");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tempdir);
    WriteHostFile(install.config, BaseE2eConfig(false) + "TEMPDIR " + c.tempdir + "\n");
    fs::remove(install.log_file);
    const Tree before = Snapshot(dir.path);
    DoorRun run;
    ASSERT_TRUE(run.Start(install));
    EXPECT_EQ(1, run.WaitExit()) << run.Screen(kConsole);
    EXPECT_NE(std::string::npos, run.Screen(kConsole).find("UTI #4")) << run.Screen(kConsole);
    // The console's plain words are the log's reason.
    EXPECT_NE(std::string::npos, run.Screen(kConsole).find(c.logged)) << run.Screen(kConsole);
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    Tree after = Snapshot(dir.path);
    after.erase("TOLVARN.LOG");
    Tree expected = before;
    expected.erase("TOLVARN.LOG");
    EXPECT_EQ(expected, after);
  }
}

// A 2 MB packet may expand to gigabytes; the limit set low here shows the
// mechanism without writing them.  The decompressor is stopped, the
// caller told, the packet kept, nothing posted, and the node works on.
TEST_F(HostileTest, AZipBombIsStoppedAndKept) {
  Install(false, "MAXUNPACK 1024\n");
  StageReplies({General("Bomb")});
  {
    std::string zeros(1 << 20, '\0');
    std::string big;
    for (int i = 0; i < 32; ++i) big += zeros;
    WriteHostFile(stage + "BIG.DAT", big);
  }
  ASSERT_NO_FATAL_FAILURE(
      ZipStage(SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP", {"BIG.DAT", "SAMPLE.MSG"}));
  fs::remove_all(stage);
  const Tree before = Snapshot(dir.path);

  std::string screen = UploadThenDownload();
  EXPECT_NE(std::string::npos, screen.find("expands to more than")) << screen;
  EXPECT_TRUE(LogHasLine(Log(), ".REP expands to more than 1024K (MAXUNPACK), not posted")) << Log();
  EXPECT_EQ(1u, KeptPackets().size());
  EXPECT_EQ(1u, StoredFiles(dir.path, kGeneralDir).size()) << "a reply of the bomb was posted";
  ExpectNothingOutsideChanged(before, Snapshot(dir.path));
  ExpectWorkDirEmpty();
  NextCallDownloads();
}

// A packet above MAXREPSIZE is not even expanded.
TEST_F(HostileTest, AnOversizePacketIsKeptUnposted) {
  Install(false, "MAXREPSIZE 32\n");
  std::vector<RepReply> replies;
  for (int i = 0; i < 40; ++i) {
    RepReply r = General("Big " + std::to_string(i));
    r.text = RepText({RandomText(i)});
    replies.push_back(r);
  }
  StageReplies(replies);
  ASSERT_NO_FATAL_FAILURE(
      ZipStage(SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP", {"SAMPLE.MSG"}));
  ASSERT_GT(fs::file_size(SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP"), 32u * 1024);
  fs::remove_all(stage);

  std::string screen = UploadThenDownload();
  EXPECT_NE(std::string::npos, screen.find("is larger than this BBS takes (32K)")) << screen;
  EXPECT_NE(std::string::npos, Log().find("K is larger than 32K (MAXREPSIZE), not posted")) << Log();
  EXPECT_EQ(1u, KeptPackets().size());
  EXPECT_EQ(1u, StoredFiles(dir.path, kGeneralDir).size()) << "a reply of the packet was posted";
  ExpectWorkDirEmpty();

  // A bad-message directory that cannot be made gives way to the door's.
  WriteHostFile(install.config, BaseE2eConfig(false) + "MAXREPSIZE 32\nBADPATH C:\\NO\\SUCH\\BAD\n");
  UploadThenDownload();
  EXPECT_TRUE(fs::exists(install.door_dir + "BAD/TOLV0001.REP")) << Log();
}

// 2.5 KB of zip: the first block and 20,000 blocks of zeros, each a reply
// from nobody to nowhere.  The orphans stop at the limit, one log line
// says why, and the packet is kept.
TEST_F(HostileTest, AFloodOfEmptyRepliesStopsAtTheLimit) {
  Install(false);
  WriteRepFile(stage + "SAMPLE.MSG", RepFirstBlock("SAMPLE") + std::string(20000 * 128, '\0'));
  ASSERT_NO_FATAL_FAILURE(
      ZipStage(SampleHostPath(dir.path, "C:\\LOCALREP\\") + "SAMPLE.REP", {"SAMPLE.MSG"}));
  fs::remove_all(stage);

  std::string screen = UploadThenDownload();
  auto bad = Bad();
  EXPECT_EQ(200u, bad.size());
  EXPECT_EQ(1u, KeptPackets().size());
  const std::string log = Log();
  std::size_t orphan_lines = 0;
  for (std::size_t at = log.find(" orphaned, "); at != std::string::npos;
       at = log.find(" orphaned, ", at + 1)) {
    ++orphan_lines;
  }
  EXPECT_EQ(200u, orphan_lines);
  EXPECT_TRUE(LogHasLine(log, ".REP stopped after 200 orphaned replies (MAXORPHANS), the rest not posted"))
      << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_NE(std::string::npos, screen.find("the rest was not posted")) << screen;
  ExpectWorkDirEmpty();
  NextCallDownloads();
}

}  // namespace
