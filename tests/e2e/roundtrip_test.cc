// A whole offline session in one call: the caller receives the packet by
// ZMODEM, answers every message in it the way a QWK reader does, and sends
// the replies back; each reply lands in the area its message came from.
#include <gtest/gtest.h>

#include <string>

#include "qwk/blocks.h"
#include "tests/e2e/transfer_call.h"

namespace {

using namespace transfer_call;

// One message header of MESSAGES.DAT.
struct PacketMessage {
  std::string from, subject;
  uint16_t conference = 0;
};

// The headers of MESSAGES.DAT after the producer block, following the
// block counts.
std::vector<PacketMessage> PacketMessages(const std::string& m) {
  std::vector<PacketMessage> out;
  std::size_t block = 1;
  while ((block + 1) * kQwkBlockSize <= m.size()) {
    std::string h = m.substr(block * kQwkBlockSize, kQwkBlockSize);
    int count = std::atoi(Field(h, kQwkBlocks, 6).c_str());
    if (count < 1) {
      ADD_FAILURE() << "block " << block << " has no block count";
      break;
    }
    out.push_back({Field(h, kQwkFrom, 25), Field(h, kQwkSubject, 25),
                   GetU16(reinterpret_cast<const uint8_t*>(h.data()) + kQwkConference)});
    block += static_cast<std::size_t>(count);
  }
  return out;
}

TEST(RoundTripTest, EveryReplyReturnsToTheAreaOfItsMessage) {
  ScopedTempDir dir;
  E2eOptions options = TransferOptions(true);
  E2eInstall install;
  std::string error;
  ASSERT_TRUE(InstallSampleBbs(dir.path, options, &install, &error)) << error;
  PrependToPath(TransferScriptDir());
  WriteKnownCaller(install, options.caller, {1, 3});
  // The longest subject leaves no room for "Re: ": the reader cuts it.
  WriteSampleMessage(dir.path, kGeneralDir, 1, Message("First", "One.\r"));
  WriteSampleMessage(dir.path, kGeneralDir, 2,
                     Message("A subject of full width!!", std::string(300, 'x') + "\r"));
  WriteSampleMessage(dir.path, kNewsDir, 2, Message("News", "Extra!\r"));
  std::map<uint16_t, const char*> area_dir;
  for (const SampleArea& a : options.bbs.areas) area_dir[a.number] = a.dir.c_str();
  std::map<uint16_t, std::map<int32_t, StoredFile>> before;
  for (uint16_t area : {1, 3}) before[area] = StoredFiles(dir.path, area_dir[area]);

  const std::string caller = dir.path + "caller/";
  std::filesystem::create_directories(caller);
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kLine, "Select:");
  run.Type(kLine, "D\r");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your download now ...");
  EXPECT_SCREEN(run, kConsole, "Start your download now ...");
  int rz = ReceiveOnLine(run, caller, dir.path + "rz.err");
  ASSERT_EQ(0, rz) << ReadHostFile(dir.path + "rz.err") << run.Screen(kConsole);
  // rz may swallow what follows the transfer: the console shows it all.
  EXPECT_SCREEN(run, kConsole, "SAMPLE.QWK packet successfully transferred");
  EXPECT_SCREEN(run, kConsole, "Select:");

  auto packet = Unzip(caller + "SAMPLE.QWK", dir.path + "unzipped/");
  ASSERT_TRUE(packet.count("MESSAGES.DAT"));
  std::vector<PacketMessage> messages = PacketMessages(packet.at("MESSAGES.DAT"));
  ASSERT_EQ(3u, messages.size());
  std::vector<RepReply> replies;
  for (const PacketMessage& m : messages) {
    RepReply r;
    r.to = m.from;
    r.subject = "Re: " + m.subject;
    r.conference = m.conference;
    r.text = RepText({"About " + m.subject + ": agreed."});
    replies.push_back(r);
  }
  ASSERT_NO_FATAL_FAILURE(MakeRep(caller, replies));
  ASSERT_NO_FATAL_FAILURE(SendRepByZmodem(run, caller, dir.path + "sz.err"));
  run.Type(kLine, "Q\r");
  ASSERT_EQ(0, run.WaitExit()) << run.Screen(kConsole);

  std::map<uint16_t, std::map<int32_t, StoredFile>> added;
  for (uint16_t area : {1, 3}) {
    added[area] = NewFiles(before[area], StoredFiles(dir.path, area_dir[area]));
  }
  EXPECT_EQ(2u, added[1].size()) << run.Screen(kConsole);
  EXPECT_EQ(1u, added[3].size()) << run.Screen(kConsole);
  for (const PacketMessage& m : messages) {
    const std::string subject = ("Re: " + m.subject).substr(0, 25);
    bool found = false;
    for (const auto& [n, f] : added[m.conference]) {
      if (f.subject != subject) continue;
      found = true;
      EXPECT_EQ("Mary Major", f.to) << subject;
      EXPECT_EQ("John Doe", f.from) << subject;
      EXPECT_NE(std::string::npos, f.text.find("About " + m.subject + ": agreed.")) << f.text;
    }
    EXPECT_TRUE(found) << "no reply \"" << subject << "\" in area " << m.conference;
  }
  EXPECT_EQ(0u, StoredFiles(dir.path, "C:\\OPUS\\BAD\\").size());
}

}  // namespace
