// The demonstration installation: a few areas with a few hundred messages
// of varied content, three callers, text files and a TOLVARN.CFG.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qwk/stored_message.h"
#include "tools/sample_bbs.h"

namespace {

// A small fixed generator, so every run writes the same installation.
struct Dice {
  // The whole sequence follows from this start value, so one more or one fewer Roll anywhere
  // changes the content of everything written after it.
  uint32_t state = 12345;
  // Gives a number from 0 to n - 1; n must not be zero. The unsigned product wraps at 32 bits, and
  // the upper half is used because the low bits of such a generator repeat after a short cycle.
  // The first call makes state 3554416254, whose upper half is 54236, so Roll(8) gives 4 and the
  // first message comes from Rita Cole.
  uint32_t Roll(uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  }
};

// The sizes of these tables are repeated as plain numbers where they are indexed: Roll(8) for
// people and sentences, Roll(12) for subjects, n % 3 for the BBS names. A longer table needs the
// larger number there, or its new entries are not picked; a shorter one would be read past its
// end.
const char* const kPeople[] = {"Mary Smith", "Pete Miller", "Olga Berg", "Lars Holm",
                               "Rita Cole", "Ivan Novak", "Sam Sysop", "John Doe"};
const char* const kSubjects[] = {"Modem settings", "Re: Modem settings", "Offline readers",
                                 "QWK or Blue Wave?", "Weekend meeting", "New files online",
                                 "Help with zip", "Re: Help with zip", "Hardware for sale",
                                 "Netmail routing", "Echo rules", "Welcome!"};
const char* const kSentences[] = {
    "I tried the new settings last night and the line held at 14400.",
    "Does anybody still use a 2400 baud modem for the mail run?",
    "The offline reader packs everything into one small file.",
    "Please keep the quotes short, the echo costs us long-distance money.",
    "Thanks for the tip, it works fine now.",
    "We meet on Saturday at the usual place, bring your disks.",
    "The file area has a few new utilities this week.",
    "My reader shows the replies in the wrong conference.",
};
const char* const kBbses[] = {"Night Owl BBS", "Harbour Lights", "The Byte Barn"};

constexpr char kCtrlA = '\x01';

// The count is of mail only. The high-water mark of an echo area comes on top of it, so 150
// messages there end at number 151.
struct AreaPlan {
  SampleArea area;
  int count;
};

// Puts eol after each sentence, the last one included, and takes one Roll per sentence. With a
// blank as eol the sentences run together into a single long line.
std::string Body(Dice* dice, int lines, const char* eol) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += std::string(kSentences[dice->Roll(8)]) + eol;
  return s;
}

