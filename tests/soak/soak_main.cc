// The soak: many remote calls on several nodes that share one message
// base, each over a pty with the real program, zip, unzip, sz and rz (the
// shipped zsend and zrecv), and faults injected at seeded random moments:
// the carrier dropped in each phase, the door killed (SIGKILL) or told to
// stop (SIGTERM), its transfer program killed, the file system filled up
// (a tmpfs of its own, when the soak may mount one) and an area made
// read-only.  After every call, and once more at the end, it checks that
// every reply is on disk at most once and every packet whose upload
// completed exactly once (an interrupted one is sent again by the next
// call of its node), that no message is partial, that no pointer moves
// back or past mail the caller never got, that the door's and the BBS's
// files are well-formed, that the work directory holds no packet file,
// and that no process of the call is left.  It prints the seed, a table
// of faults and one of invariants, and ends with 1 when one broke.
//
//   soak [--calls N] [--nodes N] [--seed S] [--dir DIR] [--quiet]
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qwk/blocks.h"
#include "tests/e2e/transfer_call.h"
#include "tools/rep_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace transfer_call;

// ---- what is injected and what is checked ------------------------------

enum Fault : int {
  kNoFault,
  kCarrierScan,
  kCarrierMenu,
  kCarrierDownload,
  kCarrierUpload,
  kCarrierImport,
  kKillDoor,
  kTermDoor,
  kKillTransfer,
  kFullDisk,
  kReadOnlyArea,
  kFaultCount
};
const char* const kFaultNames[kFaultCount] = {
    "none",          "carrier drop, scan",    "carrier drop, download menu",
    "carrier drop, download transfer", "carrier drop, upload transfer",
    "carrier drop, import", "SIGKILL of the door", "SIGTERM of the door",
    "SIGKILL of the transfer program", "full file system", "read-only area"};

enum Phase : int { kScan, kMenu, kDownload, kUpload, kImport, kPhaseCount };

enum Invariant : int {
  kAtMostOnce,
  kCompleteOnce,
  kWholeMessages,
  kPointersForward,
  kNothingSkipped,
  kWellFormed,
  kWorkDirEmpty,
  kNoProcessLeft,
  kCallEnds,
  kInvariantCount
};
const char* const kInvariantNames[kInvariantCount] = {
    "every reply on disk at most once",
    "a completed packet: every reply exactly once",
    "no partial message, no temporary file",
    "pointers never move back",
    "no message skipped for good (pointer past undelivered mail)",
    "TOLVARN.DAT, TOLVARN.RPH, LASTUSxx.DAT, LREAD.DAT well-formed",
    "work directory empty after the call",
    "no process of the call left",
    "every call ends (no node held)"};

constexpr uint16_t kGeneral = 1;
constexpr uint16_t kNews = 3;  // echomail: message 1 is not mail
constexpr const char* kBadDir = "C:\\OPUS\\BAD\\";

struct Stats {
  std::mutex lock;
  int faults[kFaultCount] = {};
  int checks[kInvariantCount] = {};
  int broken[kInvariantCount] = {};
  std::map<int, int> exit_codes;
  int calls = 0;
  int packets_completed = 0;
  int resends = 0;
  int left_after_kill = 0;
  bool quiet = false;
};
Stats stats;

void Check(Invariant which, bool ok, const std::string& what) {
  std::lock_guard<std::mutex> hold(stats.lock);
  ++stats.checks[which];
  if (ok) return;
  ++stats.broken[which];
  std::fprintf(stderr, "BROKEN: %s: %s\n", kInvariantNames[which], what.c_str());
}

// ---- the shared installation ------------------------------------------

struct Shared {
  std::string root;         // the BBS tree (a tmpfs when it could be mounted)
  std::string callers;      // the callers' own directories, outside it
  bool mounted = false;
  int uid = -1, gid = -1;   // the door's user when the soak is root
  uint64_t seed = 0;
  E2eInstall install;
  std::mutex fault_lock;    // the faults every node shares
  int read_only_users = 0;
  bool disk_full = false;
};
Shared shared;

std::string Host(const char* dos_dir) { return SampleHostPath(shared.root, dos_dir); }

void GiveToDoorUser(const std::string& path) {
  if (shared.uid < 0) return;
  (void)lchown(path.c_str(), static_cast<uid_t>(shared.uid), static_cast<gid_t>(shared.gid));
  std::error_code ec;
  if (!fs::is_directory(path, ec) || fs::is_symlink(path, ec)) return;
  for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    (void)lchown(it->path().c_str(), static_cast<uid_t>(shared.uid), static_cast<gid_t>(shared.gid));
  }
}

std::string FillerPath() { return shared.root + "FILLER"; }

