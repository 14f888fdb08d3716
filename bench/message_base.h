// The message base the scan and call benchmarks pack: a sample installation
// of many n.MSG files over several areas, written the same on every run
// (fixed generator, fixed dates), so that its packets can be compared with
// reference digests.
#ifndef TOLVARN_BENCH_MESSAGE_BASE_H_
#define TOLVARN_BENCH_MESSAGE_BASE_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/pointers.h"
#include "qwk/stored_message.h"
#include "tools/sample_bbs.h"

namespace bench_base {

inline const char* const kPeople[] = {"Mary Smith", "Pete Miller", "Olga Berg", "Lars Holm",
                                      "Rita Cole",  "Ivan Novak",  "Sam Sysop", "Anna Kern"};
inline const char* const kSubjects[] = {"Modem settings",    "Re: Modem settings",
                                        "Offline readers",   "Weekend meeting",
                                        "New files online",  "Re: Help with zip",
                                        "Hardware for sale", "Netmail routing"};
inline const char* const kSentences[] = {
    "I tried the new settings last night and the line held at 14400.",
    "Does anybody still use a 2400 baud modem for the mail run?",
    "The offline reader packs everything into one small file.",
    "Please keep the quotes short, the echo costs us long-distance money.",
    "Thanks for the tip, it works fine now.",
    "We meet on Saturday at the usual place, bring your disks.",
    "The file area has a few new utilities this week.",
    "My reader shows the replies in the wrong conference.",
};

// One message of about 300 to 1500 bytes; one in fifty is to the caller.
inline SampleMessage MakeMessage(Dice* dice, long n) {
  SampleMessage m;
  m.from = kPeople[dice->Roll(8)];
  m.to = n % 50 == 0 ? "John Doe" : dice->Roll(3) == 0 ? kPeople[dice->Roll(8)] : "All";
  m.subject = kSubjects[dice->Roll(8)];
  int month = 1 + static_cast<int>(n / 28 % 12), day = 1 + static_cast<int>(n % 28);
  m.date = DayFormDateTime(1994, month, day, static_cast<int>(n % 24),
                           static_cast<int>(n * 7 % 60), static_cast<int>(n % 60));
  if (n % 2 == 0) {
    m.written_date = PackDosDate(1994, month, day);
    m.written_time = PackDosTime(static_cast<int>(n % 24), static_cast<int>(n * 7 % 60), 0);
  }
  std::string text = "Hello all,\r\r";
  const char* eol = n % 3 == 0 ? "\r\n" : "\r";
  int lines = 4 + static_cast<int>(dice->Roll(18));
  for (int i = 0; i < lines; ++i) text += std::string(kSentences[dice->Roll(8)]) + eol;
  if (n % 7 == 0) {  // one long paragraph the reader must wrap
    for (int i = 0; i < 6; ++i) text += std::string(kSentences[dice->Roll(8)]) + " ";
    text += "\r";
  }
  text += "\r" + m.from + "\r";
  m.text = text;
  if (n > 2 && dice->Roll(4) == 0) m.reply_to = static_cast<uint16_t>(n - 1);
  return m;
}

inline std::string AreaDir(int a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "C:\\OPUS\\MSG\\AREA%03d\\", a);
  return buf;
}

inline std::string NameOnDisk(long k, bool lower) {
  return std::to_string(k) + (lower ? ".msg" : ".MSG");
}

// How the base lies on the host.  "exact": every name as the BBS's files
// spell it (drive C: is the base's root).  "lower": the message files named
// "n.msg".  "assign": the way most boards are moved to Linux: the .PRM and
// SYSMSG.DAT still say C:\OPUS\..., TOLVARN.CFG holds ASSIGN C:\OPUS\ D:\BBS\,
// and drive D: is a tree whose every name is in lower case ("bbs/msg/
// area001/", "sysmsg.dat", "lread.dat"), so the upper-case directory the
// door maps is never the one on disk; "assign-lower" adds "n.msg" names.
struct Layout {
  const char* name;
  bool assign;
  bool lower_names;
};
inline const Layout kLayouts[] = {
    {"exact", false, false},
    {"lower", false, true},
    {"assign", true, false},
    {"assign-lower", true, true},
};
inline const Layout* FindLayout(const std::string& name) {
  for (const Layout& l : kLayouts) {
    if (name == l.name) return &l;
  }
  return nullptr;
}
// A comma-separated list of layout names; false on an unknown one.
inline bool ParseLayouts(const std::string& list, std::vector<const Layout*>* out) {
  out->clear();
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const Layout* l = FindLayout(list.substr(start, comma - start));
    if (l == nullptr) return false;
    out->push_back(l);
    start = comma + 1;
  }
  return !out->empty();
}

constexpr const char* kAssignFrom = "C:\\OPUS\\";
constexpr const char* kAssignTo = "D:\\BBS\\";

struct Base {
  std::string root;  // host directory of drive C:, ends with "/"
  int areas = 0;
  bool lower = false;   // message files "n.msg"
  bool assign = false;  // the BBS on drive D: (root + "d/") through ASSIGN
  std::vector<long> per_area;
  std::vector<std::string> host_dirs;  // of every area, end with "/"
  int64_t bytes = 0;
  std::string DriveD() const { return root + "d/"; }
};

