// Downloads through the real program: a remote caller receives the packet
// by ZMODEM with lrzsz's rz, a failed or skipped transfer moves no pointer,
// and a local caller gets the packet in LOCALQWK.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>

#include "qwk/blocks.h"
#include "qwk/index_files.h"
#include "tests/e2e/transfer_call.h"

namespace {

using namespace transfer_call;

struct DownloadTest : ::testing::Test {
  ScopedTempDir dir;
  E2eInstall install;
  E2eOptions options;

  void Install(bool remote, const std::string& config_lines = "") {
    options = TransferOptions(remote);
    options.config_lines += config_lines;
    std::string error;
    ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
    PrependToPath(TransferScriptDir());
    WriteKnownCaller(install, options.caller, {1, 3});
    WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
    WriteSampleMessage(dir.path, kGeneralDir, 2, Message("Second", std::string(300, 'x') + "\r"));
    WriteSampleMessage(dir.path, kGeneralDir, 3, Message("Third", "Three.\r"));
    // 1.MSG of an echo area is the BBS's high-water mark, never a message.
    WriteSampleMessage(dir.path, kNewsDir, 2, Message("News", "Extra!\r"));
    WriteSampleMessage(dir.path, kNewsDir, 3, Message("More news", "Extra, extra!\r"));
  }
  std::string CallerDir() {
    std::string d = dir.path + "caller/";
    std::filesystem::create_directories(d);
    return d;
  }
  uint16_t LastRead(const char* area_dir) {
    return CallerPointer(install, area_dir, options.caller.user_key).LastRead;
  }
  void ExpectNoPointerMoved() {
    EXPECT_EQ(0, LastRead(kGeneralDir));
    EXPECT_EQ(0, LastRead(kNewsDir));
  }
  // From the main menu up to the moment the door starts the transfer.
  void StartDownload(DoorRun& run) {
    EXPECT_SCREEN(run, kLine, "Tolvarn Main Menu:");
    EXPECT_SCREEN(run, kLine, "Select:");
    run.Type(kLine, "D\r");
    EXPECT_SCREEN(run, kLine, "Ready to Download!");
    EXPECT_SCREEN(run, kLine, "    File: SAMPLE.QWK");
    EXPECT_SCREEN(run, kLine, "Protocol: ZMODEM");
    EXPECT_SCREEN(run, kLine, "Enter or Select:");
    run.Type(kLine, "\r");
    EXPECT_SCREEN(run, kLine, "Start your download now ...");
  }
  void Quit(DoorRun& run) {
    EXPECT_SCREEN(run, kConsole, "Select:");
    EXPECT_EQ(0, QuitAfterTransfer(run)) << run.Screen(kConsole);
  }
  // The error menu after a failed transfer; "A" gives up.  What the door
  // sends while the caller's rz is still ending may be taken in by rz and
  // lost on the line, as on a real terminal; the console echo shows all of
  // it.
  void CancelAfterError(DoorRun& run) {
    EXPECT_SCREEN(run, kConsole, "An error occurred while transferring SAMPLE.QWK");
    EXPECT_SCREEN(run, kConsole, "Enter to retry Download");
    EXPECT_SCREEN(run, kConsole, "Enter or Select:");
    ASSERT_TRUE(TypeAfterTransfer(run, "A\r", "Download canceled by user")) << run.Screen(kConsole);
  }
};

// Checks the packet block by block: the producer block, headers whose
// block counts chain them, index records pointing at header blocks of
// their area, CONTROL.DAT and DOOR.ID.
void CheckPacket(const std::map<std::string, std::string>& files) {
  ASSERT_TRUE(files.count("MESSAGES.DAT")) << "no MESSAGES.DAT";
  const std::string& m = files.at("MESSAGES.DAT");
  ASSERT_EQ(0u, m.size() % kQwkBlockSize);
  ASSERT_GE(m.size(), kQwkBlockSize);
  // Header block -> conference; blocks are counted from 1, the producer
  // block being block 1, as the indexes count them.
  std::map<uint32_t, uint16_t> header_area;
  std::multiset<std::string> subjects;
  std::size_t block = 1;
  while (block * kQwkBlockSize < m.size()) {
    std::string h = m.substr(block * kQwkBlockSize, kQwkBlockSize);
    const auto* b = reinterpret_cast<const uint8_t*>(h.data());
    EXPECT_EQ(kQwkActiveMark, b[kQwkActive]) << "block " << block;
    int count = std::atoi(Field(h, kQwkBlocks, 6).c_str());
    ASSERT_GE(count, 1) << "block " << block;
    header_area[static_cast<uint32_t>(block + 1)] = GetU16(b + kQwkConference);
    subjects.insert(Field(h, kQwkSubject, 25));
    block += static_cast<std::size_t>(count);
  }
  EXPECT_EQ(block * kQwkBlockSize, m.size()) << "the last message runs past the end";
  EXPECT_EQ((std::multiset<std::string>{"First", "Second", "Third", "News", "More news"}), subjects);

  for (uint16_t area : {1, 3}) {
    std::string name = IndexFileName(area);
    ASSERT_TRUE(files.count(name)) << name;
    const std::string& ndx = files.at(name);
    ASSERT_EQ(0u, ndx.size() % kIndexRecordSize);
    EXPECT_EQ(area == 1 ? 3u : 2u, ndx.size() / kIndexRecordSize) << name;
    for (std::size_t at = 0; at < ndx.size(); at += kIndexRecordSize) {
      bool found = false;
      for (const auto& [hb, conf] : header_area) {
        auto mbf = LongToMsbin(static_cast<int32_t>(hb));
        if (ndx.compare(at, 4, reinterpret_cast<const char*>(mbf.data()), 4) == 0) {
          found = true;
          EXPECT_EQ(area, conf) << name << " points at another area's message";
        }
      }
      EXPECT_TRUE(found) << name << " record " << at / kIndexRecordSize << " points at no header";
      EXPECT_EQ(area & 0xff, static_cast<uint8_t>(ndx[at + 4]));
    }
  }

  ASSERT_TRUE(files.count("CONTROL.DAT"));
  const std::string& control = files.at("CONTROL.DAT");
  EXPECT_NE(std::string::npos, control.find("Tolvarn Sample BBS\r\n")) << control;
  EXPECT_NE(std::string::npos, control.find("Sam Sysop, SYSOP\r\n")) << control;
  EXPECT_NE(std::string::npos, control.find("\r\n0,SAMPLE\r\n")) << control;
  EXPECT_NE(std::string::npos, control.find("\r\nJOHN DOE\r\n")) << control;
  EXPECT_NE(std::string::npos, control.find("\r\n1\r\nGeneral\r\n")) << control;
  EXPECT_NE(std::string::npos, control.find("\r\n3\r\nFidoNews\r\n")) << control;

  ASSERT_TRUE(files.count("DOOR.ID"));
  EXPECT_EQ(
      "DOOR = Tolvarn\r\nVERSION = 1.7 \r\nSYSTEM = Opus 1.7x\r\nCONTROLNAME = TOLVARN\r\n"
      "CONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\nCONTROLTYPE = RESET\r\nRECEIPT\r\n",
      files.at("DOOR.ID"));
}

TEST_F(DownloadTest, RemoteCallerReceivesThePacketByZmodem) {
  Install(true);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  StartDownload(run);
  const std::string caller = CallerDir();
  int rz = ReceiveOnLine(run, caller, dir.path + "rz.err");
  ASSERT_EQ(0, rz) << ReadHostFile(dir.path + "rz.err") << run.Screen(kConsole);
  EXPECT_SCREEN(run, kConsole, "SAMPLE.QWK packet successfully transferred");
  EXPECT_SCREEN(run, kConsole, "Updating message pointers...");
  Quit(run);

  CheckPacket(Unzip(caller + "SAMPLE.QWK", dir.path + "unzipped/"));
  EXPECT_EQ(3, LastRead(kGeneralDir));
  EXPECT_EQ(3, LastRead(kNewsDir));
}

// lrzsz's rz repeats its closing header when it missed the sender's last
// bytes, and the door's own text after the transfer makes it do so at
// once.  At the main menu its "d" and CR would start another download.
TEST_F(DownloadTest, WhatTheCallersReceiverSendsAfterTheTransferIsNoCommand) {
  Install(true);
  std::string record = ReadCallerRecord(install);
  record[kUserScreenFlags] |= 0x01;  // hot keys: every byte is a command
  WriteHostFile(install.caller_file, record);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "D");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your download now ...");
  int rz = ReceiveOnLine(run, CallerDir(), dir.path + "rz.err");
  ASSERT_EQ(0, rz) << ReadHostFile(dir.path + "rz.err") << run.Screen(kConsole);
  EXPECT_SCREEN(run, kConsole, "SAMPLE.QWK packet successfully transferred");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kLine, "**\x18" "B0800000000022d\r\x8a");
  EXPECT_EQ(0, QuitAfterTransfer(run)) << run.Screen(kConsole);
  const std::string screen = run.Screen(kConsole);
  EXPECT_EQ(screen.find("Ready to Download!"), screen.rfind("Ready to Download!")) << screen;
}