// Fills the file system to the last block.
void FillDisk() {
  std::lock_guard<std::mutex> hold(shared.fault_lock);
  if (shared.disk_full || !shared.mounted) return;
  shared.disk_full = true;
  int fd = open(FillerPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  off_t at = 0;
  for (off_t chunk = 16 << 20; chunk >= 4096; chunk /= 4) {
    while (fallocate(fd, 0, at, chunk) == 0) at += chunk;
  }
  close(fd);
}

void FreeDisk() {
  std::lock_guard<std::mutex> hold(shared.fault_lock);
  if (!shared.disk_full) return;
  shared.disk_full = false;
  unlink(FillerPath().c_str());
}

// A read-only bind mount of the area's directory when the soak may mount
// (root ignores file modes), its modes otherwise.
void ReadOnlyArea(bool on) {
  std::lock_guard<std::mutex> hold(shared.fault_lock);
  std::string news = Host("C:\\OPUS\\MSG\\FIDONEWS\\");
  news.pop_back();
  const bool was = shared.read_only_users > 0;
  shared.read_only_users += on ? 1 : -1;
  const bool ro = shared.read_only_users > 0;
  if (was == ro) return;
  if (geteuid() == 0) {
    if (ro) {
      if (mount(news.c_str(), news.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          mount(nullptr, news.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        umount2(news.c_str(), MNT_DETACH);
      }
    } else {
      umount2(news.c_str(), MNT_DETACH);
    }
    return;
  }
  chmod(news.c_str(), ro ? 0555 : 0755);
  chmod((news + "/LREAD.DAT").c_str(), ro ? 0444 : 0644);
}

// ---- processes of one call --------------------------------------------

// The processes whose environment carries the call's tag.
std::vector<int> TaggedProcesses(const std::string& tag, const char* only_named = nullptr) {
  std::vector<int> found;
  const std::string wanted = "SOAK_CALL=" + tag;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = ReadHostFile(e.path().string() + "/environ");
    bool tagged = false;
    for (std::size_t at = 0; at < env.size();) {
      std::size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      if (env.compare(at, end - at, wanted) == 0) tagged = true;
      at = end + 1;
    }
    if (!tagged) continue;
    if (only_named != nullptr) {
      std::string comm = ReadHostFile(e.path().string() + "/comm");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (comm != only_named) continue;
    }
    found.push_back(std::atoi(name.c_str()));
  }
  return found;
}

// ---- the message base --------------------------------------------------

struct MessageFacts {
  std::vector<std::string> markers;
  bool whole = true;
};

std::mutex base_lock;
std::map<std::string, MessageFacts> base_cache;  // host path -> what it holds

std::vector<std::string> MessageDirs() {
  return {Host("C:\\OPUS\\MSG\\LOCAL\\"), Host("C:\\OPUS\\MSG\\FIDONEWS\\"),
          Host("C:\\OPUS\\MSG\\SUPPORT\\"), Host(kBadDir), shared.install.door_dir + "BAD/"};
}

// Every marker on disk with its count; *temps counts temporary files.
std::map<std::string, int> MarkersOnDisk(int* temps) {
  std::lock_guard<std::mutex> hold(base_lock);
  std::map<std::string, int> count;
  *temps = 0;
  for (const std::string& dir : MessageDirs()) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (IsMessageTempName(name)) ++*temps;
      if (name.size() < 5 || UpperText(name.substr(name.size() - 4)) != ".MSG") continue;
      auto it = base_cache.find(e.path().string());
      if (it == base_cache.end()) {
        std::string bytes = ReadHostFile(e.path().string());
        MessageFacts facts;
        for (std::size_t at = bytes.find("SOAK-"); at != std::string::npos;
             at = bytes.find("SOAK-", at + 1)) {
          std::size_t end = bytes.find_first_of("\r\n \xe3", at);
          facts.markers.push_back(bytes.substr(at, end == std::string::npos ? end : end - at));
        }
        // The door ends every message it writes with a NUL; the BBS's own
        // messages need only their header.
        facts.whole = bytes.size() >= kStoredHeaderSize &&
                      (facts.markers.empty() || bytes.back() == '\0');
        if (!facts.whole) {
          Check(kWholeMessages, false, e.path().string() + " is not a whole message");
        }
        it = base_cache.emplace(e.path().string(), facts).first;
      }
      for (const std::string& m : it->second.markers) ++count[m];
    }
  }
  return count;
}

// ---- one node ------------------------------------------------------------

struct Packet {
  std::string id;
  std::vector<std::string> markers;
};

struct Node {
  int number = 1;
  SampleCaller caller;
  E2eInstall install;
  std::mt19937_64 random;
  std::string dir;       // the caller's directory
  bool pending = false;  // a packet not yet known to be posted whole
  Packet packet;
  std::set<std::pair<uint16_t, uint32_t>> delivered;
  std::map<uint16_t, uint16_t> last_read;
  bool killed_last = false;
};

