// Small helpers shared by the tests: a scoped temporary directory, DOS
// result assertions and file helpers on host paths.
#ifndef TOLVARN_TESTS_TESTUTIL_H_
#define TOLVARN_TESTS_TESTUTIL_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#define ASSERT_DOS_OK(expr) ASSERT_EQ(0, (expr)) << #expr
#define EXPECT_DOS_OK(expr) EXPECT_EQ(0, (expr)) << #expr

// A fresh directory under the system temp dir, removed with its contents.
struct ScopedTempDir {
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  std::string path;  // host path, with a trailing "/"
};

// Host-path file helpers (they bypass the DOS layer on purpose).
void WriteHostFile(const std::string& path, std::string_view data);
std::string ReadHostFile(const std::string& path);
bool HostFileExists(const std::string& path);

// text with every regular-expression metacharacter escaped, so that a
// death-test message holding DOS paths (backslashes, dots) matches as
// written.
std::string RegexLiteral(std::string_view text);

// n bytes of the generator, one byte a draw (the same seed gives the same
// bytes), for garbling input files.
std::string RandomBytes(std::mt19937* random, std::size_t n);

#endif  // TOLVARN_TESTS_TESTUTIL_H_
