// Byte images of the BBS's files and their placement under a drive root.
#include "tools/sample_bbs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/dos_files.h"
#include "text/text.h"

namespace {

// Turns plain descriptions of a BBS into the byte images of its files and places them under a host
// directory. Each image starts as a zero-filled string whose fields are stored at fixed offsets;
// variable-length texts are then appended and their lengths or offsets recorded. WriteSampleBbs
// ties this together: it builds the images, maps their DOS paths to host paths through
// SampleHostPath, and creates the directories that the areas name.
constexpr std::size_t kPrmTextBase = 796;
constexpr std::size_t kAreaFixed = 142;
constexpr std::size_t kFileAreaFixed = 126;

// The pointer is good only until the string grows, and nothing checks the offset. The string must
// therefore have its full fixed size before any field is put.
uint8_t* At(std::string* s, std::size_t at) { return reinterpret_cast<uint8_t*>(s->data()) + at; }
void Put16(std::string* s, std::size_t at, uint16_t v) { PutU16(At(s, at), v); }
void Put32(std::string* s, std::size_t at, uint32_t v) { PutU32(At(s, at), v); }
void PutText(std::string* s, std::size_t at, std::size_t width, std::string_view text) {
  PutAsciiz(At(s, at), width, text);
}

// Takes eight bytes, four 16-bit words, starting at the given offset.
void PutAddress(std::string* s, std::size_t at, const NetAddress& a) {
  Put16(s, at, a.Zone);
  Put16(s, at + 2, a.Net);
  Put16(s, at + 4, a.Node);
  Put16(s, at + 6, a.Point);
}

// The four texts after a record's fixed part, their lengths at length_at.
void AppendTexts(std::string* r, std::size_t length_at, const std::string (&texts)[4]) {
  // Each length is a single byte, so callers must cut their texts to 255 bytes first. The texts go
  // on the end of the record in index order, which is how their places can be found from the
  // lengths alone.
  for (int i = 0; i < 4; ++i) {
    (*r)[length_at + static_cast<std::size_t>(i)] = static_cast<char>(texts[i].size());
    *r += texts[i];
  }
}

// A text as the BBS stores it after a record: NUL-terminated, at most 255.
std::string StoredText(std::string_view text) {
  // An empty text takes no bytes at all, not even a NUL, so its length is 0. Otherwise 254
  // characters and the NUL make 255, the most a length byte can hold.
  if (text.empty()) return std::string();
  return std::string(text.substr(0, 254)) + '\0';
}

}  // namespace

std::string PrmBytes(const SamplePrm& prm) {
  std::string texts;
  // Returns the text's offset counted from kPrmTextBase, not from the start of the file. The 16
  // allows for the zero bytes put before the texts below. The first text gets 16 and lands at 796
  // + 16 = 812; with the default "C:\OPUS\", 8 characters and a NUL, the second gets 25.
  auto place = [&texts](std::string_view text) {
    uint16_t w = static_cast<uint16_t>(texts.size() + 16);
    texts.append(text);
    texts.push_back('\0');
    return w;
  };
  std::string s(kPrmTextBase, '\0');
  s[0] = static_cast<char>(prm.version);
  PutAddress(&s, 2, prm.address);
  s[124] = static_cast<char>(prm.carrier_mask);
  Put16(&s, 548, place(prm.system_dir));
  Put16(&s, 570, place(prm.sysop_name));
  Put16(&s, 568, place(prm.system_name));
  Put16(&s, 644, place(prm.user_file_dir));
  Put16(&s, 682, place(prm.bad_path));
  // A positive word only says that the log name is to be stored; its value is replaced by the
  // text's offset. Zero or a negative word is written as it is and no text is added.
  Put16(&s, 694, prm.echo_log_word > 0 ? place(prm.echo_log)
                                       : static_cast<uint16_t>(prm.echo_log_word));
  // These 16 bytes must match the 16 added in place(), or every text offset would point to the
  // wrong spot.
  s.append(16, '\0');
  s.append(texts);
  s.append(80, '\0');
  return s;
}

std::string SysFileBytes(const std::vector<SampleFileArea>& areas) {
  std::string out;
  for (const SampleFileArea& a : areas) {
    std::string r(kFileAreaFixed, '\0');
    PutText(&r, 0, 32, a.name);
    Put16(&r, 32, a.number);
    // Unlike the message areas' texts, these are stored without a NUL, so all 255 bytes can be
    // used.
    std::string t[4] = {a.text1.substr(0, 255), a.text2.substr(0, 255),
                        a.download_dir.substr(0, 255), a.upload_dir.substr(0, 255)};
    AppendTexts(&r, 82, t);
    // Taken after the texts are appended, because the true length includes them: the default area
    // gives 126 + 19 + 0 + 14 + 15 = 174.
    Put16(&r, 36, a.record_length ? *a.record_length : static_cast<uint16_t>(r.size()));
    out += r;
  }
  return out;
}

