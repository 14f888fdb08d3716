// The program launcher on the host: posix_spawn with the words, redirections
// and program search done here, never by a shell.

#include "platform/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_files.h"
#include "platform/host_tree.h"
#include "platform/port.h"
#include "platform/port_internal.h"
#include "text/text.h"

extern char** environ;

namespace {

struct EnvEntry {
  std::string name;  // upper case
  std::string value;
};
std::vector<EnvEntry> env_table;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

bool HasDirectoryPart(std::string_view name) {
  for (char c : name) {
    if (IsSeparator(c)) return true;
  }
  return name.size() >= 2 && name[1] == ':';
}

std::string_view LastComponent(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  if (cut == std::string_view::npos && name.size() >= 2 && name[1] == ':') cut = 1;
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool HasExtension(std::string_view name) {
  std::string_view last = LastComponent(name);
  std::size_t dot = last.find('.');
  return dot != std::string_view::npos && dot > 0;
}

bool EndsWithBat(std::string_view path) {
  return path.size() >= 4 && UpperText(path.substr(path.size() - 4)) == ".BAT";
}

// The host path of an ordinary file at a DOS path, or empty.
std::string FindFile(const std::string& path) {
  DosFindEntry entry;
  if (DosStat(path, &entry) != kDosOk || entry.is_dir) return {};
  return DosHostPath(path);
}

// A telnet line cannot be handed to a program that does not speak telnet:
// the program gets one end of a socket pair, the door relays the other.
struct Relay {
  TelnetLine* line = nullptr;
  int ours = -1;    // the door's end
  int theirs = -1;  // the program's end (close-on-exec; dup2'd for it)
  bool from_caller = false;

  Relay() = default;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() {
    if (ours >= 0) close(ours);
    if (theirs >= 0) close(theirs);
  }
  bool Active() const { return line != nullptr; }
};

// Sets up the relay for a telnet port once; false when the port is no
// telnet line or the pair cannot be made.
bool OpenRelay(uint16_t port, Relay* relay) {
  if (relay->Active()) return true;
  TelnetLine* line = PortTelnetLine(port);
  if (line == nullptr) return false;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  relay->line = line;
  relay->ours = pair[0];
  relay->theirs = pair[1];
  return true;
}

// "COM3" or "COM3:" gives 2; anything else -1.
int ComPortOf(std::string_view target) {
  std::string up = UpperText(target);
  if (!up.empty() && up.back() == ':') up.pop_back();
  if (up.size() < 4 || up.compare(0, 3, "COM") != 0 || up.size() > 8) return -1;
  int n = 0;
  for (std::size_t i = 3; i < up.size(); ++i) {
    if (up[i] < '0' || up[i] > '9') return -1;
    n = n * 10 + (up[i] - '0');
  }
  return n >= 1 && n <= 255 ? n - 1 : -1;
}

// A descriptor of our own (close-on-exec, above stderr) for a source fd.
int DupHigh(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

int OpenHigh(const std::string& path, int flags) {
  // O_NONBLOCK so that opening a serial line does not wait for carrier.
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0660);
  if (fd < 0) return -1;
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (fd < 3) {
    int high = DupHigh(fd);
    close(fd);
    fd = high;
  }
  return fd;
}

enum class Direction { kIn, kOut, kAppend };

// Opens a redirection target; -1 when it cannot be opened.
int OpenTarget(std::string_view target, Direction dir, Relay* relay) {
  int flags = dir == Direction::kIn       ? O_RDONLY
              : dir == Direction::kAppend ? O_WRONLY | O_CREAT | O_APPEND
                                          : O_WRONLY | O_CREAT | O_TRUNC;
  std::string up = UpperText(target);
  if (up == "NUL" || up == "NUL:") return OpenHigh("/dev/null", flags);
  int port = ComPortOf(target);
  if (port >= 0) {
    std::string line = PortDeviceSpec(static_cast<uint16_t>(port));
    if (line == "stdio") return DupHigh(dir == Direction::kIn ? 0 : 1);
    if (line.compare(0, 7, "telnet:") == 0) {
      if (!OpenRelay(static_cast<uint16_t>(port), relay)) return -1;
      if (dir == Direction::kIn) relay->from_caller = true;
      return DupHigh(relay->theirs);
    }
    if (line.compare(0, 3, "fd:") == 0) {
      std::string digits = line.substr(3);
      if (digits.empty() || digits.size() > 6 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
      }
      return DupHigh(std::atoi(digits.c_str()));
    }
    // A device is never created or cut.
    return OpenHigh(line, dir == Direction::kIn ? O_RDONLY : O_WRONLY);
  }
  return OpenHigh(DosHostPath(target), flags);
}

// The words of a parameter text with their redirections taken out.
struct Plan {
  std::vector<std::string> args;
  int stdin_fd = -1;   // ours, or -1 to inherit
  int stdout_fd = -1;
  bool failed = false;
  Relay relay;
  // The program's environment when it differs from the door's (a relayed
  // line is named to it as "fd:N"), and the number it finds its end under.
  std::vector<std::string> env;
  int line_number = -1;

  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  ~Plan() {
    if (stdin_fd >= 0) close(stdin_fd);
    if (stdout_fd >= 0) close(stdout_fd);
  }
  void Set(int* slot, int fd) {
    if (*slot >= 0) close(*slot);
    *slot = fd;
    if (fd < 0) failed = true;
  }
};

bool HoldsControlByte(std::string_view name) {
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return true;
  }
  return false;
}

// The names in the work directory may be anything a caller's archive held:
// they are taken as they are on disk and never handed over in a form a
// program could read as an option.
void ExpandWildcards(const std::string& word, std::vector<std::string>* args) {
  std::string_view pattern = LastComponent(word);
  std::string prefix = word.substr(0, word.size() - pattern.size());
  std::vector<HostEntry> entries;
  std::vector<std::string> found;
  if (HostListDirectory(prefix.empty() ? std::string() : DosHostPath(prefix), &entries) == kDosOk) {
    for (const HostEntry& e : entries) {
      if (e.kind != HostKind::kFile || HoldsControlByte(e.name) ||
          !DosWildcardMatch(pattern, e.name)) {
        continue;
      }
      found.push_back(prefix.empty() && e.name[0] == '-' ? "./" + e.name : prefix + e.name);
    }
  }
  if (found.empty()) {
    args->push_back(word);
    return;
  }
  args->insert(args->end(), found.begin(), found.end());
}

// A transfer program on a telnet line finds its line where the door had
// it, through the same variable, as "fd:N": N is its end of the relay.
void PlanRelayedLine(const LaunchOptions& options, Plan* plan) {
  if (!OpenRelay(options.port_number, &plan->relay)) {
    plan->failed = true;
    return;
  }
  plan->relay.from_caller = true;
  std::string device = PortDeviceSpec(options.port_number);
  plan->line_number = std::atoi(device.c_str() + 7);
  const std::string name = "TOLVARN_PORT" + std::to_string(options.port_number) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, name.size()) != name) plan->env.emplace_back(*e);
  }
  plan->env.push_back(name + "fd:" + std::to_string(plan->line_number));
}

