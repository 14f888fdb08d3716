// The shared sample BBS and the run guard of the fuzz targets.
#include "fuzz/fuzz_util.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/dos_files.h"
#include "platform/exit_chain.h"
#include "rep/reply_lines.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace fuzz {
namespace {

// Gives the fuzz targets a scratch BBS and a way to survive the door's own exits. Root builds the
// tree once per process and notes which descriptors are open at that point; ResetDoor then puts
// the door's global state back for an input. Guarded runs the target's body with an exit step that
// throws RunEnded, so an ExitRun inside the door unwinds to the guard and the process lives on.
// Afterwards the guard compares the open descriptors with the noted ones and aborts on a leak.
struct RunEnded {
  int code;
};

// True while ThrowingStep waits on the exit chain. A normal return leaves it linked for the next
// input; a run that ended has used it up, so the step clears this flag and Guarded links it again.
bool step_linked = false;
constexpr int kMostChannels = 4;

void ThrowingStep(int code) {
  step_linked = false;
  throw RunEnded{code};
}

// Reads this process's descriptors from /proc. The directory stream has a descriptor of its own,
// which is left out because it is closed before the set is used.
std::set<int> OpenFiles() {
  std::set<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  int own = dirfd(d);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  closedir(d);
  return fds;
}

std::set<int>& BaseFiles() {
  static std::set<int> base;
  return base;
}

std::string root_path;

// Root registers this after root_path was constructed, so at exit it runs before that string is
// destroyed. The error_code form keeps a failed removal from throwing during exit.
void RemoveRoot() {
  std::error_code ec;
  if (!root_path.empty()) std::filesystem::remove_all(root_path, ec);
}

const char* const kMessageDirs[] = {
    "C:\\OPUS\\MSG\\LOCAL\\",   "C:\\OPUS\\MSG\\NETMAIL\\", "C:\\OPUS\\MSG\\FIDONEWS\\",
    "C:\\OPUS\\MSG\\PRIVATE\\", "C:\\OPUS\\MSG\\PUBLIC\\",  "C:\\OPUS\\MSG\\NEWS\\",
    "C:\\OPUS\\MSG\\SYSOP\\",   "C:\\OPUS\\MSG\\BETA\\",    "C:\\OPUS\\MSG\\SUPPORT\\",
    "C:\\OPUS\\BAD\\",          "C:\\PROG\\BAD\\"};

}  // namespace

std::string HostPath(std::string_view dos_path) { return SampleHostPath(Root(), dos_path); }

