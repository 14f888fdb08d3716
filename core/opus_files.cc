// Reading the BBS's parameter file, file-area and message-area lists and
// the caller's record; writing the caller's record back.
#include "core/opus_files.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/run_values.h"

// All zero until ReadCaller has read a full record, so the area checks then see privilege 0 and no
// keys. WriteCaller writes whatever stands here and must not run before ReadCaller.
BbsUserRecord BbsUser;

namespace {

constexpr uint8_t kPrmVersion = 18;
// Pointer words count from this offset: a word of 4 means text at 800.
constexpr std::size_t kPrmTextBase = 796;
constexpr std::size_t kPrmTextRead = 79;
constexpr std::size_t kSysFileFixed = 126;
// Marks QwkUploadDir as not yet set. ReadSysFile fills in the QWK area only while this value
// stands.
constexpr const char* kNoQwkArea = "TOLVARN$.LOC";
// The problem text in ReadSysFile spells out this number, so change both together.
constexpr std::size_t kQwkDirMax = 67;

// Positions and reads whose failure after a successful open is a run-time
// fault: the file changed under us or the disk failed.
void SeekTo(DosHandle h, int64_t offset) {
  int64_t pos = 0;
  if (DosSeek(h, offset, DosSeekFrom::kStart, &pos) != kDosOk) RunTimeError(kFaultSeek);
}

// A short read is no fault here. Callers must check the count, since the end of the file is
// reported in no other way.
std::size_t ReadSome(DosHandle h, void* buf, std::size_t n) {
  std::size_t got = 0;
  if (DosRead(h, buf, n, &got) != kDosOk) RunTimeError(kFaultDiskRead);
  return got;
}

std::size_t ReadAt(DosHandle h, int64_t offset, void* buf, std::size_t n) {
  SeekTo(h, offset);
  return ReadSome(h, buf, n);
}

// Names are upper-cased before the ASSIGN step, unlike the directories from SYSFILE.DAT and
// SYSMSG.DAT, which keep their case.
std::string PathFromPrm(std::string_view text) {
  return ApplyAssigns(UpperText(text));
}

// The text whose 16-bit pointer word stands at word_offset.
std::string PrmText(DosHandle h, int64_t word_offset) {
  uint8_t word[2] = {0, 0};
  ReadAt(h, word_offset, word, sizeof word);
  uint16_t w = GetU16(word);
  uint8_t text[kPrmTextRead] = {};
  // The count limits the text to the bytes really read, so a pointer near or past the end of the
  // file cannot bring in anything else.
  std::size_t got = ReadAt(h, kPrmTextBase + w, text, sizeof text);
  return AsciizToText(text, got);
}

// The wrong-version end of the run.  The byte is shown whatever it is: as
// a FatalCheck code, 0 would pass for success and 255 would show nothing.
[[noreturn]] void RejectPrm(uint8_t version) {
  FatalReport("Error Invalid .PRM File: /" + ByteToText(version) + "  File: " +
                  Config.PrmPath.str(),
              "  " + DosHostPath(Config.PrmPath) + ": not a parameter file of this BBS version");
}

void ReadPrm() {
  DosHandle h = kNoHandle;
  // FatalCheck returns only for code 0, so h is open from here on.
  FatalCheck(DosOpen(Config.PrmPath, DosAccess::kRead, &h), "DOO #2", Config.PrmPath);
  uint8_t head[10] = {};
  std::size_t got = ReadAt(h, 0, head, sizeof head);
  // An empty file is rejected as version 0. The handle is closed first because RejectPrm does not
  // return.
  if (got < 1 || head[0] != kPrmVersion) {
    DosClose(h);
    RejectPrm(got < 1 ? 0 : head[0]);
  }
  // The address is taken only from a complete head; with a shorter one Config keeps the value it
  // had. The carrier mask below follows the same rule.
  if (got >= 10) {
    Config.SystemAddress = {GetU16(head + 2), GetU16(head + 4), GetU16(head + 6),
                            GetU16(head + 8)};
  }
  uint8_t mask = 0;
  if (ReadAt(h, 124, &mask, 1) == 1) Config.CarrierMask = mask;

  Config.SystemDir = PathFromPrm(PrmText(h, 548));
  Config.SysopName = PrmText(h, 570);
  Config.SystemName = PrmText(h, 568);
  Config.UserFileDir = PathFromPrm(PrmText(h, 644));
  // "NUL" means that no bad-message path was configured; any other value wins over the one in the
  // .PRM.
  if (Config.BadPath == "NUL") Config.BadPath = PathFromPrm(PrmText(h, 682));
  uint8_t word[2] = {0, 0};
  // The pointer word is looked at before its text is fetched. Read as signed, 0 and values from
  // 8000h up mean that there is no echomail log.
  ReadAt(h, 694, word, sizeof word);
  // A log without a name (its text empty or past the end of the file) is
  // no log: opening "" would end the run in the middle of an upload.
  std::string echo_log = static_cast<int16_t>(GetU16(word)) > 0 ? PrmText(h, 694) : "";
  Config.EchoLogFile = echo_log.empty() ? std::string("NULL") : PathFromPrm(echo_log);
  DosClose(h);
}

// One SYSFILE.DAT record as stored: its number, its name field and its
// download and upload directory texts.
struct FileAreaEntry {
  uint16_t Number = 0;
  std::string Name;
  std::string Download, Upload;
};

struct SysFileWalk {
  DosHandle h = kNoHandle;
  uint32_t position = 0;
  bool done = false;
};

// The next record; false at the end of the file.
bool NextFileArea(SysFileWalk* w, FileAreaEntry* e) {
  // done is set together with the last usable record, so that record is still handed out and only
  // the next call gives false.
  if (w->done) return false;
  uint8_t fixed[kSysFileFixed];
  if (ReadAt(w->h, w->position, fixed, sizeof fixed) < sizeof fixed) return false;
  e->Number = GetU16(fixed + 32);
  uint16_t length = GetU16(fixed + 36);
  e->Name = AsciizToText(fixed, 32);
  // Bytes 82 to 85 are the lengths of four texts after the fixed part; the last two are the
  // directories. With lengths 5, 3, 10 and 12, 22 bytes are read at position + 134: 10 for
  // download, then 12 for upload.
  std::size_t skip = fixed[82] + fixed[83];
  // Two lengths of one byte each add up to at most 510, so the buffer always holds both
  // directories.
  uint8_t texts[512] = {};
  std::size_t got = ReadAt(w->h, w->position + kSysFileFixed + skip, texts, fixed[84] + fixed[85]);
  // When the file ends early, the download text takes the bytes that are there and the upload text
  // gets the rest, perhaps none.
  std::size_t down = std::min<std::size_t>(fixed[84], got);
  std::size_t up = std::min<std::size_t>(fixed[85], got - down);
  e->Download = std::string(reinterpret_cast<char*>(texts), down);
  e->Upload = std::string(reinterpret_cast<char*>(texts) + down, up);
  // A length below the fixed part would step back or stand still.
  if (length < kSysFileFixed) {
    w->done = true;
  } else {
    w->position += length;
  }
  return true;
}

void ReadSysFile() {
  std::string path = Config.SystemDir.str() + "SYSFILE.DAT";
  SysFileWalk w;
  FatalCheck(DosOpen(path, DosAccess::kRead, &w.h), "DOO #3", path);
  FileAreaEntry e;
  while (NextFileArea(&w, &e)) {
    // The first record with the wanted number counts, and only while no upload directory has been
    // set.
    if (e.Number == Config.QwkAreaNumber && Config.QwkUploadDir == kNoQwkArea) {
      // A cut directory would name another place: no QWK area then.
      if (e.Download.size() > kQwkDirMax || e.Upload.size() > kQwkDirMax) {
        // An overlong directory does not end the run. The reason is stored, and the break leaves
        // QwkUploadDir at its placeholder.
        Config.QwkAreaProblem = "SYSFILE.DAT file area " + std::to_string(e.Number) + ": its " +
                                (e.Download.size() > kQwkDirMax ? "download" : "upload") +
                                " directory is longer than 67 characters, no QWK area";
        break;
      }
      Config.QwkAreaText = PadRight(e.Name, 32, '\0');
      Config.QwkDownloadDir = e.Download;
      Config.QwkUploadDir = e.Upload;
      break;
    }
  }
  DosClose(w.h);
}

}  // namespace