std::string SysMsgBytes(const std::vector<SampleArea>& areas) {
  std::string out;
  for (const SampleArea& a : areas) {
    std::string r(kAreaFixed, '\0');
    PutText(&r, 0, 32, a.name);
    PutText(&r, 32, 32, a.tag);
    Put16(&r, 64, a.number);
    r[70] = static_cast<char>(a.read_privilege);
    r[72] = static_cast<char>(a.sysop_privilege);
    r[73] = static_cast<char>(a.write_privilege);
    Put32(&r, 78, a.read_keys);
    Put32(&r, 86, a.sysop_keys);
    Put32(&r, 90, a.write_keys);
    Put16(&r, 94, a.attributes);
    PutAddress(&r, 110, a.address);
    std::string t[4] = {StoredText(a.dir), StoredText(a.text2), StoredText(a.text3),
                        StoredText(a.origin)};
    AppendTexts(&r, 118, t);
    Put16(&r, 68, a.record_length ? *a.record_length : static_cast<uint16_t>(r.size()));
    // At this point out holds only the earlier records, so its size is this record's own offset.
    // The first gets 0; after a default area of 142 + 19 = 161 bytes the second gets 161. The base
    // must be taken before the record is appended.
    Put32(&r, 98, a.chain_base ? *a.chain_base : static_cast<uint32_t>(out.size()));
    out += r;
  }
  return out;
}

std::string CallerBytes(const SampleCaller& c) {
  // Built with at least 1083 bytes so that every field below fits, even when a shorter file is
  // asked for; the resize at the end then cuts it to file_size.
  std::string s(std::max<std::size_t>(c.file_size, 1083), '\0');
  // The fill depends on the position, for example 0x3B at byte 1083, so bytes that were shifted or
  // cleared can be told from the original ones.
  for (std::size_t i = 1083; i < s.size(); ++i) s[i] = static_cast<char>(i & 0xff);
  PutText(&s, 0, 36, c.name);
  PutText(&s, 104, 32, c.alias);
  s[138] = static_cast<char>(c.privilege);
  s[139] = static_cast<char>(c.help_level);
  Put16(&s, 146, c.flags);
  Put32(&s, 148, c.keys);
  s[172] = static_cast<char>(c.screen_width);
  s[173] = static_cast<char>(c.screen_length);
  Put32(&s, 240, c.user_key);
  Put16(&s, 1024, c.baud);
  Put16(&s, 1026, c.port);
  Put16(&s, 1030, c.minutes);
  Put32(&s, 1036, static_cast<uint32_t>(c.last_call));
  s.resize(c.file_size);
  return s;
}

std::string MessageBytes(const SampleMessage& m) {
  std::string s(190, '\0');
  PutText(&s, 0, 36, m.from);
  PutText(&s, 36, 36, m.to);
  PutText(&s, 72, 72, m.subject);
  PutText(&s, 144, 20, m.date);
  Put16(&s, 176, m.written_date);
  Put16(&s, 178, m.written_time);
  Put16(&s, 184, m.reply_to);
  Put16(&s, 186, m.attributes);
  // The text follows the 190-byte header exactly as given; no terminator is added.
  return s + m.text;
}

std::string LastReadBytes(const std::vector<LastReadRecord>& records) {
  std::string s;
  // Records keep the order of the input; they are neither sorted nor merged by key.
  for (const LastReadRecord& r : records) {
    std::string b(8, '\0');
    Put32(&b, 0, r.UserKey);
    Put16(&b, 4, r.HighMessage);
    Put16(&b, 6, r.LastRead);
    s += b;
  }
  return s;
}

std::string SampleHostPath(std::string_view root, std::string_view dos_path) {
  std::string p(dos_path);
  // Any drive letter is dropped, not just C:, so all drives share the one root. With root
  // "/tmp/s", "C:\OPUS\OPUS.PRM" becomes "/tmp/s/OPUS/OPUS.PRM". Letter case is kept, which
  // matters on a case-sensitive host.
  if (p.size() >= 2 && p[1] == ':') p.erase(0, 2);
  for (char& ch : p) {
    if (ch == '\\') ch = '/';
  }
  while (!p.empty() && p[0] == '/') p.erase(0, 1);
  std::string r(root);
  if (!r.empty() && r.back() != '/') r += '/';
  return r + p;
}