// Keys the caller (or a script) types the moment the transfer ends are
// kept: typed once, right after the receiver ended and with its last
// header among them, "Q" and Enter end the call.
TEST_F(DownloadTest, KeysTypedRightAfterTheTransferAreKept) {
  Install(true);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "D\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your download now ...");
  int rz = ReceiveOnLine(run, CallerDir(), dir.path + "rz.err");
  ASSERT_EQ(0, rz) << ReadHostFile(dir.path + "rz.err") << run.Screen(kConsole);
  run.Type(kLine, "**\x18" "B0800000000022d\r\x8a" "OOQ\r");
  EXPECT_TRUE(run.Ended(10000)) << run.Screen(kConsole);
  EXPECT_EQ(0, run.WaitExit(0)) << run.Screen(kConsole);
  EXPECT_EQ(3, LastRead(kGeneralDir));
}

TEST_F(DownloadTest, AnAbortedTransferMovesNoPointer) {
  Install(true);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  StartDownload(run);
  // The sender's first header is on the line: the caller cancels.
  EXPECT_SCREEN(run, kLine, "**\x18" "B00");
  run.Type(kLine, std::string(8, '\x18'));
  CancelAfterError(run);
  Quit(run);
  ExpectNoPointerMoved();
  EXPECT_NE(std::string::npos, ReadHostFile(install.log_file).find(".QWK D/L Failure, Protocol Error #"))
      << ReadHostFile(install.log_file);
}

