// DOS wildcard matching and the mapping of DOS names onto a directory of
// names a caller chose (a work directory after an archive was expanded),
// against a plain reference: the input's lines are the names on disk (any
// bytes a host name may hold), its last line one more pattern.  For every
// pattern and name the matcher must agree with the reference; a listing
// must give exactly the names that match; a name looked up (by open, by
// status and as the door finds its own files in the work directory) must
// be the name as written when it is there, else one that equals it in
// ASCII case, else nothing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/external_programs.h"
#include "fuzz/fuzz_util.h"
#include "platform/dos_files.h"

namespace {

namespace fs = std::filesystem;

void Fail(const std::string& what) {
  std::fprintf(stderr, "DOS name property broken: %s\n", what.c_str());
  std::abort();
}

char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Up(a[i]) != Up(b[i])) return false;
  }
  return true;
}

// '*' any run, '?' any one byte, else the byte in ASCII case; plainly
// recursive, for the short names here.
bool Plain(std::string_view p, std::string_view n) {
  if (p.empty()) return n.empty();
  if (p[0] == '*') return Plain(p.substr(1), n) || (!n.empty() && Plain(p, n.substr(1)));
  if (n.empty()) return false;
  return (p[0] == '?' || Up(p[0]) == Up(n[0])) && Plain(p.substr(1), n.substr(1));
}

// DOS reads a name without a dot as one with an empty extension.
bool Reference(std::string_view p, std::string_view n) {
  if (Plain(p, n)) return true;
  if (n.find('.') != std::string_view::npos) return false;
  if (p.size() >= 2 && p.substr(p.size() - 2) == ".*") return Plain(p.substr(0, p.size() - 2), n);
  if (!p.empty() && p.back() == '.') return Plain(p.substr(0, p.size() - 1), n);
  return false;
}

// The stars of a pattern are bounded so the plain reference stays quick.
std::string Tame(std::string p) {
  std::string out;
  int stars = 0;
  for (char c : p) {
    if (c == '*' && ++stars > 4) continue;
    out.push_back(c);
  }
  return out;
}

std::string SwapCase(std::string s, unsigned salt) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (((salt >> (i % 8)) & 1) == 0) continue;
    char& c = s[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

// A component the DOS layer reads as one name: no separator, no drive, not
// the null device.
bool PlainComponent(std::string_view q) {
  if (q.empty() || q == "." || q == ".." || q.find_first_of("\\/:") != std::string_view::npos) return false;
  std::string base(q.substr(0, q.find('.')));
  return !SameIgnoringCase(base, "NUL");
}

const char* const kDoorNames[] = {"MYBBS.MSG", "TODOOR.EXT", "CONTROL.DAT", "TOLVARN$.SWP"};
const char* const kPatterns[] = {"*.*", "*.MSG", "BLT-*.*", "*.", "?????.MSG"};

void Names(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  const std::string dir = fuzz::HostPath("C:\\NAMES\\");
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);

  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  std::string extra = Tame(line);
  std::set<std::string> on_disk;
  for (std::string& n : lines) {
    if (on_disk.size() >= 12 || n.empty() || n.size() > 40 || n == "." || n == ".." ||
        n.find_first_of(std::string("/\0", 2)) != std::string::npos) {
      continue;
    }
    std::ofstream(dir + n, std::ios::binary) << n;
    if (fs::is_regular_file(dir + n, ec)) on_disk.insert(n);
  }
  DosForgetCache();

  std::vector<std::string> patterns(std::begin(kPatterns), std::end(kPatterns));
  if (!extra.empty() && extra.size() <= 40) patterns.push_back(extra);
  for (const std::string& p : patterns) {
    std::set<std::string> want;
    for (const std::string& n : on_disk) {
      bool match = DosWildcardMatch(p, n);
      if (match != Reference(p, n)) Fail("pattern \"" + p + "\" against \"" + n + "\"");
      if (match) want.insert(n);
    }
    if (p.find_first_of("\\/:") != std::string::npos) continue;
    std::vector<DosFindEntry> found;
    (void)DosFindFiles("C:\\NAMES\\" + p, false, &found);
    std::set<std::string> got;
    for (const DosFindEntry& e : found) got.insert(e.name);
    if (got != want) Fail("the listing of \"" + p + "\" is not the names that match");
  }

  std::vector<std::string> queries(std::begin(kDoorNames), std::end(kDoorNames));
  unsigned salt = size > 0 ? data[0] : 0;
  for (const std::string& n : on_disk) queries.push_back(SwapCase(n, salt++));
  if (!extra.empty()) queries.push_back(extra);
  if (DosChangeDir("C:\\NAMES") != kDosOk) Fail("the directory cannot be entered");
  for (const std::string& q : queries) {
    if (!PlainComponent(q)) continue;
    std::set<std::string> candidates;
    for (const std::string& n : on_disk) {
      if (SameIgnoringCase(n, q)) candidates.insert(n);
    }
    const bool exact = on_disk.count(q) > 0;
    auto check = [&](const char* how, const std::string& name) {
      if (exact ? name != q : (candidates.empty() ? !name.empty() : candidates.count(name) == 0)) {
        Fail(std::string(how) + " of \"" + q + "\" gave \"" + name + "\"");
      }
    };
    check("the work-directory lookup", WorkFileOnDisk(q));
    DosFindEntry entry;
    check("the status", DosStat("C:\\NAMES\\" + q, &entry) == kDosOk ? entry.name : std::string());
    DosHandle h = kNoHandle;
    std::string content;
    if (DosOpen("C:\\NAMES\\" + q, DosAccess::kRead, &h) == kDosOk) {
      if (DosReadRest(h, &content) != kDosOk) Fail("an opened name cannot be read");
      DosClose(h);
    }
    check("the open", content);  // each file holds its own name
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Names, data, size);
  return 0;
}