void ReadSystemFiles() {
  // ReadPrm must come first: it sets SystemDir, from which ReadSysFile builds its path.
  ReadPrm();
  ReadSysFile();
}

namespace {

void AddDirectory(std::vector<NamedDirectory>* dirs, std::string_view path, std::string what) {
  // An empty name and the device names NUL and NULL, in any case, stand for no directory. The path
  // itself is added with its case unchanged.
  if (path.empty() || UpperText(path) == "NUL" || UpperText(path) == "NULL") return;
  dirs->push_back({std::string(path), std::move(what)});
}

void AddFileAreaDirectories(std::vector<NamedDirectory>* dirs) {
  std::string path = Config.SystemDir.str() + "SYSFILE.DAT";
  SysFileWalk w;
  if (DosOpen(path, DosAccess::kRead, &w.h) != kDosOk) return;
  FileAreaEntry e;
  while (NextFileArea(&w, &e)) {
    std::string what = "file area " + std::to_string(e.Number);
    // NextFileArea keeps the stored bytes up to their full length, so the text is cut at its first
    // NUL before ASSIGN is applied.
    AddDirectory(dirs, ApplyAssigns(AsciizToText(e.Download)), what + " download");
    AddDirectory(dirs, ApplyAssigns(AsciizToText(e.Upload)), what + " upload");
  }
  DosClose(w.h);
}

}  // namespace