// Truncation matters: without it a short input would keep the tail of a longer one before it.
void WriteFile(std::string_view dos_path, std::string_view bytes) {
  std::ofstream out(HostPath(dos_path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string& Root() {
  if (!root_path.empty()) return root_path;
  const char* shm = "/dev/shm";
  // /dev/shm is held in memory on Linux, which keeps the many small file writes off the disk.
  std::string base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/tolvarn-fuzz-XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so pattern holds the real directory
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root_path = pattern + "/";
  std::atexit(RemoveRoot);
  UseSampleDrive(root_path);
  SampleBbs bbs;
  bbs.areas = SampleAreasOfEveryKind();
  bbs.file_areas = {{.number = 1}, {.number = 12, .name = "QWK packets",
                                    .download_dir = "C:\\OPUS\\QWK\\"}};
  WriteSampleBbs(root_path, bbs);
  for (const char* d : {"WORK", "PROG", "OPUS/BAD", "OPUS/QWK"}) {
    std::filesystem::create_directories(root_path + d);
  }
  SampleCaller caller;
  caller.name = "John Smith";
  WriteSampleFile(root_path, "C:\\OPUS\\LASTUS01.DAT", CallerBytes(caller));
  // RemoveNewMessages spares these three by name; a number added here must be added there too.
  for (int n : {2, 3, 17}) {
    SampleMessage m;
    m.subject = "Seed " + std::to_string(n);
    WriteSampleMessage(root_path, "C:\\OPUS\\MSG\\LOCAL\\", static_cast<uint32_t>(n), m);
  }
  // Taken last, so descriptors opened while the tree was built are not counted as leaks later.
  BaseFiles() = OpenFiles();
  return root_path;
}

void ResetDoor() {
  Root();
  CloseLog();
  ResetSettings();
  Config.SystemDir = "C:\\OPUS\\";
  Config.PrmPath = "C:\\OPUS\\OPUS.PRM";
  Config.BbsId = "MYBBS";
  Config.BadPath = "C:\\OPUS\\BAD\\";
  Config.ProgramDir = "C:\\PROG\\";
  Config.DataDir = "C:\\PROG\\";
  Config.SysopName = "Sam Sysop";
  Config.SystemName = "Sample BBS";
  Config.SystemAddress = {2, 250, 100, 0};
  Config.EchoLogFile = "C:\\OPUS\\ECHOTOSS.LOG";
  Config.MsgId = true;
  Config.LogMode = 3;
  SampleCaller caller;
  caller.name = "John Smith";
  caller.alias = "Jack";
  std::string raw = CallerBytes(caller);
  // Copies just the first kBbsUserSize bytes, so CallerBytes must return at least that many.
  std::copy(raw.begin(), raw.begin() + kBbsUserSize, BbsUser.Raw.begin());
  ResetRunValues();
  ::Run.PortNumber = 255;
  ::Run.LocalMode = true;
  DoorUser = DoorUserState{};
  OpenLog("C:\\NUL");
  (void)DosChangeDir("C:\\WORK");
}

void RemoveNewMessages() {
  for (const char* d : kMessageDirs) {
    std::error_code ec;
    std::filesystem::path dir = HostPath(d);
    if (!std::filesystem::is_directory(dir, ec)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      bool seed = std::string_view(d) == "C:\\OPUS\\MSG\\LOCAL\\" &&
                  (name == "2.MSG" || name == "3.MSG" || name == "17.MSG");
      // The size test leaves a file named just ".MSG" alone.
      if (!seed && name.size() > 4 && name.compare(name.size() - 4, 4, ".MSG") == 0) {
        std::filesystem::remove(e.path(), ec);
      }
    }
  }
  // The files were removed through the host's file system, behind the DOS layer, so what it
  // remembers of these directories must be dropped.
  DosForgetCache();
}

bool Guarded(void (*body)(const uint8_t* data, std::size_t size), const uint8_t* data,
             std::size_t size) {
  Root();
  if (!step_linked) {
    LinkExitStep(ThrowingStep);
    step_linked = true;
  }
  // The door works in its work directory; libFuzzer reads and writes its
  // corpus by the paths it was given, relative to where it started.
  std::error_code ec;
  std::filesystem::path start = std::filesystem::current_path(ec);
  bool normal = true;
  try {
    body(data, size);
  } catch (const RunEnded&) {
    normal = false;
  }
  // The log that ResetDoor opened would otherwise be counted as a file left open.
  CloseLog();
  // Files (paths) must all be closed again; the host layer's own channels
  // (a signal pipe, the directory watch) are made once and kept.
  int channels = 0;
  for (int fd : OpenFiles()) {
    if (BaseFiles().count(fd)) continue;
    // readlink adds no terminator, so the buffer starts zeroed and its last byte is never offered.
    char target[512] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    (void)!readlink(link.c_str(), target, sizeof target - 1);
    // A file's link is an absolute path, while a pipe reads like "pipe:[123]" and is counted as a
    // channel.
    if (target[0] != '/') {
      ++channels;
      continue;
    }
    if (normal) {
      std::fprintf(stderr, "file descriptor %d (%s) left open after a normal return\n", fd, target);
      std::abort();
    }
    // An ended run was cut off by the exception, so files still open are expected and closed here.
    close(fd);
  }
  if (channels > kMostChannels) {
    std::fprintf(stderr, "%d host channels open: they pile up\n", channels);
    std::abort();
  }
  std::filesystem::current_path(start, ec);
  return normal;
}

}  // namespace fuzz
