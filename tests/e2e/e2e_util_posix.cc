// The end-to-end harness on POSIX: forkpty for the local console, openpty
// for the caller's line, poll for every wait (never a fixed sleep).
#include "tests/e2e/e2e_util.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/transfer_util.h"
#include "text/text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCallerDosPath = "C:\\OPUS\\LOCALUSR.DAT";
constexpr const char* kRemoteCallerDosPath = "C:\\OPUS\\LASTUS01.DAT";
// The descriptor a socket line has in the door: two digits, which a plain
// sh cannot redirect itself.
constexpr int kSocketLineFd = 17;

// How long a typed console key may go unanswered before the next is typed.
constexpr int kKeyAnswerMs = 1000;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
}

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

std::string ProgramPath() {
  const char* exe = std::getenv("TOLVARN_EXE");
  if (exe && *exe) return exe;
#ifdef TOLVARN_E2E_PROGRAM
  return TOLVARN_E2E_PROGRAM;
#else
  return "";
#endif
}

// The build puts the help files beside the program; a source tree's help/
// is the fallback.
std::vector<std::string> HelpSourceDirs(const std::string& program) {
  std::vector<std::string> dirs = {fs::path(program).parent_path().string()};
  dirs.push_back(std::string(TOLVARN_SOURCE_DIR) + "/help");
  return dirs;
}

constexpr const char* kFakeClockLibraries[] = {
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
    "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
    "/usr/lib/faketime/libfaketime.so.1",
};

std::string FakeClockLibrary() {
  for (const char* path : kFakeClockLibraries) {
    if (fs::exists(path)) return path;
  }
  return "";
}

// Replaces the file whole, so that a reader never sees half of it.
void ReplaceHostFile(const std::string& path, std::string_view data) {
  WriteHostFile(path + ".new", data);
  fs::rename(path + ".new", path);
}

}  // namespace

E2eOptions DefaultE2eOptions() {
  E2eOptions o;
  o.bbs.areas = SampleAreasOfEveryKind();
  o.bbs.file_areas = {SampleFileArea{}};
  o.caller.name = "John Doe";
  o.caller.minutes = 60;
  o.caller.help_level = 6;  // full menus: every label visible
  return o;
}

std::string BaseE2eConfig(bool remote) {
  std::string cfg;
  cfg += "BBSID SAMPLE\n";
  cfg += remote ? "" : std::string("LOCALUSER ") + kCallerDosPath + "\n";
  cfg += "TEMPDIR C:\\WORK\n";
  cfg += "LOGFILE C:\\TOLVARN.LOG\n";
  cfg += "LOCALQWK C:\\LOCALQWK\n";
  cfg += "LOCALREP C:\\LOCALREP\n";
  cfg += "TIMELIMIT 45\n";
  cfg += "PACKER TEXT ZIP\n";
  cfg += "PACKER COMPRESS zip -j -q\n";
  cfg += "PACKER UNCOMPRESS unzip -o -q\n";
  cfg += "PACKER TEXT ZIP stored\n";
  cfg += "PACKER COMPRESS zip -0 -j -q\n";
  cfg += "PACKER UNCOMPRESS unzip -o -q\n";
  cfg += "PROTOCOL TEXT ZMODEM\n";
  cfg += "PROTOCOL DOWNLOAD zsend\n";
  cfg += "PROTOCOL UPLOAD zrecv\n";
  cfg += "PROTOCOL TEXT ZMODEM again\n";
  cfg += "PROTOCOL DOWNLOAD zsend\n";
  cfg += "PROTOCOL UPLOAD zrecv\n";
  return cfg;
}