// Sender, addressee and subject come from the dice, while dates, line ends and addresses follow
// from n alone. Every combination of those therefore turns up at known message numbers, whatever
// the dice give.
SampleMessage MakeMessage(Dice* dice, const SampleArea& area, int n) {
  SampleMessage m;
  m.from = kPeople[dice->Roll(8)];
  uint32_t to = dice->Roll(10);
  // Rolls 8 and 9 lie outside the table of people and stand for mail to everybody.
  m.to = to < 8 ? kPeople[to] : "All";
  m.subject = kSubjects[dice->Roll(12)];
  // The day stays within 1 to 28, so it exists in February too. Message 30 gets month 2, day 3,
  // hour 6 and minute 30 (210 % 60).
  int month = 1 + (n / 28) % 12, day = 1 + n % 28, hour = n % 24, minute = (n * 7) % 60;
  // This test and the one for even numbers below give four combinations in every six messages: 6
  // has the weekday form and a DOS stamp, 7 the day form alone, 8 the day form and a stamp, 9 the
  // weekday form alone.
  if (n % 3 == 0) {
    m.date = WeekdayFormDateTime(n % 7, 1994, month, day, hour, minute);
  } else {
    m.date = DayFormDateTime(1994, month, day, hour, minute, n % 60);
  }
  if (n % 2 == 0) {
    m.written_date = PackDosDate(1994, month, day);
    m.written_time = PackDosTime(hour, minute, 0);
  }
  std::string text;
  bool echo = (area.attributes & 0x20) != 0;
  bool matrix = (area.attributes & 0x01) != 0;
  if (echo || matrix) {
    // The serial number grows with n, so no two messages of one area share a MSGID. Message 7 gets
    // node 302 (300 + 7 % 5) and the serial 2d000007.
    text += std::string(1, kCtrlA) + "MSGID: 2:200/" + std::to_string(300 + n % 5) + " " +
            HexLong(0x2d000000u + static_cast<uint32_t>(n)) + "\r";
    text += std::string(1, kCtrlA) + "PID: Sample Editor 1.0\r";
  }
  if (matrix) text += std::string(1, kCtrlA) + "INTL 2:200/100 2:200/300\r";
  text += (m.to == "All" ? std::string("Hello all,") : "Hi " + m.to + ",") + "\r\r";
  // The line end changes with each message number, so five messages in a row cover all the forms a
  // reader has to cope with.
  switch (n % 5) {
    case 0: text += Body(dice, 3, "\r\n"); break;            // CR LF line ends
    case 1: text += Body(dice, 4, "\r"); break;              // CR only
    case 2: text += Body(dice, 12, " ") + "\r"; break;       // one long line to wrap
    // No hard return follows these sentences until the one written ahead of the sender's name.
    case 3: text += Body(dice, 2, "\x8d"); break;            // soft carriage returns
    default: text += "> " + Body(dice, 1, "\r") + Body(dice, 2, "\r"); break;
  }
  text += "\r" + m.from + "\r";
  // Echo mail ends with the tear line, the origin line, SEEN-BY and PATH in this order, which is
  // the order FidoNet software expects at the end of a message.
  if (echo) {
    text += "--- Sample Editor 1.0\r";
    // The node is worked out as in the MSGID line above, so both name the same system.
    text += " * Origin: " + std::string(kBbses[n % 3]) + " (2:200/" +
            std::to_string(300 + n % 5) + ")\r";
    text += "SEEN-BY: 200/100 300 301 302\r";
    text += std::string(1, kCtrlA) + "PATH: 200/300 100\r";
  }
  m.text = text;
  // Matrix areas and those with attribute 0x04 get private mail throughout, elsewhere about one
  // message in ten is private. The dice are rolled only when the first two tests fail, so an
  // area's attributes also shift the sequence for what follows.
  if ((area.attributes & 0x04) || matrix || dice->Roll(10) == 0) m.attributes |= 0x0001;
  if (n % 11 == 0 && (m.attributes & 0x0001)) m.attributes |= 0x0004;  // already received
  // A reply points to the message just before it. Message 3 is the first that can be one and
  // points to 2, so the high-water mark in message 1 of an echo area is never answered.
  if (n > 2 && dice->Roll(4) == 0) m.reply_to = static_cast<uint16_t>(n - 1);
  return m;
}

std::vector<AreaPlan> Plans() {
  std::vector<SampleArea> a = SampleAreasOfEveryKind();
  // Matched by position with the areas of SampleAreasOfEveryKind, so an area added there needs its
  // count at the same place here, or the loop reads past the array.
  int counts[] = {120, 20, 150, 10, 30, 5, 10, 10, 60};
  std::vector<AreaPlan> plans;
  for (std::size_t i = 0; i < a.size(); ++i) plans.push_back({a[i], counts[i]});
  return plans;
}

