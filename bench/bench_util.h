// Measuring helpers shared by the benchmark programs: wall time, peak
// memory, a fixed pseudo-random generator and the summary of repeated runs.
#ifndef TOLVARN_BENCH_BENCH_UTIL_H_
#define TOLVARN_BENCH_BENCH_UTIL_H_

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

#endif  // TOLVARN_BENCH_BENCH_UTIL_H_
