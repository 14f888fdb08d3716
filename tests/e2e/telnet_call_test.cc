// Calls on a line that speaks telnet (TOLVARN_PORT0=telnet:N), against a
// caller-side telnet client with real lrzsz behind it: menus driven with
// Enter as CR NUL and stray telnet commands between the keys, a download
// of a packet above 1 MB full of 255 bytes that must arrive byte for byte,
// an upload that is posted, and a hang-up.  Each runs with the client
// agreeing to binary mode and refusing it (then CR NUL coding applies to
// the transfer's data too).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/e2e/transfer_call.h"

namespace {

using namespace transfer_call;

struct TelnetCallTest : ::testing::TestWithParam<bool> {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options;

  void Install() {
    options = TransferOptions(true);
    options.telnet_line = true;
    options.telnet_binary = GetParam();
    options.config_lines = "KEEPTEMP\n";  // the packet stays to compare with
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    PrependToPath(TransferScriptDir());
    WriteKnownCaller(install, options.caller, {1});
  }
  std::string CallerDir() {
    std::string d = dir.path + "caller/";
    std::filesystem::create_directories(d);
    return d;
  }
  // Keys with telnet commands of a real client in front: a window size
  // subnegotiation, a NOP and an offer the door refuses.
  void TypeWithCommands(DoorRun& run, std::string_view keys) {
    run.TypeRaw(std::string("\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 9) + "\xff\xf1" + "\xff\xfb\x18");
    run.Type(kLine, keys);
  }
};

TEST_P(TelnetCallTest, DownloadArrivesByteForByte) {
  Install();
  // Texts of random bytes do not compress: the packet is above 1 MB and
  // full of 255s, CRs and NULs.
  std::mt19937 random(7);
  for (int n = 1; n <= 60; ++n) {
    std::string text;
    for (int line = 0; line < 40; ++line) {
      std::string bytes = RandomBytes(&random, 600);
      std::replace(bytes.begin(), bytes.end(), '\x01', '\xff');  // no control lines
      text += bytes + "\r";
    }
    WriteSampleMessage(dir.path, kGeneralDir, n, Message("Noise " + std::to_string(n), text));
  }
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Tolvarn Main Menu:");
  EXPECT_SCREEN(run, kLine, "Select:");
  TypeWithCommands(run, "D\r");
  EXPECT_SCREEN(run, kLine, "Ready to Download!");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your download now ...");
  const std::string caller = CallerDir();
  int rz = RunOnLine(run, {"rz", "-b"}, caller, dir.path + "rz.err");
  ASSERT_EQ(0, rz) << ReadHostFile(dir.path + "rz.err") << run.Screen(kConsole);
  EXPECT_SCREEN(run, kConsole, "SAMPLE.QWK packet successfully transferred");
  EXPECT_SCREEN(run, kConsole, "Select:");
  EXPECT_EQ(0, QuitAfterTransfer(run)) << run.Screen(kConsole);

  const std::string sent = ReadHostFile(SampleHostPath(dir.path, "C:\\WORK\\") + "SAMPLE.QWK");
  const std::string got = ReadHostFile(caller + "SAMPLE.QWK");
  ASSERT_GT(sent.size(), 1u << 20);
  EXPECT_GT(std::count(sent.begin(), sent.end(), '\xff'), 1000);
  EXPECT_TRUE(sent == got) << "sent " << sent.size() << " bytes, received " << got.size();
  EXPECT_EQ(60, CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead);
  EXPECT_EQ(std::string::npos, ReadHostFile(install.log_file).find("Failure"));
}

TEST_P(TelnetCallTest, UploadIsPosted) {
  Install();
  const std::string caller = CallerDir();
  std::mt19937 random(11);
  RepReply big;
  big.to = "MARY MAJOR";
  big.subject = "Big one";
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    std::string line = RandomBytes(&random, 70);
    for (char& c : line) {
      c = static_cast<char>(0x80 | static_cast<uint8_t>(c));  // high bytes, 255s among them
      if (c == '\xe3') c = '\xff';  // the QWK line end
    }
    lines.push_back(line);
  }
  lines.push_back("The end.");
  big.text = RepText(lines);
  RepReply small = big;
  small.subject = "Small one";
  small.text = RepText({"Short and sweet."});
  MakeRep(caller, {big, small});
  const uint32_t posted_before = PostedCount(install);

  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  ASSERT_NO_FATAL_FAILURE(SendRepByZmodem(run, caller, dir.path + "sz.err"));
  run.Type(kLine, "Q\r");
  ASSERT_EQ(0, run.WaitExit(20000)) << run.Screen(kConsole);

  auto general = StoredFiles(dir.path, kGeneralDir);
  ASSERT_EQ(2u, general.size()) << run.Screen(kConsole);
  auto it = general.begin();
  EXPECT_EQ("Big one", it->second.subject);
  EXPECT_NE(std::string::npos, it->second.text.find("The end.")) << it->second.text.size();
  EXPECT_NE(std::string::npos, it->second.text.find(lines[123]));
  ++it;
  EXPECT_EQ("Small one", it->second.subject);
  EXPECT_EQ(posted_before + 2, PostedCount(install));
}

TEST_P(TelnetCallTest, HangingUpIsLostCarrier) {
  Install();
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  const std::string record = ReadCallerRecord(install);
  run.HangUp();
  EXPECT_EQ(1, run.WaitExit(20000)) << run.Screen(kConsole);
  EXPECT_TRUE(LogHasLine(ReadHostFile(install.log_file), "Error   Carrier Lost"))
      << ReadHostFile(install.log_file);
  EXPECT_EQ(record, ReadCallerRecord(install));
}

TEST_P(TelnetCallTest, HangingUpDuringATransferEndsItAndMovesNoPointer) {
  Install();
  WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "D\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  // The sender's first header comes through the relay: the caller goes.
  EXPECT_SCREEN(run, kLine, "**\x18" "B00");
  run.HangUp();
  const int code = run.WaitExit(20000);
  EXPECT_TRUE(code == 1 || code == 99) << code << "\n" << run.Screen(kConsole);
  EXPECT_EQ(0, CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead);
  EXPECT_NE(std::string::npos, ReadHostFile(install.log_file).find(".QWK D/L Failure, Protocol Error #"))
      << ReadHostFile(install.log_file);
}

INSTANTIATE_TEST_SUITE_P(Binary, TelnetCallTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Binary" : "Plain"; });

}  // namespace