bool InstallSampleBbs(const std::string& root, const E2eOptions& options, E2eInstall* install,
                      std::string* error) {
  *install = E2eInstall{};
  install->root = root;
  install->door_dir = root + "DOOR/";
  install->remote = options.remote;
  install->stdio_line = options.remote && options.stdio_line;
  install->socket_line = options.remote && !options.stdio_line && options.socket_line;
  install->telnet_line = options.remote && options.telnet_line;
  install->telnet_binary = options.telnet_binary;
  std::string program = ProgramPath();
  if (program.empty() || !fs::exists(program)) {
    *error = "door program not found (TOLVARN_EXE): " + program;
    return false;
  }
  std::error_code ec;
  fs::create_directories(install->door_dir, ec);
  // A copy of the program: its own directory holds TOLVARN.DAT, which must
  // not be shared between tests.
  install->program = install->door_dir + "tolvarn";
  fs::copy_file(program, install->program, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = "cannot copy " + program + ": " + ec.message();
    return false;
  }
  for (const std::string& help : HelpSourceDirs(program)) {
    if (!fs::is_directory(help)) continue;
    for (const auto& entry : fs::directory_iterator(help)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 4 || name.substr(name.size() - 4) != ".OEC") continue;
      if (fs::exists(install->door_dir + name)) continue;
      fs::copy_file(entry.path(), install->door_dir + name, ec);
    }
  }
  WriteSampleBbs(root, options.bbs);
  const char* caller_path = options.remote ? kRemoteCallerDosPath : kCallerDosPath;
  WriteSampleFile(root, caller_path, CallerBytes(options.caller));
  install->caller_file = SampleHostPath(root, caller_path);
  install->config = install->door_dir + "TOLVARN.CFG";
  WriteHostFile(install->config, BaseE2eConfig(options.remote) + options.config_lines);
  install->log_file = SampleHostPath(root, "C:\\TOLVARN.LOG");
  for (const char* dir : {"C:\\LOCALQWK\\", "C:\\LOCALREP\\"}) {
    fs::create_directories(SampleHostPath(root, dir), ec);
  }
  return true;
}

bool LogHasLine(const std::string& log, std::string_view text) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t at = line.find(" TOLV ");
    if (at != std::string::npos && line.substr(at + 6) == text) return true;
  }
  return false;
}

void WriteDoorRecord(const E2eInstall& install, uint32_t user_key, const E2eDoorRecord& record) {
  std::string r(252, '\0');
  auto* b = reinterpret_cast<uint8_t*>(r.data());
  PutU32(b + 0, user_key);
  b[4] = record.options;
  for (uint16_t area : record.areas) {
    if (area < 1280) b[6 + area / 8] = static_cast<uint8_t>(b[6 + area / 8] | (1u << (area % 8)));
  }
  b[168] = record.compressor;
  b[169] = record.protocol;
  b[170] = 0;                   // chunk 0
  PutU32(b + 171, 0xffffffffu);  // end of the chain
  WriteHostFile(install.door_dir + "TOLVARN.DAT", r);
}

std::string ReadCallerRecord(const E2eInstall& install) {
  return ReadHostFile(install.caller_file);
}

// ---- ScreenText ------------------------------------------------------------

std::string ScreenText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == 0x1b) {
      // ESC [ parameters final-byte; a lone ESC is dropped.
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        i += 2;
        while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
      }
      continue;
    }
    if (c == 0x16 && i + 1 < raw.size()) {
      // AVATAR/0: ^V^A attr, ^V^B, ^V^G, ^V^H row col.
      unsigned char cmd = static_cast<unsigned char>(raw[i + 1]);
      std::size_t skip = cmd == 0x01 ? 2 : cmd == 0x08 ? 3 : 1;
      i += skip;
      continue;
    }
    if (c == 0) continue;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// ---- DoorRun -------------------------------------------------------------------

DoorRun::~DoorRun() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (console_fd_ >= 0) close(console_fd_);
  if (line_fd_ >= 0) close(line_fd_);
}

bool DoorRun::FakeClockAvailable() { return !FakeClockLibrary().empty(); }

bool DoorRun::UseFakeClock(const std::string& dir) {
  if (!FakeClockAvailable()) return false;
  clock_file_ = dir + "FAKETIME.TXT";
  clock_minutes_ = 0;
  ReplaceHostFile(clock_file_, "+0\n");
  return true;
}

void DoorRun::AdvanceClockMinutes(int minutes) {
  clock_minutes_ += minutes;
  ReplaceHostFile(clock_file_, "+" + std::to_string(clock_minutes_) + "m\n");
}

std::vector<std::string> DoorRun::DoorArgs(const E2eInstall& install,
                                           const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {install.program};
  if (install.remote) args.push_back("-T" + std::to_string(install.node));
  if (install.config_arg) args.push_back(install.config);
  for (const auto& a : extra_args) args.push_back(a);
  return args;
}