std::mutex completed_lock;
std::vector<Packet> completed;

int Pick(Node& node, int n) { return static_cast<int>(node.random() % static_cast<uint64_t>(n)); }

void MakePacket(Node& node, int call) {
  node.packet = Packet{};
  node.packet.id = std::to_string(node.number) + "-" + std::to_string(call);
  std::vector<RepReply> replies;
  const int count = 1 + Pick(node, 30);
  for (int k = 1; k <= count; ++k) {
    RepReply r;
    const std::string marker = "SOAK-" + std::to_string(shared.seed) + "-N" + node.packet.id +
                               "-" + std::to_string(k);
    r.to = "ALL";
    r.from = UpperText(node.caller.name);
    r.conference = Pick(node, 3) == 0 ? kNews : kGeneral;
    if (Pick(node, 12) == 0) r.from = "SOMEONE ELSE";  // an orphan, to BAD
    r.subject = "Soak " + std::to_string(k);
    std::vector<std::string> lines = {marker};
    const int size = Pick(node, 8) == 0 ? 120 : 1 + Pick(node, 12);
    for (int i = 0; i < size; ++i) lines.push_back(std::string(60, static_cast<char>('a' + (k + i) % 26)));
    r.text = RepText(lines);
    replies.push_back(r);
    node.packet.markers.push_back(marker);
  }
  const std::string out = node.dir + "out/";
  fs::remove_all(out);
  fs::create_directories(out);
  WriteRepFile(out + "SAMPLE.MSG", RepFileBytes("SAMPLE", replies));
  Child zip;
  if (!zip.Start({.argv = {"zip", "-j", "-q", out + "SAMPLE.REP", out + "SAMPLE.MSG"}}) ||
      !zip.Wait(20000) || zip.code() != 0) {
    std::fprintf(stderr, "soak: zip failed for packet %s\n", node.packet.id.c_str());
  }
  node.pending = true;
}

// The messages of a whole packet the caller holds: (conference, number).
void NoteDelivered(Node& node, const std::string& packet) {
  const std::string dir = node.dir + "unzipped/";
  fs::remove_all(dir);
  std::map<std::string, std::string> files = Unzip(packet, dir);
  auto it = files.find("MESSAGES.DAT");
  if (it == files.end()) return;
  const std::string& m = it->second;
  for (std::size_t at = kQwkBlockSize; at + kQwkBlockSize <= m.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(m.data() + at);
    const uint16_t conference = GetU16(b + kQwkConference);
    const uint32_t number = static_cast<uint32_t>(std::atol(m.substr(at + kQwkNumber, 7).c_str()));
    node.delivered.insert({conference, number});
    long blocks = std::atol(m.substr(at + kQwkBlocks, 6).c_str());
    if (blocks < 1) break;
    at += static_cast<std::size_t>(blocks) * kQwkBlockSize;
  }
}

bool PacketIsWhole(const std::string& packet) {
  if (!HostFileExists(packet)) return false;
  Child test;
  return test.Start({.argv = {"unzip", "-tqq", packet}}) && test.Wait(20000) && test.code() == 0;
}

// What one call is to do and where its fault strikes.
struct Plan {
  Fault fault = kNoFault;
  Phase phase = kScan;
  int delay_ms = 0;
  std::string tag;
};

struct CallRun {
  DoorRun run;
  Plan plan;
  bool struck = false;
  bool killed = false;  // SIGKILL of the door
};

// Injects the call's fault now; child is the caller's transfer program.
void Strike(CallRun& c, Child* child) {
  if (c.struck) return;
  c.struck = true;
  {
    std::lock_guard<std::mutex> hold(stats.lock);
    ++stats.faults[c.plan.fault];
  }
  switch (c.plan.fault) {
    case kCarrierScan: case kCarrierMenu: case kCarrierDownload: case kCarrierUpload:
    case kCarrierImport:
      if (child != nullptr) child->Kill();
      c.run.HangUp();
      break;
    case kKillDoor:
      c.killed = true;
      c.run.Signal(SIGKILL);
      break;
    case kTermDoor: c.run.Signal(SIGTERM); break;
    case kKillTransfer:
      for (const char* name : {"sz", "rz", "lsz", "lrz"}) {
        for (int pid : TaggedProcesses(c.plan.tag, name)) kill(pid, SIGKILL);
      }
      break;
    case kFullDisk:
      // Full for a moment, as when a spool or a log fills it; every node's
      // calls of that moment meet it too.
      FillDisk();
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        FreeDisk();
      }).detach();
      break;
    default: break;
  }
}

