// Shared pieces of the end-to-end download and upload tests: a known caller
// with chosen areas, messages in the sample areas, the caller's transfer
// program run on the line while the door waits, and packet contents.
#ifndef TOLVARN_TESTS_E2E_TRANSFER_CALL_H_
#define TOLVARN_TESTS_E2E_TRANSFER_CALL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/opus_files.h"
#include "core/pointers.h"
#include "qwk/stored_message.h"
#include "tests/e2e/e2e_util.h"
#include "tests/e2e/transfer_util.h"
#include "text/text.h"
#include "tools/rep_writer.h"
#include "ui/door_user.h"

#define EXPECT_SCREEN(run, side, text)                                    \
  ASSERT_TRUE((run).Expect((side), (text))) << "waiting for \"" << (text) \
                                            << "\"; screen:\n" << (run).Screen(side)

namespace transfer_call {

constexpr E2eSide kConsole = E2eSide::kConsole;
constexpr E2eSide kLine = E2eSide::kLine;
constexpr const char* kGeneralDir = "C:\\OPUS\\MSG\\LOCAL\\";
constexpr const char* kNewsDir = "C:\\OPUS\\MSG\\FIDONEWS\\";

inline E2eOptions TransferOptions(bool remote) {
  E2eOptions o = DefaultE2eOptions();
  o.remote = remote;
  if (remote) {
    o.caller.baud = 38400;
    o.caller.port = 0;
  }
  return o;
}

// TOLVARN.DAT with one record for the caller: known, areas chosen,
// compressor and protocol 1.
inline void WriteKnownCaller(const E2eInstall& install, const SampleCaller& caller,
                             const std::vector<uint16_t>& areas) {
  std::string rec(kDoorRecordSize, '\0');
  auto* r = reinterpret_cast<uint8_t*>(rec.data());
  PutU32(r + kDoorUserKey, caller.user_key);
  for (uint16_t a : areas) r[kDoorAreaBits + a / 8] |= static_cast<uint8_t>(1u << (a % 8));
  r[kDoorCompressor] = 1;
  r[kDoorProtocol] = 1;
  PutU32(r + kDoorNext, 0xffffffffu);
  rec.replace(kDoorUserName, caller.name.size(), caller.name);
  WriteHostFile(install.door_dir + "TOLVARN.DAT", rec);
}

inline SampleMessage Message(const std::string& subject, const std::string& text) {
  SampleMessage m;
  m.from = "Mary Major";  // the caller's own messages are left out by default
  m.to = "All";
  m.subject = subject;
  m.text = text;
  return m;
}

// The caller's LREAD.DAT record in an area (key 0 when there is none).
inline LastReadRecord CallerPointer(const E2eInstall& install, const char* dos_dir,
                                    uint32_t user_key) {
  std::string bytes = ReadHostFile(SampleHostPath(install.root, dos_dir) + "LREAD.DAT");
  for (std::size_t at = 0; at + kLastReadRecordSize <= bytes.size(); at += kLastReadRecordSize) {
    LastReadRecord r;
    DecodeLastRead(reinterpret_cast<const uint8_t*>(bytes.data() + at), &r);
    if (r.UserKey == user_key) return r;
  }
  return LastReadRecord{};
}

// Keys typed right after a transfer.  The door keeps the caller's keys and
// drops only the transfer program's last frames, but a caller's receiver
// that has not ended yet may still take keys in as its own: they are typed
// again until the console shows answer.
inline bool TypeAfterTransfer(DoorRun& run, std::string_view keys, std::string_view answer) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    run.Type(kLine, keys);
    if (run.Expect(kConsole, answer, 1000)) return true;
  }
  return false;
}

// Quits from the main menu after a transfer; the door's exit code, -1
// when it did not end.
inline int QuitAfterTransfer(DoorRun& run) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    run.Type(kLine, "Q\r");
    if (run.Ended(1000)) return run.WaitExit();
  }
  return run.WaitExit(0);
}

// Runs the caller's program on the line while the door runs its own, then
// gives the line back to the screen reader.  The console is read meanwhile
// so that the door never blocks on it.  first: bytes the program reads
// before the line's.
inline int RunOnLine(DoorRun& run, const std::vector<std::string>& argv, const std::string& dir,
                     const std::string& stderr_path, const std::string& first = "") {
  run.PauseLine(true);
  Child child;
  if (!child.Start({.argv = argv, .dir = dir, .line_fd = run.LineFd(), .relayed = true,
                    .relay_first = first, .telnet = run.Telnet(), .stderr_path = stderr_path})) {
    run.PauseLine(false);
    return -1;
  }
  const std::string never("\0", 1);  // screen text holds no NUL: just reads
  // rz may wait half a minute for a lost closing "OO" (see zsend).
  for (int waited = 0; waited < 60000 && !child.Wait(0); waited += 100) {
    run.Expect(kConsole, never, 100);
  }
  int code = child.Wait(0) ? child.code() : -1;
  run.PauseLine(false);
  return code;
}

// The caller's rz, started as a caller's terminal starts it: once the
// door's sender has put its first header on the line, which rz then reads
// first.  rz answers that header besides sending its own opening one, so
// the sender gets two answers to its first request, as it does on a real
// call; a receiver started ahead of the sender hides that.
inline int ReceiveOnLine(DoorRun& run, const std::string& dir, const std::string& stderr_path) {
  static const std::string kHeader = "**\x18" "B00";
  if (!run.Expect(kLine, kHeader, 30000)) return -1;
  const std::string& raw = run.Raw(kLine);
  return RunOnLine(run, {"rz", "-b"}, dir, stderr_path, raw.substr(raw.rfind(kHeader)));
}