// After a failed transfer the caller has the packet copied to the QWK file
// area: each copy gets a name of its own, told to the caller, so the next
// copy (this caller's or another's) never replaces it, and nobody taking
// BBSID.QWK from the area gets someone else's mail.  The pointers move once
// the copy is in place.
TEST_F(DownloadTest, CopiesToTheQwkAreaNeverReplaceEachOther) {
  Install(true, "QWKAREA C:\\QWKAREA\n");
  const std::string area = SampleHostPath(dir.path, "C:\\QWKAREA\\");
  std::filesystem::create_directories(area);
  WriteHostFile(area + "SAMPLE.QWK", "a packet under the old shared name");
  auto copy_after_failed_transfer = [&]() {
    DoorRun run;
    EXPECT_TRUE(run.Start(install));
    StartDownload(run);
    EXPECT_TRUE(run.Expect(kLine, "**\x18" "B00"));
    run.Type(kLine, std::string(8, '\x18'));
    EXPECT_TRUE(run.Expect(kConsole, "Enter to retry Download"));
    EXPECT_TRUE(run.Expect(kConsole, "Copy to Area"));
    EXPECT_TRUE(run.Expect(kConsole, "Enter or Select:"));
    EXPECT_TRUE(TypeAfterTransfer(run, "C\r", "Your .QWK packet is available at File Area"))
        << run.Screen(kConsole);
    EXPECT_TRUE(run.Expect(kConsole, "File name: "));
    EXPECT_TRUE(run.Expect(kConsole, "Updating message pointers...")) << run.Screen(kConsole);
    std::string screen = run.Screen(kConsole);
    std::size_t at = screen.rfind("File name: ");
    std::string name = at == std::string::npos ? "" : screen.substr(at + 11, 12);
    Quit(run);
    return name;
  };

  const std::string first = copy_after_failed_transfer();
  ASSERT_EQ(12u, first.size()) << first;
  CheckPacket(Unzip(area + first, dir.path + "first/"));
  EXPECT_EQ(3, LastRead(kGeneralDir));
  EXPECT_EQ(3, LastRead(kNewsDir));
  const std::string first_bytes = ReadHostFile(area + first);
  EXPECT_TRUE(LogHasLine(ReadHostFile(install.log_file), ".QWK copied to QWK Area 0 as " + first))
      << ReadHostFile(install.log_file);

  WriteSampleMessage(dir.path, kGeneralDir, 4, Message("Fourth", "Four.\r"));
  const std::string second = copy_after_failed_transfer();
  ASSERT_EQ(12u, second.size()) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(first_bytes, ReadHostFile(area + first)) << "the first copy was replaced";
  EXPECT_EQ("a packet under the old shared name", ReadHostFile(area + "SAMPLE.QWK"));
  auto files = Unzip(area + second, dir.path + "second/");
  ASSERT_TRUE(files.count("MESSAGES.DAT"));
  EXPECT_NE(std::string::npos, files["MESSAGES.DAT"].find("Fourth"));
  EXPECT_EQ(std::string::npos, files["MESSAGES.DAT"].find("Third"));
  EXPECT_EQ(3u, static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(area),
                                                       std::filesystem::directory_iterator())))
      << "a part file was left in the area";
}

