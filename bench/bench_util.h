// Measuring helpers shared by the benchmark programs: wall time, peak
// memory, a fixed pseudo-random generator, the summary of repeated runs,
// digests of output files, the floors that use the kernel directly, and a
// pseudo-terminal standing in for the sysop's screen.
//
// The floors never go through the door's file layer: they are what any
// program must spend on the same files (open, read or write, close on host
// paths; one plain listing per directory).
#ifndef TOLVARN_BENCH_BENCH_UTIL_H_
#define TOLVARN_BENCH_BENCH_UTIL_H_

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// One command-line option of a benchmark: a word that sets *flag, or one
// whose next word is stored in *count (int or long) or *text.
struct BenchOption {
  const char* name;
  int* count = nullptr;
  long* lcount = nullptr;
  std::string* text = nullptr;
  bool* flag = nullptr;
};

// Takes every word of the command line by the table; false on an unknown
// word or a value missing at the end.
inline bool ParseBenchOptions(int argc, char** argv, std::initializer_list<BenchOption> table) {
  for (int i = 1; i < argc; ++i) {
    const BenchOption* hit = nullptr;
    for (const BenchOption& o : table) {
      if (std::strcmp(argv[i], o.name) == 0) hit = &o;
    }
    if (hit == nullptr) return false;
    if (hit->flag != nullptr) {
      *hit->flag = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (hit->count != nullptr) *hit->count = std::atoi(value);
    if (hit->lcount != nullptr) *hit->lcount = std::atol(value);
    if (hit->text != nullptr) *hit->text = value;
  }
  return true;
}

using BenchClock = std::chrono::steady_clock;

inline double MsSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// Peak resident set of this process so far, in KB.
inline long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// User and system CPU time of this process so far, in ms.
inline void CpuMs(double* user, double* system) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  *user = u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3;
  *system = u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3;
}

// Peak resident set of the largest child waited for, in KB.
inline long ChildPeakKb() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_maxrss;
}

// A small fixed generator, so every run writes the same input.
struct Dice {
  uint32_t state = 2024;
  uint32_t Roll(uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  }
};

// "12.3 11.9 ..." of the runs, in the order they ran.
inline std::string Runs(const std::vector<double>& v) {
  std::string s;
  for (double x : v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.1f", s.empty() ? "" : " ", x);
    s += buf;
  }
  return s;
}

inline double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// FNV-1a, 64 bits: enough to tell two outputs apart, and the same on every
// machine, so a reference value can be written down.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void Add(const void* data, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  void Add(const std::string& s) { Add(s.data(), s.size()); }
  // A host file's bytes from offset skip on, read in pieces; false when it
  // cannot be read.
  bool AddFile(const std::string& path, std::size_t skip = 0) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      std::size_t cut = std::min(skip, static_cast<std::size_t>(n));
      skip -= cut;
      Add(buf + cut, static_cast<std::size_t>(n) - cut);
    }
    ::close(fd);
    return n == 0;
  }
  std::string Hex() const {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
  }
};

// A whole host file; false when it cannot be read.
inline bool ReadHost(const std::string& path, std::string* data) {
  data->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data->append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

// The names of a host directory (no "." and ".."), sorted.
inline std::vector<std::string> ListHost(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline bool EndsWithNoCase(const std::string& s, const char* tail) {
  std::size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i], b = tail[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// ---- Raw floors -------------------------------------------------------------

// Every "*.msg" file of each directory, found by one plain listing per
// directory, opened by its host path, read to its end (one read for a file smaller than the
// buffer: a short read is the end) and closed.  *bytes is what was read.
inline double RawReadFloor(const std::vector<std::string>& host_dirs, int64_t* bytes) {
  static char buffer[65536];
  *bytes = 0;
  auto start = BenchClock::now();
  for (const std::string& dir : host_dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      std::fprintf(stderr, "floor: cannot list %s\n", dir.c_str());
      std::exit(1);
    }
    std::string path = dir;
    while (dirent* e = ::readdir(d)) {
      std::size_t len = std::strlen(e->d_name);
      if (len < 5 || (std::strcmp(e->d_name + len - 4, ".MSG") != 0 &&
                      std::strcmp(e->d_name + len - 4, ".msg") != 0)) {
        continue;
      }
      path.resize(dir.size());
      path += e->d_name;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        std::fprintf(stderr, "floor: cannot open %s%s\n", dir.c_str(), e->d_name);
        std::exit(1);
      }
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        *bytes += n;
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
      }
      ::close(fd);
    }
    ::closedir(d);
  }
  return MsSince(start);
}

// One file of size bytes created, written in 64 KB pieces and closed.
inline double RawWriteFloor(const std::string& host_path, int64_t size) {
  static std::vector<char> buffer(64 * 1024, ' ');
  auto start = BenchClock::now();
  int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "floor: cannot create %s\n", host_path.c_str());
    std::exit(1);
  }
  for (int64_t left = size; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<int64_t>(left, buffer.size()));
    if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) {
      std::fprintf(stderr, "floor: write failed\n");
      std::exit(1);
    }
    left -= static_cast<int64_t>(n);
  }
  ::close(fd);
  double ms = MsSince(start);
  ::unlink(host_path.c_str());
  return ms;
}

// ---- A pseudo-terminal as the sysop's screen ---------------------------------

// The master side of a pty whose output is read (and dropped) by a thread
// of its own, as a terminal would, so that the door never waits for room.
struct BenchPty {
  int master = -1;
  std::string slave_path;
  long long drained = 0;

  bool Open() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    const char* name = ::ptsname(master);
    if (name == nullptr) return false;
    slave_path = name;
    return true;
  }
  // Reads the master until the slave side is gone.
  void StartDraining() {
    std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return;
        drained += n;
      }
    }).detach();
  }
};

#endif  // TOLVARN_BENCH_BENCH_UTIL_H_