void BuildPlan(std::string_view parameters, const LaunchOptions& options, Plan* plan) {
  if (options.port_held) {
    plan->Set(&plan->stdin_fd, OpenHigh("/dev/null", O_RDONLY));
    if (PortIsStdio(options.port_number)) plan->Set(&plan->stdout_fd, DupHigh(2));
  }
  if (!options.port_held && PortIsTelnet(options.port_number)) {
    PlanRelayedLine(options, plan);
    if (plan->failed) return;
  }
  // A transfer program opens its line itself; only a "stdio" line is its
  // standard input.  The door's own stdin is the sysop's keyboard.
  if (!options.port_held && !PortIsStdio(options.port_number)) {
    plan->Set(&plan->stdin_fd, OpenHigh("/dev/null", O_RDONLY));
  }
  std::vector<std::string> words = SplitWords(parameters);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w[0] == '<' || w[0] == '>') {
      Direction dir = w[0] == '<' ? Direction::kIn : Direction::kOut;
      std::size_t skip = 1;
      if (w.size() > 1 && w[0] == '>' && w[1] == '>') {
        dir = Direction::kAppend;
        skip = 2;
      }
      std::string target = w.substr(skip);
      if (target.empty()) {
        if (i + 1 >= words.size()) {
          plan->failed = true;
          return;
        }
        target = words[++i];
      }
      plan->Set(dir == Direction::kIn ? &plan->stdin_fd : &plan->stdout_fd,
                OpenTarget(target, dir, &plan->relay));
      if (plan->failed) return;
    } else if (w.find_first_of("*?") != std::string::npos) {
      ExpandWildcards(w, &plan->args);
    } else {
      plan->args.push_back(w);
    }
  }
}