// Gives the configuration with CR LF line ends. Only the HELPPATH line depends on help; without it
// the line is still there, but as a comment.
std::string ConfigText(bool help) {
  std::string c =
      "% TOLVARN.CFG of the sample BBS.  The .PRM comes from the OPUS variable;\r\n"
      "% drive C: is the directory named by TOLVARN_DRIVE_C.\r\n"
      "BBSID SAMPLE\r\n"
      "% PRM C:\\OPUS\\OPUS.PRM\r\n"
      "LOCALUSER C:\\OPUS\\LOCALUSR.DAT\r\n"
      "TEMPDIR C:\\WORK\\NODE##\r\n"
      "LOGFILE C:\\TOLVARN.LOG\r\n"
      "LOCALQWK C:\\LOCALQWK\r\n"
      "LOCALREP C:\\LOCALREP\r\n"
      "QWKAREA 5\r\n"
      "PACKER TEXT ZIP (Info-ZIP)\r\n"
      "PACKER COMPRESS zip -j -q -D\r\n"
      "PACKER UNCOMPRESS unzip -o -j -qq\r\n"
      "PROTOCOL TEXT Zmodem\r\n"
      "PROTOCOL DOWNLOAD zsend\r\n"
      "PROTOCOL UPLOAD zrecv\r\n"
      "BBSWHERE Sample Town\r\n"
      "BBSPHONE +1-555-0100\r\n"
      "BULLETINS C:\\OPUS\\TEXT\r\n"
      "NEWS C:\\OPUS\\TEXT\\NEWS.TXT\r\n"
      "WELCOME C:\\OPUS\\TEXT\\WELCOME.TXT\r\n"
      "GOODBYE C:\\OPUS\\TEXT\\GOODBYE.TXT\r\n"
      "NEWFILES C:\\OPUS\\TEXT\\NEWFILES.TXT\r\n"
      "MAXMSGS 500\r\n"
      "TIMELIMIT 60\r\n"
      "IDLETIME 5\r\n"
      "LOGMODE TRACE\r\n"
      "MSGID\r\n"
      "FORCE AREA 6\r\n"
      "EXCLUDE AREA 7\r\n"
      "% An installation moved from drive D: would say: ASSIGN D:\\OPUS\\ C:\\OPUS\\\r\n";
  c += help ? "HELPPATH C:\\OPUS\\HELP\\\r\n"
            : "% HELPPATH C:\\OPUS\\HELP\\   (default: the program's directory)\r\n";
  return c;
}

// The first four names must agree with the WELCOME, NEWS, GOODBYE and NEWFILES lines in
// ConfigText. The bulletins are not named there; BULLETINS gives only their directory.
void WriteTextFiles(std::string_view root) {
  const std::string dir = "C:\\OPUS\\TEXT\\";
  WriteSampleFile(root, dir + "WELCOME.TXT", "Welcome to the Tolvarn Sample BBS!\r\n");
  WriteSampleFile(root, dir + "NEWS.TXT", "News: the sample BBS now offers QWK packets.\r\n");
  WriteSampleFile(root, dir + "GOODBYE.TXT", "Thanks for calling. Come back soon.\r\n");
  WriteSampleFile(root, dir + "NEWFILES.TXT", "TOLV17.ZIP   QWK door for Opus-CBCS\r\n");
  WriteSampleFile(root, dir + "BLT-1.TXT", "Bulletin 1: the BBS is down on Sunday morning.\r\n");
  WriteSampleFile(root, dir + "BLT-2.TXT", "Bulletin 2: new echoes are on line.\r\n");
}

}  // namespace

