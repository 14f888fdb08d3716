// pty pairs for the terminal tests.
#include "tests/pty_util.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Opens a pseudo-terminal pair in raw mode and works it with bounded waits. Bytes that Type writes
// to the master become readable on the slave, and ReadUntil collects the other direction through
// Read, one byte at a time.
constexpr int kWaitMs = 2000;
}

TestPty::TestPty() {
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    // With both at -1 the destructor closes nothing.
    master = slave = -1;
    return;
  }
  slave_path = name;
  // Raw from the start, so typed bytes are readable without a line end.
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
}

TestPty::~TestPty() {
  HangUp();
  if (slave >= 0) close(slave);
}

void TestPty::Type(std::string_view bytes) {
  if (bytes.empty()) return;
  (void)!write(master, bytes.data(), bytes.size());
  pollfd p{slave, POLLIN, 0};
  (void)poll(&p, 1, kWaitMs);
}

std::string TestPty::Read(std::size_t n) {
  std::string got;
  while (got.size() < n) {
    pollfd p{master, POLLIN, 0};
    // The wait starts anew for each chunk, so the limit is two seconds of silence.
    if (poll(&p, 1, kWaitMs) <= 0) break;
    char buf[4096];
    // Bytes beyond n stay queued for the next Read.
    ssize_t r = read(master, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

std::string TestPty::ReadUntil(std::string_view marker) {
  std::string got;
  while (got.size() < marker.size() || got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
    std::string one = Read(1);
    // Silence or a hang-up returns what came so far, without the marker.
    if (one.empty()) return got;
    got += one;
  }
  return got.substr(0, got.size() - marker.size());
}

void TestPty::HangUp() {
  if (master >= 0) close(master);
  // Makes the destructor's second HangUp do nothing.
  master = -1;
}