// The files of a zip archive, by upper-cased name.
inline std::map<std::string, std::string> Unzip(const std::string& archive,
                                                const std::string& dir) {
  std::map<std::string, std::string> files;
  std::filesystem::create_directories(dir);
  Child unzip;
  if (!unzip.Start({.argv = {"unzip", "-o", "-q", archive, "-d", dir}}) || !unzip.Wait(20000)) {
    return files;
  }
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files[UpperText(e.path().filename().string())] = ReadHostFile(e.path().string());
  }
  return files;
}

inline std::string Field(const std::string& block, std::size_t at, std::size_t n) {
  std::string s = block.substr(at, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// SAMPLE.REP in out_dir: a zip holding SAMPLE.MSG with these replies.
inline void MakeRep(const std::string& out_dir, const std::vector<RepReply>& replies) {
  WriteRepFile(out_dir + "SAMPLE.MSG", RepFileBytes("SAMPLE", replies));
  Child zip;
  ASSERT_TRUE(zip.Start({.argv = {"zip", "-j", "-q", out_dir + "SAMPLE.REP", out_dir + "SAMPLE.MSG"}}));
  ASSERT_TRUE(zip.Wait(20000));
  ASSERT_EQ(0, zip.code());
}

// At the main menu of a remote call: the caller sends SAMPLE.REP of
// caller_dir with sz and the door posts it; ends at the main menu.  What
// the door writes right after a transfer may reach the caller's transfer
// program instead of the screen (as on a real terminal), so the end is
// followed on the local console, which shows the same.
inline void SendRepByZmodem(DoorRun& run, const std::string& caller_dir,
                            const std::string& stderr_path) {
  // After a download the first keys may go with the line's noise.
  ASSERT_TRUE(TypeAfterTransfer(run, "U\r", "Tolvarn is waiting your packet.")) << run.Screen(kConsole);
  EXPECT_SCREEN(run, kLine, "Tolvarn is waiting your packet.  Prepare to Upload!");
  EXPECT_SCREEN(run, kLine, "Protocol: ZMODEM");
  EXPECT_SCREEN(run, kLine, "Enter or Select:");
  run.Type(kLine, "\r");
  EXPECT_SCREEN(run, kLine, "Start your UpLoad now...");
  int sz = RunOnLine(run, {"sz", "-b", "SAMPLE.REP"}, caller_dir, stderr_path);
  ASSERT_EQ(0, sz) << ReadHostFile(stderr_path) << run.Screen(kConsole);
  EXPECT_SCREEN(run, kConsole, "Press Enter to Continue");
  ASSERT_TRUE(TypeAfterTransfer(run, "\r", "Select:")) << run.Screen(kConsole);
}

// The caller's count of posted messages in the record file.
inline uint32_t PostedCount(const E2eInstall& install) {
  std::string rec = ReadCallerRecord(install);
  return rec.size() >= kUserMessagesPosted + 4
             ? GetU32(reinterpret_cast<const uint8_t*>(rec.data()) + kUserMessagesPosted)
             : 0;
}

// Whether the caller's first TOLVARN.DAT record has the area's bit set
// (areas below 1280 only).
inline bool StoredAreaSelected(const E2eInstall& install, uint32_t user_key, uint16_t area) {
  std::string bytes = ReadHostFile(install.door_dir + "TOLVARN.DAT");
  for (std::size_t at = 0; at + kDoorRecordSize <= bytes.size(); at += kDoorRecordSize) {
    const auto* r = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (GetU32(r + kDoorUserKey) == user_key && r[kDoorChunk] == 0) {
      return (r[kDoorAreaBits + area / 8] >> (area % 8)) & 1;
    }
  }
  ADD_FAILURE() << "no record for the caller in TOLVARN.DAT";
  return false;
}

// A stored message as the BBS would show it.
struct StoredFile {
  std::string from, to, subject, text;
};

// Every n.MSG of a directory, by number.
inline std::map<int32_t, StoredFile> StoredFiles(const std::string& root, const char* dos_dir) {
  std::map<int32_t, StoredFile> files;
  std::string dir = SampleHostPath(root, dos_dir);
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    int32_t n = 0;
    std::string name = UpperText(e.path().filename().string());
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".MSG") != 0 ||
        !MessageNumberOfName(name, &n)) {
      continue;
    }
    std::string bytes = ReadHostFile(e.path().string());
    if (bytes.size() < kStoredHeaderSize) {
      ADD_FAILURE() << e.path() << " is too short for a message";
      continue;
    }
    StoredMessage m;
    DecodeStoredHeader(reinterpret_cast<const uint8_t*>(bytes.data()), &m);
    files[n] = {FieldText(m.FromName), FieldText(m.ToName), FieldText(m.Subject),
                bytes.substr(kStoredHeaderSize)};
  }
  return files;
}

// The files of after that are not in before.
inline std::map<int32_t, StoredFile> NewFiles(const std::map<int32_t, StoredFile>& before,
                                             const std::map<int32_t, StoredFile>& after) {
  std::map<int32_t, StoredFile> added;
  for (const auto& [n, f] : after) {
    if (!before.count(n)) added[n] = f;
  }
  return added;
}

}  // namespace transfer_call

#endif  // TOLVARN_TESTS_E2E_TRANSFER_CALL_H_