// Writes the system files first, then messages, callers, texts and help, and the configuration
// after the help files because its text depends on them. The result holds the plain NAME=value
// lines, whereas SAMPLE.ENV gets the same values quoted for a shell. An empty help_source leaves
// the help files out.
std::string WriteDemonstrationBbs(std::string_view root, std::string_view help_source) {
  SampleBbs bbs;
  // Area 5 is the one QWKAREA names in ConfigText, and its two directories become the places for
  // packets and replies.
  bbs.file_areas = {
      {.number = 1, .name = "Uploads and utilities"},
      {.number = 5, .name = "QWK Packets", .text1 = "Offline mail packets",
       .download_dir = "C:\\OPUS\\QWK\\DOWN\\", .upload_dir = "C:\\OPUS\\QWK\\UP\\"},
  };
  std::vector<AreaPlan> plans = Plans();
  for (const AreaPlan& p : plans) bbs.areas.push_back(p.area);
  WriteSampleBbs(root, bbs);

  // One generator serves all areas in turn, so a changed count in one area also changes the
  // messages of the areas after it.
  Dice dice;
  for (const AreaPlan& p : plans) {
    int first = 1;
    if (p.area.attributes & 0x20) {
      // Message 1 of an echo area is the tosser's high-water mark, not mail.
      SampleMessage mark{.from = "", .to = "", .subject = "", .date = "", .text = "\x02\x00"};
      WriteSampleMessage(root, p.area.dir, 1, mark);
      first = 2;
    }
    // The upper bound moves along with first, so the mark does not use up one of the planned
    // messages: 150 of them run from 2 to 151.
    for (int n = first; n < first + p.count; ++n) {
      WriteSampleMessage(root, p.area.dir, static_cast<uint32_t>(n),
                         MakeMessage(&dice, p.area, n));
    }
  }
  WriteSampleFile(root, "C:\\OPUS\\MSG\\SUPPORT\\ORIGIN", "Tolvarn Sample BBS, where QWK lives\r\n");
  // The first record is John's and leaves messages 101 to 120 of this area after his pointer. The
  // second carries the sysop's key and starts from nothing.
  WriteSampleFile(root, "C:\\OPUS\\MSG\\LOCAL\\LREAD.DAT",
                  LastReadBytes({{0x1234abcd, 120, 100}, {0x00000001, 0, 0}}));

  SampleCaller sysop{.name = "Sam Sysop", .alias = "Sysop", .privilege = 208,
                     .help_level = 4, .flags = 0x20, .keys = 0xffffffffu,
                     .user_key = 0x00000001, .minutes = 120, .file_size = 1100};
  SampleCaller john;  // the defaults: an ordinary caller on node 1
  john.keys = 0x01;
  // A remote caller's line speed, so that a call on node 1 is remote; the
  // sysop's local calls use LOCALUSR.DAT.
  john.baud = 38400;
  john.port = 0;
  SampleCaller mary{.name = "Mary Smith", .alias = "", .privilege = 48, .help_level = 2,
                    .flags = 0x100, .user_key = 0x55aa0002, .minutes = 30};
  // The file name decides who is calling: LOCALUSR.DAT, named by LOCALUSER in the configuration,
  // for a local call, and LASTUS with the two-digit node number for the others.
  WriteSampleFile(root, "C:\\OPUS\\LOCALUSR.DAT", CallerBytes(sysop));
  WriteSampleFile(root, "C:\\OPUS\\LASTUS01.DAT", CallerBytes(john));
  WriteSampleFile(root, "C:\\OPUS\\LASTUS02.DAT", CallerBytes(mary));

  WriteTextFiles(root);
  // These directories get no files here, so nothing else in this function would create them.
  // Existing ones are left as they are.
  for (const char* d : {"LOCALQWK", "LOCALREP", "WORK", "OPUS/BAD", "OPUS/FILES", "OPUS/UPLOAD"}) {
    std::filesystem::create_directories(SampleHostPath(root, d));
  }

  bool help = false;
  if (!help_source.empty() && std::filesystem::is_directory(help_source)) {
    std::filesystem::path to(SampleHostPath(root, "C:\\OPUS\\HELP\\"));
    std::filesystem::create_directories(to);
    for (const auto& e : std::filesystem::directory_iterator(help_source)) {
      // The comparison respects case, so a file ending in .oec is passed over.
      if (e.path().extension() == ".OEC") {
        // Without overwriting, a second run into the same root would throw on the first help file
        // already there.
        std::filesystem::copy_file(e.path(), to / e.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
        // Set only once a file was copied, so HELPPATH is not pointed at a directory without help.
        help = true;
      }
    }
  }
  WriteSampleFile(root, "C:\\TOLVARN.CFG", ConfigText(help));

  std::string env = "TOLVARN_DRIVE_C=" + std::string(root) + "\nOPUS=C:\\OPUS\\OPUS\n";
  // For ". SAMPLE.ENV": quoted, so that the shell keeps the backslashes.
  std::string sourced = "# . this file: the sample BBS's environment\n";
  // Takes env apart line by line. Each line must end in a newline, the last one too, because start
  // moves to the position after it.
  for (std::size_t start = 0; start < env.size();) {
    std::size_t end = env.find('\n', start);
    std::string line = env.substr(start, end - start);
    // Only the first equals sign separates, so a root with one in its path keeps it in the value.
    std::size_t eq = line.find('=');
    std::string value = line.substr(eq + 1);
    std::string quoted;
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    sourced += "export " + line.substr(0, eq) + "='" + quoted + "'\n";
    start = end + 1;
  }
  WriteSampleFile(root, "C:\\SAMPLE.ENV", sourced);
  return env;
}