// Waits for the first of the texts to appear on the side after offset
// from of its screen text; its index, or -1 (the door ended, or the time
// ran out).
int ExpectAny(DoorRun& run, E2eSide side, const std::vector<std::string>& texts, int timeout_ms,
              std::size_t from) {
  const std::string never("\0", 1);
  for (int waited = 0; waited <= timeout_ms; waited += 100) {
    const std::string screen = run.Screen(side);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (screen.find(texts[i], from) != std::string::npos) {
        (void)run.Expect(side, texts[i], 1000);  // moves the harness past it
        return static_cast<int>(i);
      }
    }
    if (run.Ended(0)) return -1;
    run.Expect(side, never, 100);
  }
  return -1;
}

// Lets the door run for the plan's delay, then strikes when the phase is now.
void MaybeStrike(CallRun& c, Phase now) {
  if (c.plan.fault == kNoFault || c.plan.fault == kReadOnlyArea || c.plan.phase != now) return;
  c.run.Expect(kConsole, std::string("\0", 1), c.plan.delay_ms);
  Strike(c, nullptr);
}

// Runs the caller's program on the line; the fault strikes during it when
// it is the phase's.
int TransferOnLine(CallRun& c, Phase phase, const std::vector<std::string>& argv,
                   const std::string& dir, const std::string& first) {
  c.run.PauseLine(true);
  Child child;
  if (!child.Start({.argv = argv, .dir = dir, .line_fd = c.run.LineFd(), .relayed = true,
                    .relay_first = first, .stderr_path = dir + "transfer.err"})) {
    c.run.PauseLine(false);
    return -1;
  }
  const std::string never("\0", 1);
  const bool strikes = c.plan.fault != kNoFault && c.plan.fault != kReadOnlyArea && c.plan.phase == phase;
  // Once the door has said how its side ended, the caller's program gets
  // a few seconds more (a receiver may wait long for a lost closing "OO").
  const std::size_t from = c.run.Screen(kConsole).size();
  static const char* const kDoorSideEnded[] = {"packet successfully transferred", "An error occurred",
                                               "Tolvarn is parsing your packet", "Press Enter"};
  int grace = -1;
  for (int waited = 0; waited < 90000 && grace != 0 && !child.Wait(0); waited += 50) {
    c.run.Expect(kConsole, never, 50);
    if (strikes && !c.struck && waited >= c.plan.delay_ms) Strike(c, &child);
    if (grace > 0) {
      grace -= 50;
    } else if (grace < 0 && (c.run.Ended(0) || [&] {
                 const std::string screen = c.run.Screen(kConsole);
                 for (const char* t : kDoorSideEnded) {
                   if (screen.find(t, from) != std::string::npos) return true;
                 }
                 return false;
               }())) {
      grace = 5000;
    }
  }
  if (!child.Wait(0)) child.Kill();
  int code = child.code();
  c.run.PauseLine(false);
  // A transfer quicker than the delay: the fault comes right after it.
  if (strikes) Strike(c, nullptr);
  return code;
}

// Brings a door that is still running back to the main menu and out: the
// call's script may have lost its way after a fault.
void WindDown(DoorRun& run) {
  const std::string never("\0", 1);
  for (int attempt = 0; attempt < 40 && !run.Ended(0); ++attempt) {
    const std::string screen = run.Screen(kConsole);
    const std::string tail = screen.substr(screen.size() > 160 ? screen.size() - 160 : 0);
    if (tail.rfind("Press Enter") != std::string::npos &&
        tail.rfind("Press Enter") + 30 > tail.size()) {
      run.Type(kLine, "\r");
    } else if (tail.rfind("Enter or Select:") != std::string::npos &&
               tail.rfind("Enter or Select:") + 30 > tail.size()) {
      run.Type(kLine, "A\r");
    } else {
      run.Type(kLine, "Q\r");
    }
    run.Expect(kConsole, never, 700);
  }
}

Plan ChoosePlan(Node& node, int call, bool faults) {
  Plan p;
  p.tag = std::to_string(node.number) + "-" + std::to_string(call);
  if (!faults || Pick(node, 4) == 0) return p;
  int kinds = kFaultCount - 1;
  do {
    p.fault = static_cast<Fault>(1 + Pick(node, kinds));
  } while (p.fault == kFullDisk && !shared.mounted);
  switch (p.fault) {
    case kCarrierScan: p.phase = kScan; break;
    case kCarrierMenu: p.phase = kMenu; break;
    case kCarrierDownload: p.phase = kDownload; break;
    case kCarrierUpload: p.phase = kUpload; break;
    case kCarrierImport: p.phase = kImport; break;
    case kKillTransfer: p.phase = Pick(node, 2) ? kDownload : kUpload; break;
    default: p.phase = static_cast<Phase>(Pick(node, kPhaseCount)); break;
  }
  p.delay_ms = Pick(node, p.phase == kDownload || p.phase == kUpload ? 1500 : 150);
  return p;
}