std::vector<NamedDirectory> BbsDirectories() {
  std::vector<NamedDirectory> dirs;
  AddDirectory(&dirs, Config.SystemDir.str(), "the BBS's system");
  AddDirectory(&dirs, Config.UserFileDir.str(), "the BBS's user-file");
  BadPathForm form;
  AddDirectory(&dirs, BadPathDirectory(Config.BadPath.str(), &form), "the bad-message");
  if (Config.EchoLogFile != "NULL") {
    const std::string& log = Config.EchoLogFile.str();
    // The separator stays with the directory: "C:\LOG\ECHO.LOG" gives "C:\LOG\" and "D:ECHO.LOG"
    // gives "D:". A bare file name adds nothing.
    std::size_t cut = log.find_last_of("\\/:");
    if (cut != std::string::npos) AddDirectory(&dirs, log.substr(0, cut + 1), "the echomail log's");
  }
  SysMsgWalker w;
  if (SysMsgOpen(&w) == kDosOk) {
    while (SysMsgNext(&w)) {
      AddDirectory(&dirs, w.Directory.str(), "message area " + std::to_string(w.Area.AreaNumber));
    }
    SysMsgClose(&w);
  }
  AddFileAreaDirectories(&dirs);
  return dirs;
}

// ---- The caller's record -------------------------------------------------

std::string CallerFileName() {
  if (Run.TaskNumber == -1) return Config.LocalUserFile.str();
  // Only the low byte of the task number goes into the name, so task 300 (12Ch) uses 2Ch and
  // shares its file with task 44.
  return Config.UserFileDir.str() + "LASTUS" +
         HexByte(static_cast<uint8_t>(Run.TaskNumber & 0xff)) + ".DAT";
}

