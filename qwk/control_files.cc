// CONTROL.DAT and DOOR.ID.
#include "qwk/control_files.h"

#include <ctime>

#include "core/log.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/blocks.h"
#include "qwk/control_files_test_helper.h"
#include "qwk/scan.h"

namespace {

// Writes the text files that tell an offline reader about the board, the caller and the
// conferences, drawing on the settings, the caller record, the .PRM file and the area file.
// CONTROL.DAT needs two walks over the areas, one to count and one to list; TOREADER.EXT, written
// only with QWKE on, makes a walk of its own. Each walk filters with AreaReadable, so count and
// lists agree. A file that cannot be opened or created ends the run through FatalCheck.
constexpr std::size_t kPrmNameWord = 568;
// The word is relative to this base: a value of 10 puts the name at offset 806.
constexpr std::size_t kPrmTextBase = 796;
constexpr std::size_t kPrmTextBytes = 79;
constexpr std::size_t kTextFileBuffer = 4096;

PacketTime RealNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  if (const std::tm* local = std::localtime(&now)) t = *local;
  // tm_year counts from 1900 and tm_mon from 0, so 94 and 2 become 1994 and March.
  return PacketTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// Every time in this module is read through this pointer, so a test can put a fixed time in its
// place.
PacketTime (*Clock)() = RealNow;

std::string Digits(int v, std::size_t width) { return PadLeft(std::to_string(v), width, '0'); }

void Line(PacketWriter* w, std::string_view text) {
  PacketWriteText(w, text);
  PacketWriteText(w, "\r\n");
}

// A short read is no error here; the caller has to look at *got.
void ReadAt(DosHandle h, int64_t offset, uint8_t* buf, std::size_t n, std::size_t* got) {
  int64_t pos = 0;
  if (DosSeek(h, offset, DosSeekFrom::kStart, &pos) != kDosOk) RunTimeError(kFaultSeek);
  if (DosRead(h, buf, n, got) != kDosOk) RunTimeError(kFaultDiskRead);
}

// The BBS's name: the .PRM text that the word at 568 points to.
std::string PrmSystemName(DosHandle prm) {
  uint8_t word[2];
  std::size_t got = 0;
  ReadAt(prm, kPrmNameWord, word, sizeof word, &got);
  // With fewer than two bytes the word would be partly unset and the seek below would go to a
  // random place. The name itself may come up short near the end of the file, so only the bytes
  // read are converted.
  if (got < sizeof word) RunTimeError(kFaultDiskRead);
  uint8_t text[kPrmTextBytes];
  ReadAt(prm, kPrmTextBase + GetU16(word), text, sizeof text, &got);
  return AsciizToText(text, got);
}

std::string ConferenceName(const MessageArea& area) {
  return AreaReadOnly(area) ? "R/O " + area.Name.str() : area.Name.str();
}

// TOREADER.EXT: the alias and, per conference of CONTROL.DAT, what the
// caller may do there, for readers that know the QWKE extension.
void WriteToReaderFile() {
  PacketWriter ext;
  FatalCheck(PacketCreate("TOREADER.EXT", kTextFileBuffer, &ext), "DOW #11", "TOREADER.EXT");
  std::string alias = TrimSpaces(BbsUser.Alias());
  if (!alias.empty()) Line(&ext, "ALIAS " + alias);
  SysMsgWalker w;
  FatalCheck(SysMsgOpen(&w), "DOW #7", SysMsgPath());
  while (SysMsgNext(&w)) {
    if (!AreaReadable(w.Area)) continue;  // the conferences of CONTROL.DAT
    Line(&ext, "AREA " + WordToText(w.Area.AreaNumber) + " " + QwkeAreaFlags(w.Area));
  }
  SysMsgClose(&w);
  PacketClose(&ext);
}

}  // namespace

