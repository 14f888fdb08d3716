// Test helper: pty pairs standing in for the caller's line and the local
// console.  The door opens the slave by its path; the test types on the
// master and reads there what the door sent.
#ifndef TOLVARN_TESTS_PTY_UTIL_H_
#define TOLVARN_TESTS_PTY_UTIL_H_

#include <string>
#include <string_view>

struct TestPty {
  TestPty();   // opens the pair; master < 0 when that failed
  ~TestPty();
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  // Types bytes as the far side and waits until the slave can read them.
  void Type(std::string_view bytes);
  // Reads from the master until n bytes came or two seconds passed.
  std::string Read(std::size_t n);
  // Everything that arrives before a marker byte sequence, marker dropped.
  std::string ReadUntil(std::string_view marker);
  // Hangs up: closes the master (the slave side sees POLLHUP / EIO).
  void HangUp();

  int master = -1;
  int slave = -1;
  std::string slave_path;
};

#endif  // TOLVARN_TESTS_PTY_UTIL_H_