void ReadCaller() {
  std::string path = CallerFileName();
  DosHandle h = kNoHandle;
  // Opened for writing too, although this only reads, so a record that WriteCaller could not open
  // in that mode ends the run now and not after the call.
  FatalCheck(DosOpen(path, DosAccess::kReadWrite, &h), "UTI #1", path);
  // Read into a local copy, so a short file never leaves BbsUser half filled.
  BbsUserRecord record;
  std::size_t got = ReadAt(h, 0, record.Raw.data(), kBbsUserSize);
  if (got < kBbsUserSize) {
    DosClose(h);
    FatalCheck(1, "UTI #2", path);
    return;
  }
  BbsUser = record;
  if (Run.TaskNumber == -1) {
    Run.BaudRate = 0;
    Run.PortNumber = 255;
    Run.LocalMode = true;
  } else {
    Run.BaudRate = BbsUser.LineSpeed();
    Run.PortNumber = BbsUser.Port();
    // A speed of 0 in the record means a local caller. ForceLocal gives the same three values
    // whatever the record says.
    if (Run.BaudRate == 0 || Run.ForceLocal) {
      Run.BaudRate = 0;
      Run.PortNumber = 255;
      Run.LocalMode = true;
    }
  }
  // The smaller of the two limits counts: 60 minutes in the record and a limit of 45 give 45.
  Run.MinutesLeft = static_cast<int16_t>(MinLong(BbsUser.MinutesLeft(), Config.TimeLimit));
  uint16_t flags = BbsUser.UserFlags();
  // The order of the tests decides when several bits are set: 120h gives mode 3, because 100h is
  // tested before 20h. With none of the bits set the mode is 1, as for 200h.
  if (flags & 0x200) {
    Run.OutputMode = 1;
  } else if (flags & 0x100) {
    Run.OutputMode = 3;
  } else if (flags & 0x20) {
    Run.OutputMode = 2;
  } else {
    Run.OutputMode = 1;
  }
  // Needs the final BaudRate from above. At 50 messages per step, 9600 is 8 steps of 1200 and
  // gives 400. A local caller gets the largest 32-bit value, which also avoids a limit of 0.
  if (Config.MaxMessagesPerSpeed) {
    Config.MaxMessages = Run.BaudRate == 0
                             ? 2147483647
                             : static_cast<int32_t>(*Config.MaxMessagesPerSpeed *
                                                    static_cast<int32_t>(Run.BaudRate / 1200));
  }
  DosClose(h);
}

void WriteCaller() {
  std::string path = CallerFileName();
  DosHandle h = kNoHandle;
  FatalCheck(DosOpen(path, DosAccess::kReadWrite, &h), "UTI #1", path);
  SeekTo(h, 0);
  std::size_t written = 0;
  uint16_t rc = DosWrite(h, BbsUser.Raw.data(), kBbsUserSize, &written);
  // Closed before the result is checked, because FatalCheck does not return on failure. An error
  // code and a short count are both reported as code 1.
  DosClose(h);
  if (rc != kDosOk || written < kBbsUserSize) FatalCheck(1, "UTI #2", path);
}

// ---- Message areas -------------------------------------------------------

void DecodeMessageArea(const uint8_t* f, MessageArea* a) {
  // The caller must supply the whole fixed part. Nothing is checked here, and bytes between the
  // listed offsets are skipped.
  a->Name = AsciizToText(f, kAreaNameWidth);
  a->EchoTag = AsciizToText(f + 32, kAreaNameWidth);
  a->AreaNumber = GetU16(f + 64);
  a->RecordLength = GetU16(f + 68);
  a->ReadPrivilege = f[70];
  a->SysopPrivilege = f[72];
  a->WritePrivilege = f[73];
  a->ReadKeys = GetU32(f + 78);
  a->SysopKeys = GetU32(f + 86);
  a->WriteKeys = GetU32(f + 90);
  a->Attribute = GetU16(f + 94);
  a->ChainBase = GetU32(f + 98);
  a->AreaAddress = {GetU16(f + 110), GetU16(f + 112), GetU16(f + 114), GetU16(f + 116)};
  for (int i = 0; i < 4; ++i) a->TextLength[i] = f[118 + i];
}

std::string SysMsgPath() { return Config.SystemDir.str() + "SYSMSG.DAT"; }

// Resets the walker without closing a handle it may still hold, so close it before opening it
// again.
uint16_t SysMsgOpen(SysMsgWalker* w) {
  *w = SysMsgWalker{};
  w->Path = SysMsgPath();
  return DosOpen(w->Path, DosAccess::kRead, &w->Handle);
}