void DoorRun::ExecDoor(const E2eInstall& install, std::vector<std::string>& args,
                       const std::string& line) {
  setenv("TOLVARN_DRIVE_C", install.root.c_str(), 1);
  setenv("OPUS", "C:\\OPUS\\OPUS", 1);
  setenv("TERM", "ansi", 1);
  if (!line.empty()) setenv("TOLVARN_PORT0", line.c_str(), 1);
  for (const std::string& e : install.env) {
    std::size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), eq == std::string::npos ? "" : e.c_str() + eq + 1, 1);
  }
  if (install.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(install.gid)) != 0)) {
    _exit(125);
  }
  if (install.uid >= 0 && setuid(static_cast<uid_t>(install.uid)) != 0) _exit(125);
  if (!clock_file_.empty()) {
    setenv("LD_PRELOAD", FakeClockLibrary().c_str(), 1);
    setenv("FAKETIME_TIMESTAMP_FILE", clock_file_.c_str(), 1);
    setenv("FAKETIME_NO_CACHE", "1", 1);
    // A door built with AddressSanitizer refuses a preloaded library
    // ahead of its runtime; the clock library does not touch memory.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
  }
  if (chdir(install.root.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The line pty is left in its default (cooked) modes, as a BBS hands it
// over: the door sets it up itself.
bool DoorRun::StartOnStdio(const E2eInstall& install, const std::vector<std::string>& extra_args) {
  int line_slave = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&line_fd_, &line_slave, nullptr, nullptr, &ws) != 0) return false;
  SetCloseOnExec(line_fd_);
  SetCloseOnExec(line_slave);
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(line_slave);
    return false;
  }
  std::vector<std::string> args = DoorArgs(install, extra_args);
  pid_t pid = fork();
  if (pid < 0) {
    close(line_slave);
    close(err_pipe[0]);
    close(err_pipe[1]);
    return false;
  }
  if (pid == 0) {
    // Its own session with the line as controlling terminal: hanging up
    // reaches the door as it would under the BBS.
    setsid();
    (void)ioctl(line_slave, TIOCSCTTY, 0);
    dup2(line_slave, 0);
    dup2(line_slave, 1);
    dup2(err_pipe[1], 2);
    ExecDoor(install, args, "stdio");
  }
  pid_ = pid;
  close(line_slave);
  close(err_pipe[1]);
  console_fd_ = err_pipe[0];
  return true;
}

bool DoorRun::Start(const E2eInstall& install, const std::vector<std::string>& extra_args) {
  if (!Launch(install, extra_args)) return false;
  PassOpeningPause(install);
  return true;
}

void DoorRun::PassOpeningPause(const E2eInstall& install) {
  // A line handed over is typed on by its own client, not by us.
  if (install.line_socket >= 0) return;
  // Where the door finds its screens: beside TOLVARN.DAT, beside the
  // program, or in an installed layout's data directory.
  const fs::path program_dir = fs::path(install.program).parent_path();
  std::string screen;
  for (const fs::path& dir : {fs::path(install.door_dir), program_dir,
                              program_dir.parent_path() / "share" / "tolvarn"}) {
    screen = ReadHostFile((dir / "INITIAL.OEC").string());
    if (!screen.empty()) break;
  }
  if (UpperText(screen).find("[ENTER]") == std::string::npos) return;
  const E2eSide side = install.remote ? E2eSide::kLine : E2eSide::kConsole;
  if (!Expect(side, "Press Enter to Continue")) return;
  // A remote call's screens are echoed on the console too: the tests' next
  // look there starts after this pause as well.
  if (install.remote && !install.stdio_line) (void)Expect(E2eSide::kConsole, "Press Enter to Continue");
  Type(side, "\r");
}

bool DoorRun::Launch(const E2eInstall& install, const std::vector<std::string>& extra_args) {
  std::lock_guard<std::mutex> hold(HarnessForkLock());
  if (install.stdio_line) return StartOnStdio(install, extra_args);
  int line_slave = -1;
  int line_socket = -1;
  std::string line_name;
  if (install.telnet_line && install.line_socket >= 0) {
    line_socket = fcntl(install.line_socket, F_DUPFD_CLOEXEC, 3);
    if (line_socket < 0) return false;
    line_name = "telnet:" + std::to_string(kSocketLineFd);
  } else if (install.socket_line || install.telnet_line) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    line_fd_ = fds[0];
    line_socket = fds[1];
    line_name = (install.telnet_line ? "telnet:" : "fd:") + std::to_string(kSocketLineFd);
    telnet_line_ = install.telnet_line;
    telnet_ = TelnetPeer{};
    telnet_.accept_binary = install.telnet_binary;
  } else if (install.remote) {
    char name[256] = {0};
    if (openpty(&line_fd_, &line_slave, name, nullptr, nullptr) != 0) return false;
    line_name = name;
    MakeRaw(line_slave);
    SetCloseOnExec(line_fd_);
    SetCloseOnExec(line_slave);
  }
  std::vector<std::string> args = DoorArgs(install, extra_args);

  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_t pid = forkpty(&console_fd_, nullptr, nullptr, &ws);
  if (pid < 0) return false;
  if (pid == 0) {
    MakeRaw(0);
    if (line_socket == kSocketLineFd) {
      fcntl(kSocketLineFd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else if (line_socket >= 0) {
      dup2(line_socket, kSocketLineFd);  // the copy stays open across exec
    }
    ExecDoor(install, args, line_name);
  }
  pid_ = pid;
  SetCloseOnExec(console_fd_);
  if (line_socket >= 0) close(line_socket);
  // The door opens the line by name; our copy of its slave end would keep
  // the line up after HangUp.
  if (line_slave >= 0) close(line_slave);
  return true;
}

void DoorRun::Pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  int which[2];
  if (console_fd_ >= 0) {
    fds[n] = {console_fd_, POLLIN, 0};
    which[n++] = 0;
  }
  if (line_fd_ >= 0 && !line_paused_) {
    fds[n] = {line_fd_, POLLIN, 0};
    which[n++] = 1;
  }
  // Nothing left to read: only the exit is awaited.
  int r = poll(n ? fds : nullptr, n, n ? timeout_ms : (timeout_ms < 10 ? timeout_ms : 10));
  if (r <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got > 0 && which[i] == 1 && telnet_line_) {
      std::string reply;
      telnet_.Decode(std::string_view(buf, static_cast<std::size_t>(got)), &raw_[1], &reply);
      if (!reply.empty()) WriteAll(line_fd_, reply);
    } else if (got > 0) {
      raw_[which[i]].append(buf, static_cast<std::size_t>(got));
    } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      // The door closed its end (EIO on a pty master): stop watching.
      if (which[i] == 0) {
        close(console_fd_);
        console_fd_ = -1;
      }
    }
  }
}

