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

struct Base {
  std::string root;  // host directory of drive C:, ends with "/"
  int areas = 0;
  bool lower = false;
  std::vector<long> per_area;
  std::vector<std::string> host_dirs;  // of every area, end with "/"
  int64_t bytes = 0;
};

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
    WriteSampleFile(base.root, AreaDir(a) + "LREAD.DAT", LastReadBytes(pointers));
  }
}

// The n.MSG files of every area (the BBS's own files are written apart).
inline void WriteMessages(long messages, Base* base) {
  Dice dice;
  long n = 0;
  for (int a = 1; a <= base->areas; ++a) {
    long count = messages / base->areas + (a <= messages % base->areas ? 1 : 0);
    base->per_area.push_back(count);
    std::string host_dir = SampleHostPath(base->root, AreaDir(a));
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