// Limits that the child inherits from the door around its start: the soft
// limits are lowered for the start and put back at once after it.
struct ChildLimits {
  bool set = false;
  struct rlimit fsize {}, core {};

  explicit ChildLimits(int64_t bytes) {
    if (bytes <= 0) return;
    if (getrlimit(RLIMIT_FSIZE, &fsize) != 0 || getrlimit(RLIMIT_CORE, &core) != 0) return;
    struct rlimit f = fsize, c = core;
    rlim_t want = static_cast<rlim_t>(bytes);
    if (f.rlim_max == RLIM_INFINITY || want < f.rlim_max) f.rlim_cur = want;
    c.rlim_cur = 0;
    set = setrlimit(RLIMIT_FSIZE, &f) == 0 && setrlimit(RLIMIT_CORE, &c) == 0;
  }
  void Restore() {
    if (!set) return;
    (void)setrlimit(RLIMIT_FSIZE, &fsize);
    (void)setrlimit(RLIMIT_CORE, &core);
    set = false;
  }
  ~ChildLimits() { Restore(); }
};

// What the launcher watches while a program runs: the disk use below dir
// against the write limit, its run time, and the caller's watch.
struct Monitor {
  std::string dir;
  int64_t base = 0;
  int64_t limit = 0;
  uint32_t start = 0;
  uint32_t time_limit = 0;
  bool (*watch)(void* context, uint64_t moved) = nullptr;
  void* context = nullptr;
  uint16_t stopped_with = 0;  // the LaunchCode once the program must end
  // A transfer program on a line it holds itself: its traffic is what the
  // host counts it (and what it started) reading and writing.
  bool traffic = false;
  uint64_t moved = 0;       // changes whenever that count did
  uint64_t last_count = 0;
  int samples = 0;
  // The write limit's walk of the work directory: once per tick (or per 32
  // looks, on a clock that stands still), not at every relay step.
  uint32_t walked_at = 0;
  int looks_since_walk = -1;  // -1: never walked
};

bool OverWriteLimit(Monitor* m) {
  if (m->limit <= 0) return false;
  const uint32_t now = TicksNow();
  if (m->looks_since_walk >= 0 && now == m->walked_at && ++m->looks_since_walk < 32) return false;
  m->walked_at = now;
  m->looks_since_walk = 0;
  return HostTreeUse(m->dir) - m->base > m->limit;
}