void WriteSampleFile(std::string_view root, std::string_view dos_path, std::string_view data) {
  std::filesystem::path host(SampleHostPath(root, dos_path));
  std::filesystem::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Streams report errors through their state, not by throwing, so without this check a file that
  // could not be opened would go unnoticed.
  if (!out) throw std::runtime_error("cannot write " + host.string());
}

void WriteSampleMessage(std::string_view root, std::string_view dos_dir, uint32_t number,
                        const SampleMessage& message) {
  // The directory must end with a backslash, since none is put in between. The number has no
  // leading zeros: 12 gives "12.MSG".
  WriteSampleFile(root, std::string(dos_dir) + std::to_string(number) + ".MSG",
                  MessageBytes(message));
}

void UseSampleDrive(std::string_view root) {
  // The variable holds for the whole process and replaces any earlier value, so one sample drive
  // is in use at a time. The cache is dropped only after the change, so that nothing is cached
  // again under the old root in between.
  setenv("TOLVARN_DRIVE_C", std::string(root).c_str(), 1);
  DosForgetCache();
}

// Members not named keep their defaults, so each entry shows just what sets its area apart.
// Callers may rely on the positions as well as the numbers; the two differ, as the last entry has
// index 8 but number 300.
std::vector<SampleArea> SampleAreasOfEveryKind() {
  std::vector<SampleArea> a(9);
  a[0] = {.number = 1, .name = "General", .dir = "C:\\OPUS\\MSG\\LOCAL\\"};
  a[1] = {.number = 2, .name = "Netmail", .dir = "C:\\OPUS\\MSG\\NETMAIL\\",
          .attributes = 0x01};
  a[2] = {.number = 3, .name = "FidoNews", .tag = "FIDONEWS",
          .dir = "C:\\OPUS\\MSG\\FIDONEWS\\", .attributes = 0x20,
          .origin = "Tolvarn Sample BBS - news from everywhere"};
  a[3] = {.number = 4, .name = "Private Mail", .dir = "C:\\OPUS\\MSG\\PRIVATE\\",
          .attributes = 0x04};
  a[4] = {.number = 5, .name = "Public Chat", .dir = "C:\\OPUS\\MSG\\PUBLIC\\",
          .attributes = 0x08};
  // 0x0c joins the bits of the two areas before it, 0x04 and 0x08.
  a[5] = {.number = 6, .name = "Announcements", .dir = "C:\\OPUS\\MSG\\NEWS\\",
          .attributes = 0x0c};
  a[6] = {.number = 7, .name = "Sysop Lounge", .dir = "C:\\OPUS\\MSG\\SYSOP\\",
          .read_privilege = 176, .write_privilege = 176};
  // Reading needs one key bit and writing needs two, so a caller holding only 0x01 has the read
  // key but not the full write set.
  a[7] = {.number = 8, .name = "Beta Testers", .dir = "C:\\OPUS\\MSG\\BETA\\",
          .write_privilege = 0, .read_keys = 0x01, .write_keys = 0x03};
  // The number 300 does not fit in a byte, so code that keeps only the low eight bits would take
  // this area for 44. It also has an address of its own, different from the system's default.
  a[8] = {.number = 300, .name = "Tolvarn Support", .tag = "TOLVARN_SUPPORT",
          .dir = "C:\\OPUS\\MSG\\SUPPORT\\", .attributes = 0x60,
          .origin = "Support for offline readers", .address = {2, 201, 5, 0}};
  return a;
}

void WriteSampleBbs(std::string_view root, const SampleBbs& bbs) {
  WriteSampleFile(root, bbs.prm_path, PrmBytes(bbs.prm));
  // DOS keeps names in upper case whatever case the .PRM spells them in.
  std::string system_dir = UpperText(bbs.prm.system_dir);
  // The name is joined directly to the directory, so system_dir must end with a backslash. Only
  // the host path is in upper case; the .PRM image keeps the spelling it was given.
  WriteSampleFile(root, system_dir + "SYSFILE.DAT", SysFileBytes(bbs.file_areas));
  WriteSampleFile(root, system_dir + "SYSMSG.DAT", SysMsgBytes(bbs.areas));
  // WriteSampleFile makes directories only for the files it writes, so areas without messages need
  // theirs made here. Directories that already exist are no error, so areas may share one.
  for (const SampleArea& a : bbs.areas) {
    std::filesystem::create_directories(SampleHostPath(root, a.dir));
  }
  for (const SampleFileArea& f : bbs.file_areas) {
    std::filesystem::create_directories(SampleHostPath(root, f.download_dir));
    std::filesystem::create_directories(SampleHostPath(root, f.upload_dir));
  }
}
