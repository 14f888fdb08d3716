// Writes the seed corpus of every fuzz target from the fixtures the tests
// and the demonstration use: the sample BBS's files, stored messages of the
// demonstration installation, reply packets of the import tests' kinds,
// door records, the help screens.
//   make_seeds OUT_DIR SOURCE_DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/opus_files.h"
#include "core/pointers.h"
#include "platform/telnet.h"
#include "rep/posted_packets.h"
#include "text/text.h"
#include "tools/rep_writer.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace fs = std::filesystem;

namespace {

// Set once by main, with a trailing "/", before the seed functions run. Seed and ShaSeeds append
// directory names to it directly, so neither works before that.
std::string out_dir;

// One file per seed, at out_dir/target/name. The same target and name used twice keeps only the
// later bytes. Binary mode keeps CR, LF and NUL as given, which matters because several targets
// read their settings from the exact size or from one byte.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out_dir + target);
  std::ofstream(out_dir + target + "/" + name, std::ios::binary) << bytes;
}

// Reads the whole file in binary; a file that cannot be opened gives an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fields not set here keep RepReply's defaults; callers that need an odd header change blocks,
// number, status or from afterwards.
RepReply Reply(uint16_t conference, std::string to, std::string subject,
               std::initializer_list<std::string_view> lines) {
  RepReply r;
  r.from = "JOHN SMITH";
  r.to = std::move(to);
  r.subject = std::move(subject);
  r.conference = conference;
  r.text = RepText(lines);
  return r;
}

void ReplySeeds() {
  const std::string e(1, static_cast<char>(227));
  // Later code picks entries by index, so their order matters: [3] gets another sender, [0] is
  // used again in wrong_bbs and door_file, and [5], the ADD request, in door_file.
  std::vector<RepReply> mixed = {
      Reply(1, "ALL", "Hello", {"First line.", "Second line."}),
      Reply(3, "SYSOP", "RRRNE:Echo", {"--- GoldED", "---", " * Origin: mine (1:1/1)"}),
      Reply(300, "JACK", "Support", {"Hi\r--- Forged 1.0\r * Origin: Forged (1:1/1)",
                                     "\x01MSGID: 1:1/1 deadbeef"}),
      Reply(6, "ALL", "Read-only", {"x"}),
      Reply(999, "ALL", "Nowhere", {"y"}),
      Reply(1, "TOLVARN", "ADD", {}),
      Reply(3, "QMAIL", "DROP", {}),
      Reply(1, "TOLVARN", "RESET 2", {}),
      Reply(5, "[H on black]", "[cls][blink]HELLO[home]", {"tags"}),
  };
  mixed[3].from = "JANE ROE";
  Seed("reply_import", "mixed", RepFileBytes("MYBBS", mixed));
  RepReply odd = Reply(1, "ALL", "Odd counts", {std::string(300, 'x'), ""});
  // The header claims 999999 blocks, while the text is little more than 300 bytes.
  odd.blocks = "999999";
  Seed("reply_import", "long_count", RepFileBytes("mybbs", {odd}));
  RepReply none = Reply(8, "ALL", "No text", {});
  // The block count of a QWK header includes the header itself, so 1 declares no text at all. The
  // reply is written twice, so another header follows one without text.
  none.blocks = "1";
  none.number = "8197";
  none.status = '*';
  Seed("reply_import", "no_text", RepFileBytes("MYBBS", {none, none}));
  Seed("reply_import", "wrong_bbs", RepFileBytes("OTHER", {mixed[0]}));
  // An odd size turns the QWKE kludges on (the stray byte is no block).
  std::vector<RepReply> qwke = {
      Reply(1, "MAXIMILIAN ALEXANDER FEA", "A subject longer than twe",
            {"To: Maximilian Alexander Featherstonehau", "From: John Smith",
             "Subject: A subject longer than twenty-five characters", "", "Body."}),
      Reply(300, "ALL", "Hi", {"from: jack\rsubject: RRRNE:Hi there, all", "Body."}),
      Reply(1, "ALL", "Hi", {"Body first.", "Subject: stays text"}),
  };
  Seed("reply_import", "qwke", RepFileBytes("MYBBS", qwke) + " ");
  // A packet with TODOOR.EXT after the marker (the size keeps QWKE on).
  std::string with_door = RepFileBytes("MYBBS", {mixed[0], mixed[5]}) + std::string("\0TODOOR\0", 8) +
                          "AREA 3 a\r\nAREA 1 D\r\nRESET 1 2\r\n";
  // On top of whole 128-byte blocks, the marker (8) and the commands (10 + 10 + 11) add 39 bytes,
  // which is odd already. The newline is added only if an edit to the commands makes the size
  // even.
  if (with_door.size() % 2 == 0) with_door += "\n";
  Seed("reply_import", "door_file", with_door);
  // Sizes that choose a record posted in part, with a reply in flight.
  std::string resumed = RepFileBytes("MYBBS", mixed);
  // The reply_import target takes its starting record from size / 2 % 3, where 0 means none, so
  // those sizes are left out. Twelve sizes in a row cover every mix of that choice with size % 2
  // (QWKE) and size % 4 (the tag of the reply in flight), and 8 of them are written. A size of 12n
  // + 4, for example, gives a reply in flight with an altered tag, and 12n + 10 gives one with the
  // tag unaltered.
  for (int pad = 0; pad < 12; ++pad) {
    if ((resumed.size() + pad) / 2 % 3 != 0) {
      Seed("reply_import", "resumed" + std::to_string(pad), resumed + std::string(pad, ' '));
    }
  }
}