uint16_t CallerLastRead(const Node& node, const char* dos_dir) {
  return CallerPointer(shared.install, dos_dir, node.caller.user_key).LastRead;
}

void CheckFiles(Node& node) {
  const std::string dat = ReadHostFile(shared.install.door_dir + "TOLVARN.DAT");
  Check(kWellFormed, dat.size() % kDoorRecordSize == 0,
        "TOLVARN.DAT of " + std::to_string(dat.size()) + " bytes");
  const std::string rph = ReadHostFile(shared.install.door_dir + "TOLVARN.RPH");
  bool rph_ok = rph.size() % 64 == 0;
  for (std::size_t at = 0; rph_ok && at < rph.size(); at += 64) rph_ok = static_cast<uint8_t>(rph[at + 4]) <= 2;
  Check(kWellFormed, rph_ok, "TOLVARN.RPH of " + std::to_string(rph.size()) + " bytes");
  const std::string user = ReadHostFile(node.install.caller_file);
  Check(kWellFormed, user.size() == kBbsUserSize, node.install.caller_file + " of " +
                                                      std::to_string(user.size()) + " bytes");
  for (const char* d : {"C:\\OPUS\\MSG\\LOCAL\\", "C:\\OPUS\\MSG\\FIDONEWS\\"}) {
    const std::string lread = ReadHostFile(Host(d) + "LREAD.DAT");
    std::set<uint32_t> keys;
    bool ok = lread.size() % kLastReadRecordSize == 0;
    for (std::size_t at = 0; ok && at + kLastReadRecordSize <= lread.size(); at += kLastReadRecordSize) {
      ok = keys.insert(GetU32(reinterpret_cast<const uint8_t*>(lread.data() + at))).second;
    }
    Check(kWellFormed, ok, std::string(d) + "LREAD.DAT");
  }
}

void CheckPointers(Node& node) {
  for (const auto& [conference, dos_dir] :
       std::vector<std::pair<uint16_t, const char*>>{{kGeneral, "C:\\OPUS\\MSG\\LOCAL\\"},
                                                     {kNews, "C:\\OPUS\\MSG\\FIDONEWS\\"}}) {
    const uint16_t now = CallerLastRead(node, dos_dir);
    const uint16_t before = node.last_read[conference];
    Check(kPointersForward, now >= before,
          "node " + std::to_string(node.number) + " area " + std::to_string(conference) + ": " +
              std::to_string(before) + " -> " + std::to_string(now));
    node.last_read[conference] = std::max(now, before);
    const std::string dir = Host(dos_dir);
    for (uint32_t n = 1; n <= now; ++n) {
      if (conference == kNews && n == 1) continue;
      const std::string path = dir + std::to_string(n) + ".MSG";
      std::string bytes = ReadHostFile(path);
      if (bytes.size() < kStoredHeaderSize) continue;
      StoredMessage m;
      DecodeStoredHeader(reinterpret_cast<const uint8_t*>(bytes.data()), &m);
      if (FieldText(m.FromName) == node.caller.name) continue;  // not packed for its writer
      Check(kNothingSkipped, node.delivered.count({conference, n}) > 0,
            "node " + std::to_string(node.number) + " area " + std::to_string(conference) +
                " message " + std::to_string(n) + " below pointer " + std::to_string(now) +
                " never delivered");
    }
  }
}

void CheckWorkDir(Node& node, bool killed) {
  if (killed) return;  // the next start empties it
  std::vector<std::string> left;
  const std::string work = shared.root + "WORK0" + std::to_string(node.number) + "/";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(work, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = fs::relative(it->path(), work).string();
    if (name != "TOLVARN$.SWP" && name != "TOLVARN$.SWP/TOLVARN$.OWN") left.push_back(name);
  }
  std::string names;
  for (const auto& n : left) names += " " + n;
  Check(kWorkDirEmpty, left.empty(), "node " + std::to_string(node.number) + " left" + names);
}

void CheckProcesses(const Plan& plan, bool killed) {
  std::vector<int> left;
  for (int waited = 0; waited <= (killed ? 15000 : 5000); waited += 100) {
    left = TaggedProcesses(plan.tag);
    if (left.empty()) break;
    usleep(100 * 1000);
  }
  if (killed) {
    if (!left.empty()) {
      std::lock_guard<std::mutex> hold(stats.lock);
      ++stats.left_after_kill;
    }
  } else {
    Check(kNoProcessLeft, left.empty(),
          "call " + plan.tag + ": " + std::to_string(left.size()) + " processes left");
  }
  // An orphan is its new parent's to reap: the soak waits for its own
  // children only, by their ids (the harness's waits depend on that).
  for (int pid : left) kill(pid, SIGKILL);
}