// A small file of /proc, whole; false when it cannot be read.
bool ReadProc(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  text->clear();
  while ((n = read(fd, buf, sizeof buf)) > 0 && text->size() < 65536) {
    text->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return n == 0;
}

// Bytes read and written so far by pid and its descendants (the host's
// rchar and wchar); false when the host does not tell.
bool TreeTraffic(pid_t pid, uint64_t* total, int* budget) {
  if (--*budget < 0) return true;
  const std::string base = "/proc/" + std::to_string(pid);
  std::string io;
  if (!ReadProc(base + "/io", &io)) return false;
  for (const char* key : {"rchar: ", "wchar: "}) {
    std::size_t at = io.find(key);
    if (at != std::string::npos) *total += std::strtoull(io.c_str() + at + 7, nullptr, 10);
  }
  std::string children;
  if (!ReadProc(base + "/task/" + std::to_string(pid) + "/children", &children)) return true;
  const char* p = children.c_str();
  char* end = nullptr;
  for (long child = std::strtol(p, &end, 10); end != p; child = std::strtol(p, &end, 10)) {
    p = end;
    (void)TreeTraffic(static_cast<pid_t>(child), total, budget);
  }
  return true;
}

// About once a second: has the program moved a byte?  Where the host does
// not tell, it counts as moving (the idle limit then never applies).
void SampleTraffic(Monitor* m, pid_t pid) {
  if (!m->traffic || ++m->samples % 100 != 1) return;
  uint64_t count = 0;
  int budget = 64;
  if (!TreeTraffic(pid, &count, &budget) || count != m->last_count) ++m->moved;
  m->last_count = count;
}

// The code the program is to be stopped with now, 0 while it may run on.
uint16_t MonitorCheck(Monitor* m, uint64_t moved) {
  if (m->stopped_with != 0) return m->stopped_with;
  if (OverWriteLimit(m)) {
    m->stopped_with = kLaunchWriteLimit;
  } else if (m->time_limit > 0 && TicksNow() - m->start > m->time_limit) {
    m->stopped_with = kLaunchTimeLimit;
  } else if (m->watch != nullptr && m->watch(m->context, moved)) {
    m->stopped_with = kLaunchStopped;
  }
  return m->stopped_with;
}

bool RelayStop(void* context, uint64_t moved) {
  return MonitorCheck(static_cast<Monitor*>(context), moved) != 0;
}

// Kills what is left of the program's process group (it is its own
// session's leader: the group's number is its pid) and reaps the program.
int EndGroup(pid_t pid) {
  (void)kill(-pid, SIGKILL);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  return status;
}

// Waits until the program ends or the monitor stops it.  The program is
// seen to end before it is reaped, so that its group can still be named.
int WaitChild(pid_t pid, Monitor* m) {
  for (;;) {
    siginfo_t info{};
    int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) break;
    if (r < 0 && errno != EINTR) break;
    SampleTraffic(m, pid);
    if (MonitorCheck(m, m->moved) != 0) break;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  int status = EndGroup(pid);
  // A program that met the file-size limit and handled the error itself
  // ends with a code of its own.
  bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  if (m->stopped_with == 0 && failed && m->limit > 0 && HostTreeUse(m->dir) - m->base >= m->limit) {
    m->stopped_with = kLaunchWriteLimit;
  }
  return status;
}

uint16_t Spawn(const std::string& path, const std::vector<std::string>& args, Plan& plan,
               const LaunchOptions& options, int* spawn_error) {
  const int64_t write_limit = options.write_limit;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The DOS layer's current directory is the child's, whether or not it is
  // the process's.
  std::string cwd = DosCurrentDir();
  int rc = posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (rc == 0 && plan.stdin_fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, plan.stdin_fd, 0);
  if (rc == 0 && plan.stdout_fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, plan.stdout_fd, 1);
  if (rc == 0 && plan.line_number >= 0) {
    rc = posix_spawn_file_actions_adddup2(&actions, plan.relay.theirs, plan.line_number);
  }
  std::vector<char*> envp;
  for (const std::string& e : plan.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  // The door's ignored signals and mask must not reach the child.
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  // A session of its own: no controlling terminal to ask questions on,
  // and a process group that can be ended whole.
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                             POSIX_SPAWN_SETSID);
  }

  struct sigaction ignore {}, old_int {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);

  uint16_t result = kLaunchCannotStart;
  pid_t pid = -1;
  Monitor monitor;
  monitor.dir = cwd;
  monitor.limit = write_limit;
  // What was there before the child counts against nothing.
  monitor.base = write_limit > 0 ? HostTreeUse(cwd) : 0;
  monitor.time_limit = options.time_limit_ticks;
  monitor.watch = options.watch;
  monitor.context = options.watch_context;
  monitor.traffic = !options.port_held;
  ChildLimits limits(write_limit);
  if (rc == 0) {
    rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                     plan.env.empty() ? environ : envp.data());
  }
  limits.Restore();
  *spawn_error = rc;
  if (rc == 0) {
    monitor.start = TicksNow();
    int status = 0;
    if (plan.relay.Active()) {
      // Our copy of the program's end would keep its line open after it.
      close(plan.relay.theirs);
      plan.relay.theirs = -1;
      status = PortRelayTelnet(plan.relay.line, plan.relay.ours, pid, plan.relay.from_caller,
                               RelayStop, &monitor);
      plan.relay.ours = -1;
    } else {
      status = WaitChild(pid, &monitor);
    }
    if (WIFEXITED(status)) {
      result = static_cast<uint16_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      result = WTERMSIG(status) == SIGXFSZ ? uint16_t{kLaunchWriteLimit} : uint16_t{kLaunchSignal};
    }
    if (monitor.stopped_with != 0) result = monitor.stopped_with;
  } else if (rc == ENOENT) {
    result = kLaunchNotFound;
  }

  sigaction(SIGINT, &old_int, nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// Runs a script file through the command processor.
uint16_t SpawnThroughProcessor(const std::string& script, const std::vector<std::string>& args,
                               Plan& plan, const LaunchOptions& options) {
  std::string comspec = LaunchGetEnv("COMSPEC");
  std::string processor = comspec.empty() ? "/bin/sh" : FindFile(comspec);
  if (processor.empty() || access(processor.c_str(), X_OK) != 0) return kLaunchNotFound;
  std::vector<std::string> argv{processor, script};
  argv.insert(argv.end(), args.begin(), args.end());
  int spawn_error = 0;
  return Spawn(processor, argv, plan, options, &spawn_error);
}

}  // namespace