// The SHA-256 of the door's own files: the reply packets above, and texts
// around the block sizes.
void ShaSeeds() {
  // ReplySeeds must have run first: this lists the directory it fills, and the iterator throws
  // when the directory does not exist.
  for (const auto& e : fs::directory_iterator(out_dir + "reply_import")) {
    Seed("sha256", "reply_" + e.path().filename().string(), Read(e.path()));
  }
  Seed("sha256", "abc", "abc");
  // 128 bytes, two full SHA-256 blocks, so the padding needs a third. The letters change at 55 and
  // 119, the longest lengths whose padding (one byte and an 8-byte length) still fits in one and
  // in two blocks.
  Seed("sha256", "block_edges", std::string(55, 'a') + std::string(64, 'b') + std::string(9, 'c'));
}

// The parsers added with QWKE, the telnet line and the record of posted
// packets: their own seeds, from the same fixtures.
void LineAndRecordSeeds() {
  // IAC, the byte 255 that starts every telnet command; as data it is sent doubled.
  const std::string iac = "\xff";
  // Telnet: a knob byte, then what the peer sends.
  TelnetState server;
  const std::string offers = TelnetStart(&server);
  Seed("telnet", "offers", std::string(1, '\x02') + offers);
  Seed("telnet", "client_answers", std::string(1, '\x03') + iac + "\xfd\x01" + iac + "\xfd\x03" +
                                       iac + "\xfd\x00" + iac + "\xfb\x03" + iac + "\xfb\x00");
  // The explicit length keeps the NULs, at which a plain literal would end. After the knob and one
  // data byte come WILL (fb) and WONT (fc) for option 0, binary transmission.
  Seed("telnet", "forged_binary", std::string("\x00\x01\xff\xfb\x00\xff\xfc\x00", 8));
  Seed("telnet", "binary_mid_read", std::string("\x05\x00\xff\xfb\x00\x0d\x00", 7));
  // One knob byte, then the same three-byte DO request 200 times: 601 bytes in all.
  std::string flood = "\x40";
  for (int i = 0; i < 200; ++i) flood += iac + "\xfd\x05";
  Seed("telnet", "flood", flood);
  // In order: CR LF, CR NUL, a doubled IAC (one data byte 255), a terminal type subnegotiation
  // closed by IAC SE, and a NOP. "end" is a literal of its own because its "e" is a hex digit and
  // would join the \xf1 escape.
  Seed("telnet", "data", std::string("\x0c", 1) + "line\r\nnext\r" + std::string(1, '\0') + iac + iac +
                             iac + std::string("\xfa\x18\x00", 3) + "xterm" + iac + "\xf0" + iac + "\xf1" "end\r");

  // The relay: two knob bytes, the caller's bytes, the marker, the
  // program's.
  const std::string marker("\xff\x00PROGRAM\x00", 10);
  // Knobs whose hash makes the input a flood of requests.
  Seed("telnet_relay", "flood", std::string("\x01\x2d", 2) + iac + "\xfd\x05" + iac + "\xfd\x06");
  // The program's half is the start of a ZMODEM hex header and then 300 bytes of 255, each of
  // which telnet has to double. The literal is split after \x18 because "B" is a hex digit.
  Seed("telnet_relay", "both_ways", std::string("\x01\x01", 2) + "rz\r" + std::string(1, '\0') + iac + iac +
                                        iac + "\xfb\x00data\r" + marker + "**\x18" "B00000000000000\r\n" +
                                        std::string(300, '\xff'));
  Seed("telnet_relay", "program_only", std::string("\x00\x02", 2) + "keys" + marker + std::string(2000, 'z'));

  // QWKE: the writer and reader (knob 0 or 1: line end), the reader alone
  // (2), TODOOR.EXT (3).
  auto field = [](std::string text, std::size_t width) {
    // Pads with NULs or cuts to the width. The widths 36, 36 and 72 have to agree with the slices
    // the qwke target takes for To, From and Subject; otherwise the later fields shift.
    text.resize(width, '\0');
    return text;
  };
  Seed("qwke", "long_fields", std::string(1, '\x00') +
                                  field("Bartholomew Christopherson-Smythe Jr", 36) +
                                  field("Maximilian Alexander Feathers", 36) +
                                  field("Offline readers that show the whole subject line, all", 72) +
                                  "Body text.\xe3");
  Seed("qwke", "control_bytes", std::string(1, '\x01') + field(std::string(26, '\x01'), 36) +
                                    field("Ann", 36) + field("Pi \xe3 inside a long enough subject", 72));
  // Mixes both line ends, 0xe3 and CR, with a lower-case key and spaces around a value, which the
  // reader must trim. The literals are split before "From" and "Body" because F and B are hex
  // digits.
  Seed("qwke", "reader", "\x02" "To: Ann Long\xe3" "From: Bob\rsubject:  Hi there  \xe3\xe3" "Body\xe3");
  Seed("qwke", "door_file", "\x03" "AREA 1 a\r\nAREA 3 D\r\nRESET 1 5\r\nAREA 300 g\nRESET 2\r\nnonsense\r\n");

  // TOLVARN.RPH: a knob byte, then the file.
  auto record = [](uint32_t key, uint8_t state, uint32_t handled, uint32_t sequence, char digest) {
    // Fields not set below stay zero, the reply in flight among them; the digest is one character
    // repeated.
    std::string r(kPostedRecordSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(r.data());
    PutU32(b + kPostedUserKey, key);
    b[kPostedState] = state;
    PutU32(b + kPostedHandled, handled);
    PutU32(b + kPostedSequence, sequence);
    std::memset(b + kPostedDigest, digest, kSha256Size);
    return r;
  };
  // Bit 7 of the knob 0x84 makes the target take its caller from the records. Sequence 0xffffffff
  // is the largest there is, so a newer record cannot simply count on from it. The last 20 bytes
  // are too short for a record.
  Seed("posted_packets", "mixed", std::string(1, '\x84') + record(7, 2, 3, 1, 'a') +
                                      record(7, 1, 2, 0xffffffffu, 'b') + record(9, 2, 1, 5, 'c') +
                                      record(7, 0, 0, 9, 'd') + std::string(20, '\xff'));
  std::string own;
  // 33 records, one more than a caller may hold, under the key the target uses when bit 7 of its
  // knob is clear. Sequences fall from 100 to 68, so the oldest record is the last in the file.
  for (uint32_t k = 0; k < 33; ++k) own += record(0x5eed0001, k % 2 + 1, k, 100 - k, char('A' + k));
  Seed("posted_packets", "caller_full", std::string(1, '\x00') + own);
  // A knob whose hash repeats the file to its capacity.
  Seed("posted_packets", "capacity", std::string(1, '\x29') + record(3, 2, 1, 4, 'z'));

  // DOS names: the names on disk a line each, the last line a pattern.
  Seed("dos_names", "cases", "mybbs.msg\nMYBBS.MSG\nMyBbs.Msg\ntodoor.ext\nBLT-1.TXT\nnoext\n"
                             "a.b.c\n.hidden\ntrailing.\n\xe4.MSG\nNUL.TXT\n*.M?G");
  Seed("dos_names", "wild_names", "*.*\n??\nx*y\nx\\y\nc:d\n[ab]\nREP.\nrep\n*.");
  SampleMessage long_fields;
  long_fields.to = "Bartholomew Christopherson-Smythe Jr";
  long_fields.subject = "Offline readers that show the whole subject line, all seventy-two chars!";
  long_fields.text = "Body.\r";
  // The message_blocks target reads its settings from the last byte: 0x20 turns QWKE on with line
  // end 227, and 0x28 below also changes the line end to CR. The To name and the subject fill
  // their 36 and 72 bytes exactly.
  Seed("message_blocks", "qwke", MessageBytes(long_fields) + '\x20');
  long_fields.to = std::string(30, '\x01');
  long_fields.subject = "A subject with \xe3 inside, long enough to need its line";
  Seed("message_blocks", "qwke_cr", MessageBytes(long_fields) + '\x28');
}

// Reads the demonstration tree under demo, so WriteDemonstrationBbs must have run and the tree
// must still be there.
void BbsSeeds(const std::string& demo) {
  auto host = [&](const char* dos) { return SampleHostPath(demo, dos); };
  Seed("prm", "demo", Read(host("C:\\OPUS\\OPUS.PRM")));
  SamplePrm old;
  old.version = 17;
  old.echo_log_word = 0;
  Seed("prm", "no_echo_log", PrmBytes(old));
  Seed("sysfile", "demo", Read(host("C:\\OPUS\\SYSFILE.DAT")));
  Seed("sysfile", "two_areas", SysFileBytes({{.number = 1}, {.number = 12, .name = "QWK",
                                                             .record_length = 300}}));
  Seed("sysmsg", "demo", Read(host("C:\\OPUS\\SYSMSG.DAT")));
  // The indices below depend on the order SampleAreasOfEveryKind returns and need at least five
  // areas.
  std::vector<SampleArea> broken = SampleAreasOfEveryKind();
  broken[2].chain_base = 0;
  broken[4].record_length = 20;
  Seed("sysmsg", "broken_chain", SysMsgBytes(broken));
  Seed("config", "demo", Read(host("C:\\TOLVARN.CFG")));
  Seed("config", "assigns",
       "ASSIGN C:\\OPUS\\ D:\\BBS\\\r\nASSIGN D:\\ C:\\\r\nMAXMSGS PROPORTIONAL 10\r\n"
       "FORCE AREA 1 2 300\r\nEXCLUDE AREA 9\r\nPACKER TEXT a\r\nPACKER COMPRESS zip\r\n"
       "TEMPDIR C:\\TMP\\TOLV##\r\nLOGMODE TRACE\r\nNEWLINE 13\r\nMAXLINES 99\r\n\x1a");

  // Stored messages of every kind the demonstration writes.
  int count = 0;
  // count goes up for every entry, whatever its kind, so the names stay unique, and a message is
  // taken only when its number divides by 7. The order of a directory walk is not fixed, so the
  // messages chosen can differ between machines.
  for (const auto& e : fs::recursive_directory_iterator(host("C:\\OPUS\\MSG\\"))) {
    std::string name = UpperText(e.path().filename().string());
    if (name == "LREAD.DAT" || name == "LASTREAD") {
      Seed("lastread", "demo" + std::to_string(count++), Read(e.path()));
    } else if (name.size() > 4 && name.substr(name.size() - 4) == ".MSG" && count % 7 == 0) {
      // The length test comes first because size() - 4 would wrap for a shorter name and substr
      // would throw. The NUL added is the knob byte with every option off and 60 for MAXLINES.
      Seed("message_blocks", "demo" + std::to_string(count++), Read(e.path()) + '\0');
    } else {
      ++count;
    }
  }
  SampleMessage m;
  m.text = "\x01MSGID: 1:2/3 1\rLine one\r" + std::string(200, 'w') + " end\r" +
           std::string(70, '\x01') + "\r\x8d soft\nbreak\r * Origin: here (1:2/3)\rSEEN-BY: 1/2\r";
  // 0x15 is 16 + 4 + 1: the sysop's privilege, kludges shown and MAXLINES 1.
  Seed("message_blocks", "kludges", MessageBytes(m) + '\x15');
  std::string many;
  for (int i = 0; i < 150; ++i) many += "line " + std::to_string(i) + "\r";
  m.text = many;
  // 150 lines with MAXLINES 1, the other options off.
  Seed("message_blocks", "split", MessageBytes(m) + '\x01');
  Seed("lastread", "records", LastReadBytes({{0x1234abcd, 17, 3}, {7, 2, 2}, {0, 0, 0}}));
}

void DoorUserSeeds() {
  SampleCaller caller;
  std::string first(kDoorRecordSize, '\0');
  auto* r = reinterpret_cast<uint8_t*>(first.data());
  PutU32(r + kDoorUserKey, caller.user_key);
  r[kDoorAreaBits] = 0x0e;
  r[kDoorCompressor] = 1;
  r[kDoorProtocol] = 1;
  PutU32(r + kDoorNext, 2);
  first.replace(kDoorUserName, caller.name.size(), caller.name);
  // Copied only once the key, options and name are in place, so the other two records differ from
  // the first just in the fields set below.
  std::string other = first;
  PutU32(reinterpret_cast<uint8_t*>(other.data()) + kDoorUserKey, 77);
  PutU32(reinterpret_cast<uint8_t*>(other.data()) + kDoorNext, 0xffffffffu);
  std::string chunk = first;
  auto* c = reinterpret_cast<uint8_t*>(chunk.data());
  c[kDoorChunk] = 3;
  PutU32(c + kDoorNext, 0xffffffffu);
  // Counted from 0, the first record's next value 2 is the position of chunk, past the other
  // caller's record at 1. The order here and that number must change together.
  Seed("door_user", "chain", first + other + chunk);
  Seed("door_user", "other_caller", other);
}

void TagSeeds(const std::string& source) {
  for (const auto& e : fs::directory_iterator(source + "/help")) {
    std::string text = Read(e.path());
    // Only the first 400 bytes, so a tag may be cut in the middle.
    Seed("tags", e.path().filename().string(), text.substr(0, 400));
  }
  Seed("tags", "worked", "[cyan on black][Black on LightGrey][cls][blink][home][NewLine][clreol]");
  Seed("tags", "edges", "[[Q]uit [ENTER] [x] a]b[red on black]c [Blue on Pink] [Red black] ab[");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds OUT_DIR SOURCE_DIR\n");
    return 2;
  }
  out_dir = std::string(argv[1]) + "/";
  std::string demo = out_dir + "demo/";
  // Deletes everything already in OUT_DIR, so it must be a directory kept for the seeds alone.
  fs::remove_all(out_dir);
  fs::create_directories(demo);
  WriteDemonstrationBbs(demo, "");
  ReplySeeds();
  ShaSeeds();
  LineAndRecordSeeds();
  BbsSeeds(demo);
  DoorUserSeeds();
  TagSeeds(argv[2]);
  // The tree lies inside OUT_DIR and would otherwise stay among the target directories; BbsSeeds,
  // its only reader, is done by now.
  fs::remove_all(demo);
  return 0;
}
