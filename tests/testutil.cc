// The shared test helpers: temporary directories and host-path file access
// for setting up and inspecting what the door wrote.
#include "tests/testutil.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Gives a test its own scratch directory and stream access to host files, with helpers for regex
// escaping and seeded bytes. The mkdtemp call fills in the X's of the template, and the added
// slash lets callers append a file name directly to path.
ScopedTempDir::ScopedTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tolvarn-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  path = std::string(made ? made : tmpl.c_str()) + "/";
}

ScopedTempDir::~ScopedTempDir() {
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

void WriteHostFile(const std::string& path, std::string_view data) {
  // An ofstream creates the file but not its directories.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened reads as empty.
  s << in.rdbuf();
  return s.str();
}

bool HostFileExists(const std::string& path) { return fs::exists(path); }

std::string RegexLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string RandomBytes(std::mt19937* random, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((*random)() & 0xff);
  return s;
}