std::string LaunchGetEnv(std::string_view name) {
  std::string key = UpperText(name);
  for (const EnvEntry& e : env_table) {
    if (e.name == key) return e.value;
  }
  return DosGetEnv(key);
}

void LaunchSetEnv(std::string_view name, std::string_view value) {
  std::string key = UpperText(name);
  for (EnvEntry& e : env_table) {
    if (e.name == key) {
      e.value = value;
      return;
    }
  }
  env_table.push_back({key, std::string(value)});
}

void LaunchClearEnvironment() { env_table.clear(); }

std::string LaunchFindProgram(std::string_view program) {
  if (program.empty()) return {};
  std::string name(program);
  std::vector<std::string> candidates{name};
  if (!HasExtension(name)) {
    for (const char* ext : {".COM", ".EXE", ".BAT"}) candidates.push_back(name + ext);
  }
  if (HasDirectoryPart(name)) {
    for (const std::string& c : candidates) {
      std::string found = FindFile(c);
      if (!found.empty()) return found;
    }
    return {};
  }
  std::string path = LaunchGetEnv("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // Relative entries would name the current directory (the work directory).
    if (dir.empty() || dir[0] != '/') continue;
    if (dir.back() != '/') dir += '/';
    for (const std::string& c : candidates) {
      std::string found = FindFile(dir + c);
      if (!found.empty()) return found;
    }
  }
  return {};
}

uint16_t LaunchProgram(std::string_view program, std::string_view parameters,
                       const LaunchOptions& options) {
  // Files may have changed behind the DOS layer since its last listing.
  DosForgetCache();
  std::string path = LaunchFindProgram(program);
  if (path.empty()) return kLaunchNotFound;

  Plan plan;
  BuildPlan(parameters, options, &plan);
  if (plan.failed) return kLaunchRedirectFailed;

  uint16_t result;
  if (EndsWithBat(path) || access(path.c_str(), X_OK) != 0) {
    result = access(path.c_str(), R_OK) == 0 ? SpawnThroughProcessor(path, plan.args, plan, options)
                                              : uint16_t{kLaunchCannotStart};
  } else {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), plan.args.begin(), plan.args.end());
    int spawn_error = 0;
    result = Spawn(path, argv, plan, options, &spawn_error);
    // A runnable text file without a "#!" line: run it as a script, as
    // execvp would.
    if (spawn_error == ENOEXEC) result = SpawnThroughProcessor(path, plan.args, plan, options);
  }
  DosForgetCache();
  return result;
}