void CheckReplies(const std::vector<Packet>& packets_done) {
  int temps = 0;
  std::map<std::string, int> on_disk = MarkersOnDisk(&temps);
  for (const auto& [marker, n] : on_disk) {
    Check(kAtMostOnce, n <= 1, marker + " is on disk " + std::to_string(n) + " times");
  }
  for (const Packet& p : packets_done) {
    for (const std::string& m : p.markers) {
      auto it = on_disk.find(m);
      int n = it == on_disk.end() ? 0 : it->second;
      Check(kCompleteOnce, n == 1, m + " of completed packet " + p.id + " is on disk " +
                                       std::to_string(n) + " times");
    }
  }
}

// One call of a node; faults per plan.
void OneCall(Node& node, int call, bool faults) {
  // A call into a full file system ends at once; the callers of that
  // moment wait for room rather than spend their calls on it.
  for (int waited = 0; waited < 5000; waited += 50) {
    {
      std::lock_guard<std::mutex> hold(shared.fault_lock);
      if (!shared.disk_full) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!node.pending) MakePacket(node, call);
  else {
    std::lock_guard<std::mutex> hold(stats.lock);
    ++stats.resends;
  }
  CallRun c;
  c.plan = ChoosePlan(node, call, faults);
  {
    std::lock_guard<std::mutex> hold(stats.lock);
    if (c.plan.fault == kNoFault || c.plan.fault == kReadOnlyArea) ++stats.faults[c.plan.fault];
    ++stats.calls;
  }
  if (c.plan.fault == kReadOnlyArea) ReadOnlyArea(true);
  E2eInstall install = node.install;
  install.env.push_back("SOAK_CALL=" + c.plan.tag);
  bool import_done = false;
  if (c.run.Start(install) && c.run.Expect(kLine, "Select:", 30000)) {
    // The download.
    c.run.Type(kLine, "D\r");
    bool going = c.run.Expect(kLine, "Tolvarn is now scanning message areas");
    if (going) MaybeStrike(c, kScan);
    going = going && c.run.Expect(kLine, "Enter or Select:", 60000);
    if (going) MaybeStrike(c, kMenu);
    if (going) {
      c.run.Type(kLine, "\r");
      going = c.run.Expect(kLine, "Start your download now ...");
    }
    if (going) {
      static const std::string kHeader = "**\x18" "B00";
      const std::string in = node.dir + "in/";
      fs::remove_all(in);
      fs::create_directories(in);
      if (c.run.Expect(kLine, kHeader, 30000)) {
        const std::string& raw = c.run.Raw(kLine);
        int rz = TransferOnLine(c, kDownload, {"rz", "-b"}, in, raw.substr(raw.rfind(kHeader)));
        // What the caller holds whole is delivered, whatever rz said.
        (void)rz;
        if (PacketIsWhole(in + "SAMPLE.QWK")) NoteDelivered(node, in + "SAMPLE.QWK");
      }
      going = c.run.Expect(kConsole, "Select:", 60000);
      if (going && c.run.Screen(kConsole).find("An error occurred") != std::string::npos) {
        going = TypeAfterTransfer(c.run, "A\r", "Download canceled") &&
                c.run.Expect(kConsole, "Select:");
      }
    }
    // The upload.
    if (going && !c.run.Ended(0)) {
      going = TypeAfterTransfer(c.run, "U\r", "Tolvarn is waiting your packet.") &&
              c.run.Expect(kLine, "Enter or Select:");
      if (going) {
        c.run.Type(kLine, "\r");
        going = c.run.Expect(kLine, "Start your UpLoad now...");
      }
      if (going) {
        const std::size_t from = c.run.Screen(kConsole).size();
        (void)TransferOnLine(c, kUpload, {"sz", "-b", "SAMPLE.REP"}, node.dir + "out/", "");
        const int seen = ExpectAny(c.run, kConsole,
                                   {"Tolvarn is parsing your packet", "Press Enter to Continue"}, 30000,
                                   from);
        going = seen == 0;
        if (going) MaybeStrike(c, kImport);
        going = going && c.run.Expect(kConsole, "Press Enter to Continue", 60000);
        import_done = going;
        if (going) going = TypeAfterTransfer(c.run, "\r", "Select:");
      }
    }
    if (going && !c.run.Ended(0)) (void)QuitAfterTransfer(c.run);
  }
  WindDown(c.run);
  // Whatever happened, the door must end by itself now (a killed one has).
  int code = c.run.WaitExit(60000);
  Check(kCallEnds, code >= 0, "call " + c.plan.tag + " (" + kFaultNames[c.plan.fault] +
                                  ") did not end:\n" + c.run.Screen(kConsole));
  if (c.plan.fault == kFullDisk) FreeDisk();  // at the latest
  if (c.plan.fault == kReadOnlyArea) ReadOnlyArea(false);
  {
    std::lock_guard<std::mutex> hold(stats.lock);
    ++stats.exit_codes[code];
    if (!stats.quiet) {
      std::fprintf(stderr, "call %-6s %-34s exit %3d%s\n", c.plan.tag.c_str(),
                   kFaultNames[c.plan.fault], code, import_done ? "  posted" : "");
    }
    if (std::getenv("SOAK_SCREENS") != nullptr) {
      std::fprintf(stderr, "---- %s\n%s\n----\n", c.plan.tag.c_str(), c.run.Screen(kConsole).c_str());
    }
  }
  // An import seen to its end: every reply of the packet is on disk now,
  // once.  A packet the reader was told was posted already counts too.
  std::vector<Packet> done;
  if (import_done) {
    node.pending = false;
    done.push_back(node.packet);
    std::lock_guard<std::mutex> hold(completed_lock);
    completed.push_back(node.packet);
    ++stats.packets_completed;
  }
  CheckProcesses(c.plan, c.killed);
  CheckWorkDir(node, c.killed);
  CheckFiles(node);
  CheckPointers(node);
  CheckReplies(done);
  node.killed_last = c.killed;
}

void RunNode(Node* node, int calls, int first_call, bool faults) {
  for (int i = 0; i < calls; ++i) OneCall(*node, first_call + i, faults);
}

// ---- set-up ----------------------------------------------------------------

SampleCaller NodeCaller(int n) {
  static const char* const kNames[] = {"John Doe", "Mary Major", "Ann Other", "Bob Baker",
                                       "Cy Carter", "Di Dunn", "Ed Evans", "Flo Fox"};
  SampleCaller c;
  c.name = kNames[(n - 1) % 8];
  c.alias = "";
  c.user_key = 0x1000u + static_cast<uint32_t>(n);
  c.baud = 38400;
  c.port = 0;
  c.minutes = 600;
  c.help_level = 6;
  return c;
}

bool SetUp(int nodes, const std::string& dir) {
  shared.root = dir + "bbs/";
  shared.callers = dir + "callers/";
  fs::create_directories(shared.root);
  fs::create_directories(shared.callers);
  if (geteuid() == 0) {
    shared.mounted = mount("soak", shared.root.c_str(), "tmpfs", 0, "size=512m,mode=0755") == 0;
  }
  E2eOptions options = DefaultE2eOptions();
  options.remote = true;
  options.caller = NodeCaller(1);
  options.config_lines = "TEMPDIR C:\\WORK##\nLOGFILE C:\\TOLV##.LOG\nMAXMSGS 300\n";
  std::string error;
  if (!InstallSampleBbs(shared.root, options, &shared.install, &error)) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return false;
  }
  shared.install.uid = shared.uid;
  shared.install.gid = shared.gid;
  // The mail every caller finds: a few hundred messages, some large.
  std::mt19937 random(static_cast<unsigned>(shared.seed));
  for (uint32_t n = 1; n <= 240; ++n) {
    std::string text;
    const int lines = n % 20 == 0 ? 400 : 10 + static_cast<int>(random() % 40);
    for (int i = 0; i < lines; ++i) {
      for (int j = 0; j < 70; ++j) text.push_back(static_cast<char>('!' + random() % 90));
      text.push_back('\r');
    }
    SampleMessage m = Message("Base " + std::to_string(n), text);
    m.from = "Zed Zebra";
    WriteSampleMessage(shared.root, n <= 160 ? "C:\\OPUS\\MSG\\LOCAL\\" : "C:\\OPUS\\MSG\\FIDONEWS\\",
                       n <= 160 ? n : n - 159, m);
  }
  std::string records;
  for (int n = 1; n <= nodes; ++n) {
    SampleCaller c = NodeCaller(n);
    std::string file = "C:\\OPUS\\LASTUS" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".DAT";
    WriteSampleFile(shared.root, file, CallerBytes(c));
    std::string rec(kDoorRecordSize, '\0');
    auto* r = reinterpret_cast<uint8_t*>(rec.data());
    PutU32(r + kDoorUserKey, c.user_key);
    for (uint16_t a : {kGeneral, kNews}) r[kDoorAreaBits + a / 8] |= static_cast<uint8_t>(1u << (a % 8));
    r[kDoorCompressor] = 1;
    r[kDoorProtocol] = 1;
    PutU32(r + kDoorNext, 0xffffffffu);
    rec.replace(kDoorUserName, c.name.size(), c.name);
    records += rec;
  }
  WriteHostFile(shared.install.door_dir + "TOLVARN.DAT", records);
  fs::create_directories(Host(kBadDir));
  GiveToDoorUser(shared.root);
  chmod(shared.root.c_str(), 0755);
  return true;
}