TEST_F(DownloadTest, APacketTheCallerSkipsCountsAsFailed) {
  Install(true);
  const std::string caller = CallerDir();
  WriteHostFile(caller + "SAMPLE.QWK", "yesterday's packet");
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  StartDownload(run);
  ReceiveOnLine(run, caller, dir.path + "rz.err");
  CancelAfterError(run);
  Quit(run);
  ExpectNoPointerMoved();
  EXPECT_EQ("yesterday's packet", ReadHostFile(caller + "SAMPLE.QWK"));
}

TEST_F(DownloadTest, LocalModeCopiesThePacketToLocalQwk) {
  Install(false);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Tolvarn Main Menu:");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "D\r");
  EXPECT_SCREEN(run, kConsole, "Ready to copy SAMPLE.QWK to C:\\LOCALQWK");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Local Mode. Copying file SAMPLE.QWK to C:\\LOCALQWK");
  EXPECT_SCREEN(run, kConsole, "Updating message pointers...");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  CheckPacket(Unzip(SampleHostPath(dir.path, "C:\\LOCALQWK\\") + "SAMPLE.QWK",
                    dir.path + "unzipped/"));
  EXPECT_EQ(3, LastRead(kGeneralDir));
  EXPECT_EQ(3, LastRead(kNewsDir));
}

// An area directory the door cannot write (a read-only mount, a sysop's
// chmod) costs the caller that area only: on node 2, the packet holds the
// other area's mail, its pointer moves, and the log names the area.
TEST_F(DownloadTest, AnAreaThatCannotBeWrittenIsLeftOutOfThePacket) {
  Install(false);
  ASSERT_EQ(0, chmod(dir.path.c_str(), 0755));
  // The node's own record; -T2 before the configuration, as the BBS starts it.
  WriteHostFile(dir.path + "OPUS/LASTUS02.DAT", ReadHostFile(install.caller_file));
  install.config_arg = false;
  if (geteuid() == 0) {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) GTEST_SKIP() << "no user \"nobody\" to run the door as";
    install.uid = static_cast<int>(user->pw_uid);
    install.gid = static_cast<int>(user->pw_gid);
    ASSERT_EQ(0, lchown(dir.path.c_str(), user->pw_uid, user->pw_gid));
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
      ASSERT_EQ(0, lchown(e.path().c_str(), user->pw_uid, user->pw_gid)) << e.path();
    }
  }
  const std::string news = SampleHostPath(dir.path, kNewsDir);
  const std::string before = ReadHostFile(news + "2.MSG");
  ASSERT_EQ(0, chmod(news.c_str(), 0555));
  DoorRun run;
  ASSERT_TRUE(run.Start(install, {"-T2", install.config, "-K"}));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "D\r");
  EXPECT_SCREEN(run, kConsole, "FidoNews");
  EXPECT_SCREEN(run, kConsole, "Cannot be written, not in this packet");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Updating message pointers...");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  EXPECT_EQ(0, run.WaitExit()) << run.Screen(kConsole);
  chmod(news.c_str(), 0755);

  std::map<std::string, std::string> files =
      Unzip(SampleHostPath(dir.path, "C:\\LOCALQWK\\") + "SAMPLE.QWK", dir.path + "unzipped/");
  EXPECT_TRUE(files.count(IndexFileName(1)));
  EXPECT_FALSE(files.count(IndexFileName(3)));
  ASSERT_TRUE(files.count("MESSAGES.DAT"));
  EXPECT_NE(std::string::npos, files["MESSAGES.DAT"].find("Third"));
  EXPECT_EQ(std::string::npos, files["MESSAGES.DAT"].find("More news"));
  EXPECT_EQ(3, LastRead(kGeneralDir));
  EXPECT_EQ(0, LastRead(kNewsDir));
  EXPECT_EQ(before, ReadHostFile(news + "2.MSG"));
  const std::string log = ReadHostFile(install.log_file);
  EXPECT_TRUE(LogHasLine(log, "Area FidoNews: C:\\OPUS\\MSG\\FIDONEWS\\LREAD.DAT cannot be "
                              "written (DOS error 5), left out of the packet"))
      << log;
  EXPECT_TRUE(LogHasLine(log, "End (0)")) << log;
}

}  // namespace

