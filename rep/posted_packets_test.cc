// Tests of the record of posted packets: a packet sent twice, a resend
// after an import that ended part-way, the record per caller, its bounds,
// and a record file that is damaged or cannot be used.
#include "rep/posted_packets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "rep/reply_test_fixture.h"
#include "text/text.h"

namespace {

RepReply To(uint16_t conference, std::string text) {
  RepReply r;
  r.conference = conference;
  r.from = "JOHN SMITH";
  r.text = RepText({text});
  return r;
}

// The command travels in the subject; the text that To gave it is cleared, so the message has no
// text lines at all.
RepReply Control(uint16_t conference, const char* command) {
  RepReply r = To(conference, "");
  r.to = "TOLVARN";
  r.subject = command;
  r.text.clear();
  return r;
}

class PostedPacketsTest : public ReplyImportTest {
 protected:
  std::string RecordFile() { return ReadHostFile(dir.path + "PROG/TOLVARN.RPH"); }
  int LocalCount() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(SampleHostPath(dir.path, kLocal))) {
      // The comparison yields 0 or 1, and only an extension of exactly ".MSG" counts.
      n += e.path().extension() == ".MSG";
    }
    return n;
  }
  // The state and count of record k, rewritten.
  void SetRecord(int k, uint8_t state, uint32_t handled) {
    std::string bytes = RecordFile();
    // Key, sequence and digest keep their bytes, so the next import still finds the record as the
    // caller's own.
    auto* r = reinterpret_cast<uint8_t*>(bytes.data()) + k * kPostedRecordSize;
    r[kPostedState] = state;
    PutU32(r + kPostedHandled, handled);
    WriteHostFile(dir.path + "PROG/TOLVARN.RPH", bytes);
  }
};

TEST_F(PostedPacketsTest, TheSamePacketTwicePostsOnce) {
  const std::string packet = RepFileBytes("MYBBS", {To(1, "one"), To(3, "two"), Control(5, "ADD")});
  Import({});  // a fresh record file
  ImportAgain(packet);
  // The ADD for conference 5 is no posted reply, so three messages give a count of two.
  EXPECT_EQ(2u, ::Run.RepliesPosted);
  ::Run.RepliesPosted = 0;
  // With the selections cleared, area 5 can be on afterwards only if the ADD ran again.
  DoorUser = DoorUserState{};
  std::string screen = ImportAgain(packet);
  EXPECT_EQ(0u, ::Run.RepliesPosted);
  EXPECT_EQ(1, LocalCount());
  EXPECT_FALSE(AreaSelected(5)) << "control messages are not carried out again";
  EXPECT_NE(std::string::npos, screen.find("This packet was posted already: nothing is posted again."));
  EXPECT_NE(std::string::npos, Log().find(".REP posted already, nothing posted again"));

  // One byte more is another packet.
  ImportAgain(packet + std::string(128, ' '));
  EXPECT_EQ(2, LocalCount());
}

TEST_F(PostedPacketsTest, AResendAfterAnEndedImportPostsTheRest) {
  const std::string packet = RepFileBytes(
      "MYBBS", {To(1, "one"), Control(5, "ADD"), To(1, "two"), To(1, "three")});
  ImportBytes(packet);
  ASSERT_EQ(3, LocalCount());
  // As if the run had ended after the control message: two handled.
  std::filesystem::remove(SampleHostPath(dir.path, kLocal) + "3.MSG");
  std::filesystem::remove(SampleHostPath(dir.path, kLocal) + "4.MSG");
  // The two handled are "one" and the ADD; "two" and "three" are left, to become messages 3 and 4
  // again.
  SetRecord(0, kPostedInPart, 2);
  DoorUser = DoorUserState{};
  ::Run.RepliesPosted = 0;
  std::string screen = ImportAgain(packet);
  EXPECT_EQ(2u, ::Run.RepliesPosted);
  EXPECT_NE(std::string::npos, Text(kLocal, 3).find("two\r\n"));
  EXPECT_NE(std::string::npos, Text(kLocal, 4).find("three\r\n"));
  EXPECT_FALSE(Stored(kLocal, 5));
  EXPECT_TRUE(AreaSelected(5)) << "a control message among those handled is carried out again";
  EXPECT_NE(std::string::npos, screen.find("the first 2 replies are not posted again"));
  // Now whole.
  EXPECT_EQ(kPostedWhole, static_cast<uint8_t>(RecordFile()[kPostedState]));
  // The count runs over the whole packet: the two from before plus the two posted now.
  EXPECT_EQ(4u, GetU32(reinterpret_cast<const uint8_t*>(RecordFile().data()) + kPostedHandled));
}

