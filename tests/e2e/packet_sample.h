// A fixed sample message base for packet tests: a few thousand messages of
// every shape the packet builder meets (long names and subjects, kludge
// lines, soft returns, long lines, messages that split, echomail endings),
// the local download that packs it, and a digest of the packet's files.
#ifndef TOLVARN_TESTS_E2E_PACKET_SAMPLE_H_
#define TOLVARN_TESTS_E2E_PACKET_SAMPLE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "tests/e2e/transfer_call.h"

namespace transfer_call {

constexpr const char* kSupportDir = "C:\\OPUS\\MSG\\SUPPORT\\";
// A message of the base with both long fields, for the reader tests.
constexpr const char* kLongFrom = "Maximilian Alexander Featherstonehau";  // 36
constexpr const char* kLongSubject =
    "Offline readers that show the whole subject line, all seventy-two chars!";  // 72

struct SampleDice {
  uint32_t state = 2024;
  uint32_t Roll(uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  }
};

inline SampleMessage SampleBaseMessage(SampleDice* dice, int n, bool echo) {
  static const char* const kNames[] = {
      "Mary Major", "Pete Miller", "Olga Berg", "All", "Rita Cole",
      "Bartholomew Christopherson-Smythe", kLongFrom, "Ivan Novak"};
  static const char* const kSubjects[] = {
      "Modem settings", "Re: A subject of exactly twenty-six", "Offline readers",
      "What every sysop should know before the nodelist arrives on Monday",
      kLongSubject, "Help with zip", "Subject: looks like a kludge", "To: nobody"};
  static const char* const kWords[] = {"the", "modem", "line", "held", "at", "14400",
                                       "reader", "packet", "echo", "quote", "To:", "Subject:"};
  SampleMessage m;
  m.from = kNames[dice->Roll(8)];
  if (m.from == "All") m.from = "Lars Holm";
  m.to = kNames[dice->Roll(8)];
  m.subject = kSubjects[dice->Roll(8)];
  m.date = DayFormDateTime(1994, 1 + n % 12, 1 + n % 28, n % 24, n % 60, n % 60);
  if (n % 2) {
    m.written_date = PackDosDate(1995, 1 + n % 12, 1 + n % 28);
    m.written_time = PackDosTime(n % 24, n % 60, 0);
  }
  std::string text;
  if (echo) text += "\x01MSGID: 2:200/300 " + HexLong(0x2d000000u + n) + "\r";
  const char* eol[] = {"\r", "\r\n", "\x8d", "\r"};
  int lines = n % 17 == 0 ? 140 : n % 5 == 0 ? 61 : 1 + static_cast<int>(dice->Roll(30));
  for (int i = 0; i < lines; ++i) {
    int words = 1 + static_cast<int>(dice->Roll(i % 9 == 0 ? 40 : 12));
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += kWords[dice->Roll(12)];
    }
    text += eol[dice->Roll(4)];
  }
  if (echo) {
    text += "--- Sample Editor 1.0\r * Origin: Night Owl BBS (2:200/300)\r";
    text += "SEEN-BY: 200/100 300\r\x01PATH: 200/300 100\r";
  }
  m.text = text;
  if (dice->Roll(10) == 0) m.attributes |= kMsgPrivate;
  if (n > 2 && dice->Roll(4) == 0) m.reply_to = static_cast<uint16_t>(n - 1);
  return m;
}

// The default installation with a base of about 2 MB in areas 1, 3 and
// 300 (chosen by the caller), MAXMSGS high enough for all of it, and
// extra_config.  Message 2 of area 1 has kLongFrom and kLongSubject, is
// addressed to the caller, and area 1 holds it first.
inline void InstallPacketSample(const std::string& root, const std::string& extra_config,
                                E2eInstall* install) {
  E2eOptions options = TransferOptions(false);
  options.config_lines = "MAXMSGS 9000\n" + extra_config;
  std::string error;
  ASSERT_TRUE(InstallSampleBbs(root, options, install, &error)) << error;
  WriteKnownCaller(*install, options.caller, {1, 3, 300});
  SampleDice dice;
  SampleMessage first = Message(kLongSubject, "A message with both long fields.\r");
  first.from = kLongFrom;
  first.to = "John Doe";
  WriteSampleMessage(root, kGeneralDir, 2, first);
  for (int n = 3; n < 1200; ++n) {
    WriteSampleMessage(root, kGeneralDir, n, SampleBaseMessage(&dice, n, false));
  }
  for (int n = 2; n < 700; ++n) {
    WriteSampleMessage(root, kNewsDir, n, SampleBaseMessage(&dice, n, true));
  }
  for (int n = 2; n < 400; ++n) {
    WriteSampleMessage(root, kSupportDir, n, SampleBaseMessage(&dice, n, true));
  }
}

// A local call that builds the packet, copies it to LOCALQWK and quits;
// *files holds the unzipped packet.
inline void BuildLocalPacket(const std::string& root, const E2eInstall& install,
                             std::map<std::string, std::string>* files) {
  DoorRun run;
  ASSERT_TRUE(run.Start(install));
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "D\r");
  EXPECT_SCREEN(run, kConsole, "Enter or Select:");
  run.Type(kConsole, "\r");
  EXPECT_SCREEN(run, kConsole, "Updating message pointers...");
  EXPECT_SCREEN(run, kConsole, "Select:");
  run.Type(kConsole, "Q\r");
  ASSERT_EQ(0, run.WaitExit(30000)) << run.Screen(kConsole);
  *files = Unzip(SampleHostPath(root, "C:\\LOCALQWK\\") + "SAMPLE.QWK", root + "unzipped/");
}

inline uint64_t Fnv1a(uint64_t h, std::string_view bytes) {
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// CONTROL.DAT names the moment the packet was made (line 6).
inline std::string WithoutPacketTime(const std::string& name, const std::string& data) {
  if (name != "CONTROL.DAT") return data;
  std::string out;
  std::size_t at = 0;
  for (int line = 1; at < data.size(); ++line) {
    std::size_t end = data.find("\r\n", at);
    end = end == std::string::npos ? data.size() : end + 2;
    out += line == 6 ? std::string("(time)\r\n") : data.substr(at, end - at);
    at = end;
  }
  return out;
}

// One digest over every file, by name, apart from the packet time.
inline uint64_t PacketDigest(const std::map<std::string, std::string>& files) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const auto& [name, data] : files) {
    h = Fnv1a(h, name);
    h = Fnv1a(h, std::string(1, '\0'));
    h = Fnv1a(h, WithoutPacketTime(name, data));
  }
  return h;
}

// Name, size and digest of each file, to tell which one moved.
inline std::string PacketFileDigests(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [name, data] : files) {
    char line[96];
    std::snprintf(line, sizeof line, "%-13s %9zu %016llx\n", name.c_str(), data.size(),
                  static_cast<unsigned long long>(
                      Fnv1a(0xcbf29ce484222325ULL, WithoutPacketTime(name, data))));
    out += line;
  }
  return out;
}

}  // namespace transfer_call

#endif  // TOLVARN_TESTS_E2E_PACKET_SAMPLE_H_