void PrintTables(int nodes) {
  std::printf("\nseed %llu, %d calls on %d nodes, %d packets posted whole, %d resends%s\n",
              static_cast<unsigned long long>(shared.seed), stats.calls, nodes,
              stats.packets_completed, stats.resends,
              shared.mounted ? "" : " (no tmpfs: no full file system)");
  std::printf("\n%-36s %6s\n", "fault", "calls");
  for (int f = 0; f < kFaultCount; ++f) std::printf("%-36s %6d\n", kFaultNames[f], stats.faults[f]);
  std::printf("\n%-64s %7s %7s\n", "invariant", "checks", "broken");
  for (int i = 0; i < kInvariantCount; ++i) {
    std::printf("%-64s %7d %7d\n", kInvariantNames[i], stats.checks[i], stats.broken[i]);
  }
  std::printf("\nexit codes:");
  for (const auto& [code, n] : stats.exit_codes) std::printf("  %d: %d", code, n);
  std::printf("\nprocesses left after a SIGKILL of the door (killed by the soak): %d\n",
              stats.left_after_kill);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 12, nodes = 3;
  std::string dir;
  shared.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--calls") calls = std::atoi(value().c_str());
    else if (a == "--nodes") nodes = std::atoi(value().c_str());
    else if (a == "--seed") shared.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--dir") dir = value();
    else if (a == "--quiet") stats.quiet = true;
    else {
      std::fprintf(stderr, "usage: soak [--calls N] [--nodes N] [--seed S] [--dir DIR] [--quiet]\n");
      return 2;
    }
  }
  if (calls < 1 || nodes < 1 || nodes > 8) {
    std::fprintf(stderr, "soak: 1 to 8 nodes, at least one call\n");
    return 2;
  }
  std::printf("soak: seed %llu, %d calls on %d nodes\n", static_cast<unsigned long long>(shared.seed),
              calls, nodes);
  std::fflush(stdout);