namespace {

// Message text that no compressor can shrink much: random printable
// characters in lines of 72.
std::string IncompressibleText(std::mt19937* random, std::size_t n) {
  std::uniform_int_distribution<int> printable(33, 126);
  std::string text;
  while (text.size() < n) {
    for (int i = 0; i < 72; ++i) text.push_back(static_cast<char>(printable(*random)));
    text.push_back('\r');
  }
  return text;
}

// What one remote download came to.
struct DeliveryRun {
  bool arrived = false;  // the caller holds a packet that tests whole
  bool counted = false;  // the door said so and moved the pointers
  std::string why;
};

// One whole remote call on a fresh BBS holding `messages` messages of
// `text_size` bytes in General: the caller's rz gets the packet, the
// caller quits.
DeliveryRun RemoteDownload(bool socket, int messages, std::size_t text_size, std::mt19937* random) {
  DeliveryRun result;
  ScopedTempDir dir;
  E2eOptions options = TransferOptions(true);
  options.socket_line = socket;
  E2eInstall install;
  if (!InstallSampleBbs(dir.path, options, &install, &result.why)) return result;
  PrependToPath(TransferScriptDir());
  WriteKnownCaller(install, options.caller, {1});
  for (int n = 1; n <= messages; ++n) {
    WriteSampleMessage(dir.path, kGeneralDir, static_cast<uint32_t>(n),
                       Message("Part " + std::to_string(n), IncompressibleText(random, text_size)));
  }
  const std::string caller = dir.path + "caller/";
  std::filesystem::create_directories(caller);
  DoorRun run;
  if (!run.Start(install)) return result;
  bool at_transfer = run.Expect(kLine, "Select:");
  run.Type(kLine, "D\r");
  at_transfer = at_transfer && run.Expect(kLine, "Enter or Select:", 60000);
  run.Type(kLine, "\r");
  at_transfer = at_transfer && run.Expect(kLine, "Start your download now ...");
  if (!at_transfer) {
    result.why = "no transfer started:\n" + run.Screen(kConsole);
    return result;
  }
  int rz = ReceiveOnLine(run, caller, dir.path + "rz.err");
  // The main menu after a delivery, the error menu after a failure.
  bool answered = run.Expect(kConsole, "Select:", 30000);
  const bool failed = run.Screen(kConsole).find("An error occurred") != std::string::npos;
  if (failed) {
    answered = TypeAfterTransfer(run, "A\r", "Download canceled") && run.Expect(kConsole, "Select:");
  }
  const int code = answered ? QuitAfterTransfer(run) : -1;

  const std::string packet = caller + "SAMPLE.QWK";
  Child test;
  result.arrived = rz == 0 && HostFileExists(packet) &&
                   test.Start({.argv = {"unzip", "-tqq", packet}}) && test.Wait(20000) &&
                   test.code() == 0;
  const uint16_t pointer = CallerPointer(install, kGeneralDir, options.caller.user_key).LastRead;
  result.counted = !failed && pointer == messages;
  if (!failed && pointer != 0 && pointer != messages) result.why += "pointer at " + std::to_string(pointer) + "\n";
  if (code != 0) result.why += "door ended with " + std::to_string(code) + "\n";
  result.why += ReadHostFile(dir.path + "rz.err") + "\n" + run.Screen(kConsole);
  if (messages * text_size > 1024 * 1024 && HostFileExists(packet) &&
      ReadHostFile(packet).size() <= 1024 * 1024) {
    result.arrived = false;
    result.why = "the packet is not above 1 MB\n" + result.why;
  }
  return result;
}

// Every delivery that arrived whole counts, on a pty and on a socket, for
// a small packet and for one above 1 MB; none that did not arrive does.
TEST(RemoteDeliveryTest, EveryWholeDeliveryMovesThePointers) {
  constexpr int kRuns = 10;
  std::mt19937 random(7);
  struct Packet {
    const char* name;
    int messages;
    std::size_t text_size;
  };
  static const Packet kPackets[] = {{"small", 3, 200}, {"above 1 MB", 32, 48 * 1024}};
  for (bool socket : {false, true}) {
    for (const Packet& packet : kPackets) {
      int arrived = 0, counted = 0;
      for (int n = 0; n < kRuns; ++n) {
        SCOPED_TRACE(std::string(socket ? "socket, " : "pty, ") + packet.name + " packet, run " +
                     std::to_string(n));
        DeliveryRun r = RemoteDownload(socket, packet.messages, packet.text_size, &random);
        arrived += r.arrived;
        counted += r.counted;
        EXPECT_TRUE(r.arrived) << r.why;
        EXPECT_EQ(r.arrived, r.counted) << r.why;
      }
      EXPECT_EQ(kRuns, arrived);
      EXPECT_EQ(kRuns, counted);
    }
  }
}

}  // namespace
