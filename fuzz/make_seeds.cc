// Writes the seed corpus of every fuzz target from the fixtures the tests
// and the demonstration use: the sample BBS's files, stored messages of the
// demonstration installation, reply packets of the import tests' kinds,
// door records, the help screens.
//   make_seeds OUT_DIR SOURCE_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/opus_files.h"
#include "core/pointers.h"
#include "text/text.h"
#include "tools/rep_writer.h"
#include "tools/sample_bbs.h"
#include "ui/door_user.h"

namespace fs = std::filesystem;

namespace {

// Builds the starting corpus of the fuzz targets, one subdirectory of out_dir for each target.
// main clears that directory and writes a demonstration BBS into it, and the *Seeds functions then
// pass file contents to Seed. Some seeds are read back from the demonstration or the help files;
// others are built in memory and bent on purpose. The demonstration must exist before BbsSeeds
// runs and is deleted at the end, so that only corpus directories remain.
std::string out_dir;

// out_dir must already end in "/", as target is joined straight to it. A second seed of the same
// target and name replaces the first.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out_dir + target);
  std::ofstream(out_dir + target + "/" + name, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, so the result is an empty seed and no error.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Leaves the block count, number and status at RepReply's defaults; ReplySeeds overrides them
// where a packet should carry odd header values.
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
  // Index 3 is the "Read-only" reply, which now comes from a different sender than the others.
  // Inserting a reply above it would move this change to the wrong one.
  mixed[3].from = "JANE ROE";
  Seed("reply_import", "mixed", RepFileBytes("MYBBS", mixed));
  RepReply odd = Reply(1, "ALL", "Odd counts", {std::string(300, 'x'), ""});
  // The header claims far more blocks than the 300 characters of text fill, so a reader must stop
  // at the end of the file and not trust the count.
  odd.blocks = "999999";
  Seed("reply_import", "long_count", RepFileBytes("mybbs", {odd}));
  RepReply none = Reply(8, "ALL", "No text", {});
  // In a QWK packet the block count includes the header, so 1 means that no text follows.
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
}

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
  // A sound set of areas with two entries spoilt: one chain base and one record length. The
  // indexes need a list of at least five areas.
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
  // Every pointer file becomes a seed, but a message does so only when count is a multiple of 7.
  // count rises for each entry, directories included, which thins the messages out and keeps the
  // demo names distinct. The iteration order is up to the host, so the chosen messages can differ
  // between machines.
  for (const auto& e : fs::recursive_directory_iterator(host("C:\\OPUS\\MSG\\"))) {
    std::string name = UpperText(e.path().filename().string());
    if (name == "LREAD.DAT" || name == "LASTREAD") {
      Seed("lastread", "demo" + std::to_string(count++), Read(e.path()));
    } else if (name.size() > 4 && name.substr(name.size() - 4) == ".MSG" && count % 7 == 0) {
      // The message_blocks seeds carry one extra byte after the message: 0 here, 0x15 and 0x01 in
      // the two built below.
      Seed("message_blocks", "demo" + std::to_string(count++), Read(e.path()) + '\0');
    } else {
      ++count;
    }
  }
  SampleMessage m;
  m.text = "\x01MSGID: 1:2/3 1\rLine one\r" + std::string(200, 'w') + " end\r" +
           std::string(70, '\x01') + "\r\x8d soft\nbreak\r * Origin: here (1:2/3)\rSEEN-BY: 1/2\r";
  Seed("message_blocks", "kludges", MessageBytes(m) + '\x15');
  // 150 short lines make one long message, against the mixed control characters of the seed
  // before.
  std::string many;
  for (int i = 0; i < 150; ++i) many += "line " + std::to_string(i) + "\r";
  m.text = many;
  Seed("message_blocks", "split", MessageBytes(m) + '\x01');
  Seed("lastread", "records", LastReadBytes({{0x1234abcd, 17, 3}, {7, 2, 2}, {0, 0, 0}}));
}

void DoorUserSeeds() {
  SampleCaller caller;
  // A zeroed record of full size, filled in at the kDoor offsets; fields not set below stay 0.
  std::string first(kDoorRecordSize, '\0');
  auto* r = reinterpret_cast<uint8_t*>(first.data());
  PutU32(r + kDoorUserKey, caller.user_key);
  r[kDoorAreaBits] = 0x0e;
  r[kDoorCompressor] = 1;
  r[kDoorProtocol] = 1;
  // Records count from 0 in the "chain" file: first is 0, other is 1 and chunk is 2. The link
  // therefore jumps over the record of key 77 to the caller's second one, where 0xffffffff ends
  // the chain.
  PutU32(r + kDoorNext, 2);
  // Replaces exactly as many bytes as the name has, so the record keeps its size and the fields
  // after it stay in place.
  first.replace(kDoorUserName, caller.name.size(), caller.name);
  std::string other = first;
  PutU32(reinterpret_cast<uint8_t*>(other.data()) + kDoorUserKey, 77);
  PutU32(reinterpret_cast<uint8_t*>(other.data()) + kDoorNext, 0xffffffffu);
  std::string chunk = first;
  auto* c = reinterpret_cast<uint8_t*>(chunk.data());
  // Same key as first but a later chunk number, so this record continues the same caller's area
  // selection.
  c[kDoorChunk] = 3;
  PutU32(c + kDoorNext, 0xffffffffu);
  Seed("door_user", "chain", first + other + chunk);
  Seed("door_user", "other_caller", other);
}

void TagSeeds(const std::string& source) {
  for (const auto& e : fs::directory_iterator(source + "/help")) {
    // Takes at most the first 400 bytes of a help screen, which keeps the seeds small; a shorter
    // file is used whole.
    std::string text = Read(e.path());
    Seed("tags", e.path().filename().string(), text.substr(0, 400));
  }
  Seed("tags", "worked", "[cyan on black][Black on LightGrey][cls][blink][home][NewLine][clreol]");
  // Holds nested and unknown tags, a colour pair without "on", and a bracket still open where the
  // text ends.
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
  // Deletes everything in OUT_DIR, so it must be a directory that holds nothing else. Seeds
  // dropped from this program do not linger from an earlier run.
  fs::remove_all(out_dir);
  fs::create_directories(demo);
  WriteDemonstrationBbs(demo, "");
  ReplySeeds();
  BbsSeeds(demo);
  DoorUserSeeds();
  TagSeeds(argv[2]);
  fs::remove_all(demo);
  return 0;
}