#ifdef TOLVARN_SOAK_SOURCE_DIR
  setenv("TOLVARN_SOURCE_DIR", TOLVARN_SOAK_SOURCE_DIR, 0);
#endif
  signal(SIGPIPE, SIG_IGN);
  std::string scratch;
  if (dir.empty()) {
    char name[] = "/tmp/tolvarn-soak-XXXXXX";
    if (mkdtemp(name) == nullptr) return 2;
    scratch = dir = std::string(name) + "/";
  } else if (dir.back() != '/') {
    dir += '/';
  }
  chmod(dir.c_str(), 0755);
  if (!SetUp(nodes, dir)) return 2;
  PrependToPath(TransferScriptDir());

  std::vector<Node> all(static_cast<std::size_t>(nodes));
  for (int n = 1; n <= nodes; ++n) {
    Node& node = all[static_cast<std::size_t>(n - 1)];
    node.number = n;
    node.caller = NodeCaller(n);
    node.install = shared.install;
    node.install.node = n;
    node.install.caller_file =
        SampleHostPath(shared.root, "C:\\OPUS\\LASTUS0" + std::to_string(n) + ".DAT");
    node.random.seed(shared.seed * 1000003u + static_cast<uint64_t>(n));
    node.dir = shared.callers + "node" + std::to_string(n) + "/";
    fs::create_directories(node.dir);
  }
  std::vector<std::thread> threads;
  for (int n = 0; n < nodes; ++n) {
    const int share = calls / nodes + (n < calls % nodes ? 1 : 0);
    threads.emplace_back(RunNode, &all[static_cast<std::size_t>(n)], share, 1, true);
  }
  for (auto& t : threads) t.join();
  // Every packet still waiting is sent again without faults until posted.
  for (int round = 0; round < 3; ++round) {
    threads.clear();
    for (auto& node : all) {
      if (node.pending) threads.emplace_back(RunNode, &node, 1, 1000 + round, false);
    }
    for (auto& t : threads) t.join();
  }
  for (const auto& node : all) {
    Check(kCompleteOnce, !node.pending, "node " + std::to_string(node.number) +
                                            ": packet " + node.packet.id + " never posted whole");
  }
  int temps = 0;
  (void)MarkersOnDisk(&temps);
  Check(kWholeMessages, temps == 0, std::to_string(temps) + " temporary files in the areas");
  CheckReplies(completed);

  PrintTables(nodes);
  int broken = 0;
  for (int i = 0; i < kInvariantCount; ++i) broken += stats.broken[i];
  std::printf("%s\n", broken == 0 ? "no invariant broken" : "INVARIANTS BROKEN");
  // A directory of the sysop's choosing is kept, mounted, for a look.
  if (!scratch.empty()) {
    if (shared.mounted) umount2(shared.root.c_str(), MNT_DETACH);
    fs::remove_all(scratch);
  }
  return broken == 0 ? 0 : 1;
}