bool SysMsgNext(SysMsgWalker* w) {
  // Catches a walk whose open failed or that was closed already.
  if (w->Handle == kNoHandle) RunTimeError(kFaultFileNotOpen);
  if (w->Ended) return false;
  // The fixed part and the four texts in one read: at most 142 + 4 * 255.
  uint8_t buf[kMessageAreaSize + 4 * 255];
  // This read may run on into the next record, so the text lengths, not the count alone, decide
  // what belongs to this one.
  std::size_t got = ReadAt(w->Handle, w->NextPosition, buf, sizeof buf);
  if (got < kMessageAreaSize) {
    w->Ended = true;
    return false;
  }
  w->Position = w->NextPosition;
  DecodeMessageArea(buf, &w->Area);
  const uint8_t* texts = buf + kMessageAreaSize;
  std::size_t avail = got - kMessageAreaSize;
  std::size_t len1 = std::min<std::size_t>(w->Area.TextLength[0], avail);
  w->Directory = ApplyAssigns(PathText(AsciizToText(texts, len1)));
  // Origin is the fourth text, so the first three lengths are skipped: with lengths 10, 0, 5 and
  // 20 it starts at 15. If the data ends before that, its length is 0 and the start is held at the
  // end of the data.
  std::size_t skip = static_cast<std::size_t>(w->Area.TextLength[0]) + w->Area.TextLength[1] +
                     w->Area.TextLength[2];
  std::size_t len4 = skip < avail ? std::min<std::size_t>(w->Area.TextLength[3], avail - skip) : 0;
  w->Origin = AsciizToText(texts + std::min(skip, avail), len4);

  uint32_t next = w->Area.ChainBase + w->Area.RecordLength;  // wraps like the BBS's sum
  // A link that does not move forward would repeat records for ever.
  if (next <= w->Position) {
    // The record just read is still returned; only the following call gives false.
    w->Ended = true;
  } else {
    w->NextPosition = next;
  }
  return true;
}

void SysMsgSeek(SysMsgWalker* w, uint32_t offset) {
  // Any offset is accepted, also one further back. Clearing Ended lets a finished walk go on from
  // there.
  w->NextPosition = offset;
  w->Ended = false;
}

void SysMsgClose(SysMsgWalker* w) {
  if (w->Handle != kNoHandle) DosClose(w->Handle);
  // With the handle cleared, a second close does nothing and a later SysMsgNext is caught as a
  // fault.
  w->Handle = kNoHandle;
}

bool FindArea(int32_t n, MessageArea* area, PathText* directory, Text* origin) {
  SysMsgWalker w;
  uint16_t rc = SysMsgOpen(&w);
  FatalCheck(rc, "DOO #4", SysMsgPath());
  bool found = false;
  while (SysMsgNext(&w)) {
    // The first match ends the walk. A negative n or one above 65535 matches no area, and the
    // outputs are written only on a match.
    if (w.Area.AreaNumber == n) {
      found = true;
      if (area) *area = w.Area;
      if (directory) *directory = w.Directory;
      if (origin) *origin = w.Origin;
      break;
    }
  }
  SysMsgClose(&w);
  return found;
}

bool AreaReadable(const MessageArea& area) {
  // Every key bit of the area must be among the caller's: keys 0101b satisfy 0001b but not 0011b,
  // and an area without keys asks for none.
  return BbsUser.Privilege() >= area.ReadPrivilege &&
         (BbsUser.Keys() & area.ReadKeys) == area.ReadKeys;
}

bool AreaWritable(const MessageArea& area) {
  // Looks only at the write side, so an area can be writable here without being readable.
  return BbsUser.Privilege() >= area.WritePrivilege &&
         (BbsUser.Keys() & area.WriteKeys) == area.WriteKeys;
}

bool AreaVisible(const MessageArea& area) {
  // A privilege of 176 or more lifts the exclusion only; the area must still pass AreaReadable.
  if (AreaInBitmap(Config.ExcludedAreas, area.AreaNumber) &&
      BbsUser.Privilege() < kExcludeLiftPrivilege) {
    return false;
  }
  return AreaReadable(area);
}

// The area's attributes win even over a caller who has the write privilege and all the write keys.
bool AreaReadOnly(const MessageArea& area) { return area.ReadOnlyArea() || !AreaWritable(area); }
