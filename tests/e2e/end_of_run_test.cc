// Nothing of a caller outlives the call: however the real program's run
// ends (a fatal error, the carrier lost in each phase, SIGTERM once or
// twice, SIGHUP), the work directory holds no packet file afterwards:
// only the swap subdirectory with the door's marker.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <string>
#include <vector>

#include "tests/e2e/transfer_call.h"

namespace {

namespace fs = std::filesystem;
using namespace transfer_call;

enum class Phase { kScan, kDownloadMenu, kTransfer, kImport, kCompress };
enum class Ending { kHangUp, kTerm, kTermTwice, kHup, kFatal };

struct EndOfRunTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options;

  void Install(bool remote) {
    options = TransferOptions(remote);
    // A compressor that writes no packet: the download ends in "DOW #13".
    options.config_lines += "PACKER TEXT Broken\nPACKER COMPRESS true\nPACKER UNCOMPRESS true\n";
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    PrependToPath(TransferScriptDir());
    WriteKnownCaller(install, options.caller, {1, 3});
    // Enough mail that the scan takes a while, above 1 MB of packet.
    std::string text;
    for (int i = 0; i < 40; ++i) text += std::string(72, static_cast<char>('a' + i % 26)) + "\r";
    for (uint32_t n = 1; n <= 400; ++n) {
      WriteSampleMessage(dir.path, kGeneralDir, n, Message("Mail " + std::to_string(n), text));
    }
  }
  void ChooseCompressor(uint8_t number) {
    std::string record = ReadHostFile(install.door_dir + "TOLVARN.DAT");
    record[kDoorCompressor] = static_cast<char>(number);
    WriteHostFile(install.door_dir + "TOLVARN.DAT", record);
  }
  // What is left in the work directory but the swap subdirectory and the
  // marker in it.
  std::vector<std::string> Left() {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir.path + "WORK")) {
      std::string name = fs::relative(e.path(), dir.path + "WORK").string();
      if (name != "TOLVARN$.SWP" && name != "TOLVARN$.SWP/TOLVARN$.OWN") left.push_back(name);
    }
    return left;
  }
};

// Gets the run to the phase; false when it did not get there.
bool Reach(DoorRun& run, E2eSide side, Phase phase) {
  if (!run.Expect(side, "Select:")) return false;
  if (phase == Phase::kImport) {
    run.Type(side, "U\r");
    if (!run.Expect(side, "Enter or Select:")) return false;
    run.Type(side, "\r");
    return run.Expect(side, "Tolvarn is parsing your packet");
  }
  run.Type(side, "D\r");
  if (phase == Phase::kScan) return run.Expect(side, "Tolvarn is now scanning message areas");
  if (phase == Phase::kCompress) return run.Expect(side, "Compressing Packet");
  if (!run.Expect(side, "Enter or Select:", 30000)) return false;
  if (phase == Phase::kDownloadMenu) return true;
  run.Type(side, "\r");
  return run.Expect(side, "Start your download now ...");
}

TEST_F(EndOfRunTest, NoPacketFileOutlivesAnyEnd) {
  static const struct {
    const char* why;
    bool remote;
    Phase phase;
    Ending ending;
    std::set<int> codes;  // exit codes the end may give
    const char* logged;   // in the log, when not null
  } kCases[] = {
      {"a fatal error after the scan", false, Phase::kCompress, Ending::kFatal, {1}, "Error DOW #13/2"},
      {"carrier lost during the scan", true, Phase::kScan, Ending::kHangUp, {1, 99}, nullptr},
      {"carrier lost at the download menu", true, Phase::kDownloadMenu, Ending::kHangUp, {1},
       "Error   Carrier Lost"},
      {"carrier lost during the transfer", true, Phase::kTransfer, Ending::kHangUp, {1, 99}, nullptr},
      {"SIGTERM at the download menu", true, Phase::kDownloadMenu, Ending::kTerm, {1},
       "Error   Terminated"},
      {"SIGHUP at the download menu", true, Phase::kDownloadMenu, Ending::kHup, {1},
       "Error   Carrier Lost"},
      {"SIGTERM twice while the transfer program runs", true, Phase::kTransfer, Ending::kTermTwice,
       {1}, nullptr},
      {"SIGTERM during an import", false, Phase::kImport, Ending::kTerm, {1}, "Error   Terminated"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(dir.path);
    fs::create_directories(dir.path);
    ASSERT_NO_FATAL_FAILURE(Install(c.remote));
    if (c.ending == Ending::kFatal) ChooseCompressor(3);
    if (c.phase == Phase::kImport) {
      std::vector<RepReply> replies(600);
      for (RepReply& r : replies) {
        r.to = "MARY MAJOR";
        r.subject = "Reply";
        r.conference = 1;
        r.text = RepText({"Posted."});
      }
      MakeRep(SampleHostPath(dir.path, "C:\\LOCALREP\\"), replies);
    }
    const E2eSide side = c.remote ? kLine : kConsole;
    DoorRun run;
    ASSERT_TRUE(run.Start(install));
    ASSERT_TRUE(Reach(run, side, c.phase)) << run.Screen(kConsole);
    switch (c.ending) {
      case Ending::kHangUp: run.HangUp(); break;
      case Ending::kTerm: run.Signal(SIGTERM); break;
      case Ending::kTermTwice:
        run.Signal(SIGTERM);
        run.Expect(kConsole, std::string("\0", 1), 200);  // the door waits for its program
        run.Signal(SIGTERM);
        break;
      case Ending::kHup: run.Signal(SIGHUP); break;
      case Ending::kFatal: break;
    }
    int code = run.WaitExit(30000);
    EXPECT_TRUE(c.codes.count(code)) << code << "\n" << run.Screen(kConsole);
    EXPECT_EQ(std::vector<std::string>{}, Left());
    const std::string log = ReadHostFile(install.log_file);
    if (c.logged != nullptr) {
      EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    }
    EXPECT_FALSE(LogHasLine(log, "End (0)")) << log;
  }
}

}  // namespace
