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

#include "core/pointers.h"
#include "tests/e2e/e2e_util.h"
#include "tests/e2e/transfer_util.h"
#include "text/text.h"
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

// Runs the caller's program on the line while the door runs its own, then
// gives the line back to the screen reader.  The console is read meanwhile
// so that the door never blocks on it.
inline int RunOnLine(DoorRun& run, const std::vector<std::string>& argv, const std::string& dir,
                     const std::string& stderr_path) {
  run.PauseLine(true);
  Child child;
  if (!child.Start({.argv = argv, .dir = dir, .line_fd = run.LineFd(), .relayed = true,
                    .stderr_path = stderr_path})) {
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

}  // namespace transfer_call

#endif  // TOLVARN_TESTS_E2E_TRANSFER_CALL_H_