bool DoorRun::Exited() {
  if (exited_) return true;
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                   : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }
  return exited_;
}

bool DoorRun::Expect(E2eSide side, std::string_view text, int timeout_ms) {
  int s = side == E2eSide::kConsole ? 0 : 1;
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    std::string screen = ScreenText(raw_[s]);
    std::size_t at = screen.find(text, seen_[s]);
    if (at != std::string::npos) {
      seen_[s] = at + text.size();
      return true;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    if (Exited()) {
      // Collect what is still buffered, then give up.
      std::size_t before = raw_[s].size();
      Pump(0);
      if (raw_[s].size() == before) return false;
      continue;
    }
    Pump(static_cast<int>(left < 100 ? left : 100));
  }
}

void DoorRun::WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(w);
  }
}

void DoorRun::TypeRaw(std::string_view bytes) {
  if (line_fd_ >= 0) WriteAll(line_fd_, bytes);
}

void DoorRun::Type(E2eSide side, std::string_view keys) {
  if (side == E2eSide::kLine) {
    if (line_fd_ >= 0) WriteAll(line_fd_, telnet_line_ ? TelnetPeer::Keys(keys) : std::string(keys));
    return;
  }
  // The console gets one key at a time, each answered by some output (its
  // echo, or the line end after Enter) or a pause before the next, as a
  // sysop types.  A key the door does not answer at once is kept by it, so
  // it is never typed again.
  for (char key : keys) {
    if (console_fd_ < 0) break;
    const std::size_t before = raw_[0].size();
    WriteAll(console_fd_, std::string_view(&key, 1));
    const int64_t deadline = NowMs() + kKeyAnswerMs;
    while (raw_[0].size() == before && console_fd_ >= 0 && NowMs() < deadline && !Exited()) {
      Pump(static_cast<int>(deadline - NowMs()));
    }
  }
}

int DoorRun::WaitExit(int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (!Exited()) {
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      exited_ = true;
      exit_code_ = -1;
      break;
    }
    // Keep draining the ptys so the door never blocks on a full buffer.
    Pump(static_cast<int>(left < 50 ? left : 50));
  }
  Pump(0);
  return exit_code_;
}

bool DoorRun::Ended(int timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  while (!Exited() && NowMs() < deadline) Pump(static_cast<int>(std::min<int64_t>(50, deadline - NowMs())));
  return Exited();
}

void DoorRun::HangUp() {
  if (line_fd_ >= 0) {
    close(line_fd_);
    line_fd_ = -1;
  }
}

bool DoorRun::Signal(int signal_number) {
  return pid_ > 0 && !exited_ && kill(pid_, signal_number) == 0;
}

bool DoorRun::LineInDefaultModes() const {
  termios t{};
  if (line_fd_ < 0 || tcgetattr(line_fd_, &t) != 0) return false;
  return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

const std::string& DoorRun::Raw(E2eSide side) const {
  return raw_[side == E2eSide::kConsole ? 0 : 1];
}

std::string DoorRun::Screen(E2eSide side) const { return ScreenText(Raw(side)); }