inline Base MakeBase(const std::string& root, int areas, const Layout& layout) {
  Base b;
  b.root = root;
  b.areas = areas;
  b.lower = layout.lower_names;
  b.assign = layout.assign;
  return b;
}

inline std::string LowerName(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The host directory of an area of the base, ending with "/".
inline std::string AreaHostDir(const Base& base, int a) {
  if (!base.assign) return SampleHostPath(base.root, AreaDir(a));
  return base.DriveD() + LowerName("bbs/msg/" + SampleHostPath("", AreaDir(a)).substr(9));
}

// Renames every entry below dir to its lower-case name, depth first.
inline void LowerTree(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_directory()) LowerTree(e.path());
    std::string name = e.path().filename().string();
    if (LowerName(name) != name) {
      std::filesystem::rename(e.path(), e.path().parent_path() / LowerName(name));
    }
  }
}

// The BBS's own files: as the sample writes them, or for ASSIGN moved to
// drive D: as "bbs/" in lower case.
inline void WriteBbsFiles(const Base& base, const SampleBbs& bbs) {
  if (!base.assign) {
    WriteSampleBbs(base.root, bbs);
    return;
  }
  WriteSampleBbs(base.DriveD(), bbs);
  std::filesystem::rename(base.DriveD() + "OPUS", base.DriveD() + "bbs");
  LowerTree(base.DriveD() + "bbs");
}

inline SampleBbs BaseBbs(int areas) {
  SampleBbs bbs;
  for (int a = 1; a <= areas; ++a) {
    bbs.areas.push_back({.number = static_cast<uint16_t>(a),
                         .name = "Area " + std::to_string(a),
                         .dir = AreaDir(a)});
  }
  return bbs;
}

// Every area's LREAD.DAT as on a BBS in use: other callers' records and the
// caller's own, which has read nothing yet.  Written again before every
// call, which moves the caller's pointers.
inline void WritePointers(const Base& base) {
  const uint32_t caller_key = SampleCaller{}.user_key;
  std::vector<LastReadRecord> pointers;
  for (uint32_t u = 1; u <= 50; ++u) pointers.push_back({0x1000 + u, 0, 0});
  pointers.push_back({caller_key, 0, 0});
  for (int a = 1; a <= base.areas; ++a) {
    WriteSampleFile(AreaHostDir(base, a), base.assign ? "lread.dat" : "LREAD.DAT",
                    LastReadBytes(pointers));
  }
}

// The n.MSG files of every area (the BBS's own files are written apart).
inline void WriteMessages(long messages, Base* base) {
  Dice dice;
  long n = 0;
  for (int a = 1; a <= base->areas; ++a) {
    long count = messages / base->areas + (a <= messages % base->areas ? 1 : 0);
    base->per_area.push_back(count);
    std::string host_dir = AreaHostDir(*base, a);
    base->host_dirs.push_back(host_dir);
    for (long k = 1; k <= count; ++k) {
      std::string bytes = MessageBytes(MakeMessage(&dice, ++n));
      const std::string path = host_dir + NameOnDisk(k, base->lower);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
      }
      base->bytes += static_cast<int64_t>(bytes.size());
    }
  }
}

// Digest of the packet files in a host directory: MESSAGES.DAT after its
// producer block (which names the program's version), every .NDX file and
// the pointer file when there is one, by name.
inline std::string PacketDigest(const std::string& host_dir, const std::string& pointer_file) {
  Digest d;
  for (const std::string& name : ListHost(host_dir)) {
    bool messages = name == "MESSAGES.DAT";
    if (!messages && !EndsWithNoCase(name, ".NDX")) continue;
    d.Add(name);
    d.AddFile(host_dir + name, messages ? 128 : 0);
  }
  if (!pointer_file.empty()) d.AddFile(pointer_file);
  return d.Hex();
}

// Digest of every stored message of the base, in number order.
inline std::string StoredDigest(const Base& base) {
  Digest d;
  for (int a = 0; a < base.areas; ++a) {
    for (long k = 1; k <= base.per_area[a]; ++k) {
      if (!d.AddFile(base.host_dirs[a] + NameOnDisk(k, base.lower))) d.Add("missing");
    }
  }
  return d.Hex();
}

// A temporary or given scratch directory for a benchmark (the given one
// must be new or empty).
inline std::filesystem::path ScratchDir(const std::string& given, const char* prefix) {
  std::filesystem::path root;
  if (given.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%ld", prefix, static_cast<long>(::getpid()));
    root = std::filesystem::temp_directory_path() / buf;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  } else {
    root = std::filesystem::absolute(given);
    if (std::filesystem::exists(root) && !std::filesystem::is_empty(root)) {
      std::fprintf(stderr, "%s is not empty\n", root.c_str());
      std::exit(2);
    }
  }
  std::filesystem::create_directories(root);
  return root;
}

}  // namespace bench_base

#endif  // TOLVARN_BENCH_MESSAGE_BASE_H_