std::string QwkeAreaFlags(const MessageArea& area) {
  std::string flags;
  if (AreaScanned(area)) flags += 'a';
  // Replies to a matrix area, or to one closed to the caller by EXCLUDE,
  // are never posted there.
  if (AreaReadOnly(area) || (area.Attribute & kAreaMatrix) || !AreaVisible(area)) flags += 'R';
  if (area.Echomail()) flags += 'E';
  // With both bits set neither comparison holds, so such an area gets no P and no O.
  const uint16_t privacy = area.Attribute & (kAreaPrivateOnly | kAreaPublicOnly);
  if (privacy == kAreaPrivateOnly) flags += 'P';
  if (privacy == kAreaPublicOnly) flags += 'O';
  if (area.Attribute & kAreaAliases) flags += 'H';
  return flags;
}

// Null brings back the real clock.
void SetPacketClock(PacketTime (*now)()) { Clock = now ? now : RealNow; }

PacketTime PacketNow() { return Clock(); }

std::string ControlDateLine(const PacketTime& t) {
  return Digits(t.Month, 2) + "-" + Digits(t.Day, 2) + "-" + Digits(t.Year, 4) + "," +
         Digits(t.Hour, 2) + ":" + Digits(t.Minute, 2) + ":" + Digits(t.Second, 2);
}

std::string FileNameOf(std::string_view path) {
  // The last separator of any kind counts, so "C:NEWS.TXT" is cut after the colon; a path that
  // ends in a separator gives "".
  std::size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void WriteControlFiles() {
  DosHandle prm = kNoHandle;
  FatalCheck(DosOpen(Config.PrmPath, DosAccess::kRead, &prm), "DOW #6", Config.PrmPath);
  PacketWriter control;
  FatalCheck(PacketCreate("CONTROL.DAT", kTextFileBuffer, &control), "DOW #7", "CONTROL.DAT");
  Line(&control, PrmSystemName(prm));
  Line(&control, Config.BbsWhere);
  Line(&control, Config.BbsPhone);
  Line(&control, Config.SysopName + ", SYSOP");
  Line(&control, "0," + Config.BbsId);
  Line(&control, ControlDateLine(PacketNow()));
  Line(&control, UpperText(BbsUser.Name()));
  // Lines are known by their position, so an empty one must still be written.
  Line(&control, "");
  Line(&control, "0");
  Line(&control, "0");
  DosClose(prm);

  SysMsgWalker w;
  FatalCheck(SysMsgOpen(&w), "DOW #7", SysMsgPath());
  // There is no DOS code for an area file without a first record, so a nonzero 1 is passed to end
  // the run.
  if (!SysMsgNext(&w)) FatalCheck(1, "DOW #8", w.Path);
  int32_t listed = 0;
  do {
    if (AreaReadable(w.Area)) ++listed;
  } while (SysMsgNext(&w));
  // The file holds the number of conferences less one: four readable areas give 3, none gives -1.
  // It stands ahead of the list, which is why the areas are counted first.
  Line(&control, LongToText(listed - 1));

  SysMsgSeek(&w, 0);
  if (!SysMsgNext(&w)) FatalCheck(1, "DOW #9", w.Path);
  do {
    // In a do loop, continue goes to the condition, so SysMsgNext still moves on to the next area.
    if (!AreaReadable(w.Area)) continue;
    Line(&control, WordToText(w.Area.AreaNumber));
    Line(&control, ConferenceName(w.Area));
  } while (SysMsgNext(&w));
  // An unset file name leaves an empty line, which keeps the three names in their places.
  Line(&control, FileNameOf(Config.WelcomeFile));
  Line(&control, FileNameOf(Config.NewsFile));
  Line(&control, FileNameOf(Config.GoodbyeFile));
  PacketClose(&control);
  SysMsgClose(&w);

  if (Config.Qwke) WriteToReaderFile();

  PacketWriter door;
  FatalCheck(PacketCreate("DOOR.ID", kTextFileBuffer, &door), "DOW #11", "DOOR.ID");
  Line(&door, "DOOR = Tolvarn");
  Line(&door, std::string("VERSION = ") + VersionText);
  Line(&door, "SYSTEM = Opus 1.7x");
  Line(&door, "CONTROLNAME = TOLVARN");
  Line(&door, "CONTROLTYPE = ADD");
  Line(&door, "CONTROLTYPE = DROP");
  Line(&door, "CONTROLTYPE = RESET");
  Line(&door, "RECEIPT");
  PacketClose(&door);
}