TEST_F(PostedPacketsTest, KeptPerCallerAndBounded) {
  auto packet = [](int k) { return RepFileBytes("MYBBS", {To(1, "reply " + std::to_string(k))}); };
  ImportBytes(packet(0));
  // Another caller's copy of the same bytes is that caller's first upload.
  PutU32(BbsUser.Raw.data() + kUserKey, 777);
  ImportAgain(packet(0));
  EXPECT_EQ(2, LocalCount());
  PutU32(BbsUser.Raw.data() + kUserKey, 0x1234abcd);
  // With packet(0) this makes 33 for one caller against a limit of 32, so the last import takes
  // over the record of packet(0).
  for (int k = 1; k <= kPostedPerCaller; ++k) ImportAgain(packet(k));
  EXPECT_EQ(2 + kPostedPerCaller, LocalCount());
  // The caller's 32 records and the one of key 777 make 33 * 64 = 2112 bytes.
  EXPECT_EQ((kPostedPerCaller + 1) * kPostedRecordSize, RecordFile().size())
      << "the caller's oldest record made way";
  ImportAgain(packet(kPostedPerCaller));
  EXPECT_EQ(2 + kPostedPerCaller, LocalCount()) << "the newest is known";
  // Its record is gone, so the same bytes are posted anew: 34 messages become 35.
  ImportAgain(packet(0));
  EXPECT_EQ(3 + kPostedPerCaller, LocalCount()) << "the oldest was forgotten";
}

TEST_F(PostedPacketsTest, AFullFileReusesTheOldestRecord) {
  std::string full(kPostedCapacity * kPostedRecordSize, '\0');
  for (int k = 0; k < kPostedCapacity; ++k) {
    auto* r = reinterpret_cast<uint8_t*>(full.data()) + k * kPostedRecordSize;
    // Keys run from 1000 to 5095, none the importing caller's, so the limit per caller plays no
    // part.
    PutU32(r + kPostedUserKey, 1000 + k);
    r[kPostedState] = kPostedWhole;
    // Record 17 is the oldest by sequence though not by place; the others start at 100.
    PutU32(r + kPostedSequence, k == 17 ? 1 : 100 + k);
  }
  WriteHostFile(dir.path + "PROG/TOLVARN.RPH", full);
  ImportAgain(RepFileBytes("MYBBS", {To(1, "x")}));
  std::string after = RecordFile();
  ASSERT_EQ(full.size(), after.size());
  const auto* r = reinterpret_cast<const uint8_t*>(after.data()) + 17 * kPostedRecordSize;
  EXPECT_EQ(0x1234abcdu, GetU32(r + kPostedUserKey));
  EXPECT_EQ(kPostedWhole, r[kPostedState]);
  // The highest sequence was 100 + 4095 = 4195, and the claim takes the next, 4196.
  EXPECT_EQ(100u + kPostedCapacity, GetU32(r + kPostedSequence));
}

TEST_F(PostedPacketsTest, ASequenceAtTheTopKeepsTheOrder) {
  // The caller's 32 records, one of them damaged to the highest sequence:
  // the next packet must still be the newest, and the oldest make way.
  auto packet = [](int k) { return RepFileBytes("MYBBS", {To(1, "reply " + std::to_string(k))}); };
  ImportBytes(packet(0));
  for (int k = 1; k < kPostedPerCaller; ++k) ImportAgain(packet(k));
  std::string bytes = RecordFile();
  ASSERT_EQ(kPostedPerCaller * kPostedRecordSize, bytes.size());
  PutU32(reinterpret_cast<uint8_t*>(bytes.data()) + 5 * kPostedRecordSize + kPostedSequence,
         0xffffffffu);
  WriteHostFile(dir.path + "PROG/TOLVARN.RPH", bytes);
  ImportAgain(packet(kPostedPerCaller));      // replaces the oldest, packet 0
  ImportAgain(packet(kPostedPerCaller + 1));  // then packet 1
  const int posted = LocalCount();
  ImportAgain(packet(kPostedPerCaller));
  ImportAgain(packet(kPostedPerCaller + 1));
  EXPECT_EQ(posted, LocalCount()) << "the newest packets are still known";
  ImportAgain(packet(5));
  EXPECT_EQ(posted, LocalCount()) << "the damaged record's packet is still known";
  ImportAgain(packet(0));
  EXPECT_EQ(posted + 1, LocalCount()) << "the oldest made way";
}

TEST_F(PostedPacketsTest, DamagedOrUnusableRecordFile) {
  // A cut record and states that mean nothing are ignored.
  std::string garbled(100, '\xff');
  // The 100 bytes are one record with state 255, which counts as free, and 36 bytes of a cut one.
  WriteHostFile(dir.path + "PROG/TOLVARN.RPH", garbled);
  const std::string packet = RepFileBytes("MYBBS", {To(1, "one")});
  ImportAgain(packet);
  ImportAgain(packet);
  EXPECT_EQ(1, LocalCount());
  EXPECT_EQ(0x1234abcdu, GetU32(reinterpret_cast<const uint8_t*>(RecordFile().data())))
      << "a record of no known state is a free one";

  // A record file that cannot be opened: posted all the same, and logged.
  std::filesystem::remove(dir.path + "PROG/TOLVARN.RPH");
  // A directory in the file's place makes opening fail, so the packet, known a moment ago, is
  // posted a second time.
  std::filesystem::create_directory(dir.path + "PROG/TOLVARN.RPH");
  ImportAgain(packet);
  EXPECT_EQ(2, LocalCount());
  EXPECT_NE(std::string::npos, Log().find("packets sent twice are not caught"));
}

}  // namespace
