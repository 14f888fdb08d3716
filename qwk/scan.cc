// The area scan: area and message selection, index files, pointer records
// and the scan table on the caller's screen.
#include "qwk/scan.h"

#include <algorithm>
#include <string>

#include "core/log.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/index_files.h"
#include "ui/door_user.h"
#include "ui/remote_io.h"

ScanState Scan;

namespace {

constexpr std::size_t kIndexBufferBytes = 4096;
constexpr std::size_t kSysopNameBytes = 26;

// The number text of a message file name: its name without directory and
// extension.
std::string NumberText(std::string_view file_name) {
  std::size_t slash = file_name.find_last_of("\\/:");
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  return std::string(name.substr(0, name.find('.')));
}

bool HoldsKeys(uint32_t caller_keys, uint32_t needed) { return (caller_keys & needed) == needed; }

// The private-mail rules: may the caller read this private message?
bool MayReadPrivate(const StoredMessage& m, const MessageArea& area) {
  if (FieldMatch(m.ToName.data(), BbsUser.NameField())) return true;
  if (BbsUser.Privilege() >= area.SysopPrivilege && HoldsKeys(BbsUser.Keys(), area.SysopKeys)) {
    return true;
  }
  // A caller without an alias has none to match: a blank To is nobody's.
  const std::string alias = BbsUser.Alias();
  return !Config.ExcludeAlias && OptionSet(kOptionAlias) && !TrimSpaces(alias).empty() &&
         FieldText(m.ToName) == alias;
}

void IndexFurtherPart(uint32_t header_block) { IndexPart(header_block, false); }

// The message file being packed: opened for reading, found by its name in
// the area's directory (or by its path), so that the received mark can be
// written through a second handle of the same file.
struct MessageFile {
  const DosDir* dir = nullptr;
  std::string_view name;  // in dir, or the whole path without one
};

uint16_t OpenMessageFile(const MessageFile& f, DosAccess access, DosHandle* h) {
  return f.dir != nullptr ? DosOpenInDir(*f.dir, f.name, access, h) : DosOpen(f.name, access, h);
}

// A handle to write the received mark with; false when the file may be
// read but not written (it is still the caller's mail, only the mark is
// left out).
bool WritableHandle(const MessageFile& f, DosHandle h, DosHandle* w) {
  uint16_t rc = DosReopen(h, DosAccess::kReadWrite, w);
  if (rc == kDosInvalidFunction) rc = OpenMessageFile(f, DosAccess::kReadWrite, w);
  return rc == kDosOk;
}

// The start of a message file: its header and the first text bytes, read
// together so that a message costs one read more than its text needs.
struct MessageStart {
  uint8_t Bytes[4096];
  std::size_t Length = 0;
  bool Whole = false;  // a read came short: the file ended there
};
MessageStart Start;

// Reads the start of a freshly opened file; false when it is shorter than
// a header (not a message).
bool ReadMessageStart(DosHandle h) {
  Start.Length = 0;
  Start.Whole = false;
  while (Start.Length < kStoredHeaderSize) {
    std::size_t got = 0;
    const std::size_t asked = sizeof Start.Bytes - Start.Length;
    const uint16_t rc = DosRead(h, Start.Bytes + Start.Length, asked, &got);
    // A directory of a message's name opens for reading and refuses the
    // read: it is no message.
    if (rc == kDosAccessDenied && Start.Length == 0) return false;
    if (rc != kDosOk) RunTimeError(kFaultDiskRead);
    if (got == 0) return false;
    Start.Length += got;
    // A file gives all that is asked for unless its end comes first, so
    // most messages need no second read to find their end.
    Start.Whole = got < asked;
  }
  return true;
}

// The message whose start has just been read: header from Start.
void PackStartedMessage(DosHandle h, const MessageFile& file, std::string_view number_text,
                        const MessageArea& area) {
  StoredMessage& m = Scan.Message;
  DecodeStoredHeader(Start.Bytes, &m);
  Scan.AreaNumber = area.AreaNumber;  // the index records name it

  const bool to_sysop = UpperText(FieldText(m.ToName)) == "SYSOP";
  if (to_sysop) {
    std::string sysop = PadRight(Config.SysopName.str(), kSysopNameBytes, '\0');
    for (std::size_t i = 0; i < kSysopNameBytes; ++i) m.ToName[i] = static_cast<uint8_t>(sysop[i]);
  }
  if ((m.Attribute & kMsgPrivate) && !MayReadPrivate(m, area)) {
    DosClose(h);
    return;
  }
  if (!OptionSet(kOptionOwnReplies) && FieldMatch(m.FromName.data(), BbsUser.NameField())) {
    DosClose(h);
    return;
  }
  if (NameMatch(FieldText(m.ToName), BbsUser.Name())) {
    // Read through one handle, marked through another.  Only what the scan
    // changed is written: a reply posted on another node meanwhile may
    // have set NextReply since the header was read.
    DosHandle w = kNoHandle;
    if (WritableHandle(file, h, &w)) {
      m.Attribute |= kMsgReceived;
      RewriteStoredMark(w, m, to_sysop);
      DosClose(w);
    } else if (!Scan.ReadOnlyLogged) {
      Scan.ReadOnlyLogged = true;
      LogLine('!', "Area " + TrimSpaces(area.Name.str()) +
                       ": message files cannot be written, received marks not set");
    }
  }
  if (Scan.Found == 0) {
    if (PacketCreate(IndexFileName(area.AreaNumber), kIndexBufferBytes, &Scan.AreaIndex) !=
        kDosOk) {
      RunTimeError(kFaultDiskWrite);
    }
  }
  ++Scan.Found;
  ++BlockNumber;
  ++Scan.Total;
  IndexPart(BlockNumber, true);
  ConvertMessage(h, m, number_text, area.AreaNumber, IndexFurtherPart,
                 std::string_view(reinterpret_cast<const char*>(Start.Bytes) + kStoredHeaderSize,
                                  Start.Length - kStoredHeaderSize),
                 Start.Whole);
}

void AppendPointerRecord(const std::string& directory, const LastReadRecord& pointer) {
  AreaPointerRecord record;
  record.Directory = directory;
  record.Pointer = pointer;
  uint8_t bytes[kPointerRecordSize];
  EncodePointerRecord(record, bytes);
  PacketWrite(&Scan.PointerFile, bytes, sizeof bytes);
}

void ScanOneArea(const SysMsgWalker& w, bool* going_on) {
  const MessageArea& area = w.Area;
  const uint16_t port = Run.PortNumber;
  Scan.Found = 0;
  Scan.Tried = 0;
  Scan.LastExamined = 0;
  Scan.ReadOnlyLogged = false;
  Scan.AreaNumber = area.AreaNumber;
  SendText(port, "[Magenta on black]" + PadRight(area.Name.str() + "  ", 38, ' '));

  const std::string directory = w.Directory.str();
  LastReadRecord pointer;
  int32_t high = 0;
  // An area whose pointer could not be moved after the delivery is left
  // out, before any of its messages is packed or marked received: one area
  // that cannot be written must not cost the caller the rest of the mail.
  std::string unwritable;
  uint16_t rc = CheckAreaPointerWritable(directory, BbsUser, &unwritable);
  if (rc == kDosOk) rc = TryReadAreaPointer(directory, BbsUser, &pointer, &high);
  if (rc != kDosOk) {
    SendLine(port, "[lightred on black]Cannot be written, not in this packet[cyan on black]");
    LogLine('!', "Area " + TrimSpaces(area.Name.str()) + ": " + unwritable +
                     " cannot be written (DOS error " + WordToText(rc) + "), left out of the packet");
    return;
  }
  const uint16_t last_read = pointer.LastRead;
  SendText(port, "[cyan on black]" + PadLeft(WordToText(last_read), 7, ' ') + "  ");
  SendText(port, PadLeft(LongToText(high), 7, ' ') + "  ");

  int64_t start = AreaInBitmap(Config.FullScanAreas, area.AreaNumber) ? 1 : last_read + 1;
  if (start == 1 && area.Echomail()) start = 2;  // message 1 of an echo area is not mail
  const uint32_t limit = Config.MaxMessages > 0 ? static_cast<uint32_t>(Config.MaxMessages) : 0;
  uint32_t gap = 0;
  // The directory is mapped once; each message is then opened by its name
  // in it.
  DosDir dir;
  const bool have_dir = DosDirOpen(directory, &dir) == kDosOk;
  std::string file_name;
  for (int64_t k = start; k <= high && Scan.Total < limit && *going_on; ++k) {
    const std::string number_text = std::to_string(k);
    file_name.assign(number_text);
    file_name.append(".MSG");
    const MessageFile file{&dir, file_name};
    DosHandle h = kNoHandle;
    if (!have_dir || OpenMessageFile(file, DosAccess::kRead, &h) != kDosOk) {
      // A long run of missing numbers (a stray high file name) must not
      // keep the caller's ^C waiting.
      if ((++gap & 1023) == 0 && CheckAbort(port)) {
        *going_on = false;
        SendLine(port, "^C");
      }
      continue;
    }
    // One open serves the size check and the packing.
    if (!ReadMessageStart(h)) {
      DosClose(h);
      continue;
    }
    ++Scan.Tried;
    Scan.LastExamined = static_cast<int32_t>(k);
    Scan.Spinner = Scan.Spinner % 4 + 1;
    SendText(port, std::string(1, "/-\\|"[Scan.Spinner - 1]));
    PackStartedMessage(h, file, number_text, area);
    SendText(port, "\b \b");
    if (CheckAbort(port)) {
      *going_on = false;
      SendLine(port, "^C");
    }
  }
  DosDirClose(&dir);
  if (!*going_on) {
    PacketClose(&Scan.AreaIndex);
    return;
  }

  SendLine(port, std::string(Scan.Found > 0 ? "[yellow on black]" : "") +
                     PadLeft(std::to_string(Scan.Found), 7, ' '));
  if (Config.LogMode > 2 && Scan.Found > 0) {
    LogLine('#', "Area " + TrimSpaces(area.Name.str()) + ", " + std::to_string(Scan.Found) +
                     " msg(s) found");
  }
  // Where the limit stopped the scan, the pointer goes to the last message
  // examined: counting from the old pointer would repeat messages after a
  // gap in the numbers and skip unpacked ones after a full scan.  A full
  // scan starts below the stored pointer, so the pointer keeps the larger
  // of the two: it never moves back.
  LastReadRecord new_pointer = pointer;
  new_pointer.HighMessage = static_cast<uint16_t>(high);
  int32_t last = high;
  if (Scan.Total >= limit) last = std::max<int32_t>(last_read, Scan.LastExamined);
  new_pointer.LastRead = static_cast<uint16_t>(last);
  if (Scan.Found > 0) AppendPointerRecord(directory, new_pointer);
  PacketClose(&Scan.AreaIndex);
}

}  // namespace

bool AreaScanned(const MessageArea& area) {
  if (!AreaVisible(area)) return false;
  return AreaInBitmap(Config.ForcedAreas, area.AreaNumber) || AreaSelected(area.AreaNumber);
}

void PackMessage(std::string_view file_name, const MessageArea& area) {
  DosHandle h = kNoHandle;
  const MessageFile file{nullptr, file_name};
  if (OpenMessageFile(file, DosAccess::kRead, &h) != kDosOk) RunTimeError(kFaultFileNotOpen);
  if (!ReadMessageStart(h)) RunTimeError(kFaultDiskRead);
  PackStartedMessage(h, file, NumberText(file_name), area);
}

void IndexPart(uint32_t header_block, bool first_part) {
  uint8_t record[kIndexRecordSize];
  EncodeIndexRecord(header_block, Scan.AreaNumber, record);
  PacketWrite(&Scan.AreaIndex, record, sizeof record);
  const StoredMessage& m = Scan.Message;
  bool personal = first_part ? NameMatch(FieldText(m.ToName), BbsUser.Name())
                             : FieldMatch(m.ToName.data(), BbsUser.NameField());
  if (personal) {
    PacketWrite(&Scan.PersonalIndex, record, sizeof record);
    ++Scan.Personal;
  }
}

bool ScanAreas() {
  const uint16_t port = Run.PortNumber;
  // A ^C the sysop typed during earlier output was meant for that output,
  // not for this scan.
  Run.AbortFlag = 0;
  BeginMessagesFile();
  const std::string pointer_path = Config.WorkDir.str() + "\\" + PointerFileName();
  PacketClose(&Scan.PointerFile);
  FatalCheck(PacketCreate(PointerFileName(), kPointerRecordSize * 16, &Scan.PointerFile),
             "DOW #3", pointer_path);
  PacketClose(&Scan.PersonalIndex);
  FatalCheck(PacketCreate("PERSONAL.NDX", kIndexBufferBytes, &Scan.PersonalIndex), "DOW #14",
             "PERSONAL.NDX");
  Scan.Total = 0;
  Scan.Found = 0;
  Scan.Tried = 0;
  Scan.Personal = 0;
  Scan.Spinner = 0;
  const uint32_t limit = Config.MaxMessages > 0 ? static_cast<uint32_t>(Config.MaxMessages) : 0;

  SysMsgWalker w;
  FatalCheck(SysMsgOpen(&w), "DOW #4", SysMsgPath());
  bool have_record = SysMsgNext(&w);
  if (!have_record) FatalCheck(1, "DOW #5", w.Path);

  SendLine(port, "[cls]Tolvarn is now scanning message areas...");
  SendLine(port, "(use ^C if you want to interrupt this process)");
  SendLine(port, "");
  SendLine(port, " Area                                   LRead    High     Found");
  SendLine(port, "------------                            -----    -----    -----");

  bool going_on = true;
  while (have_record && Scan.Total < limit && going_on) {
    if (AreaScanned(w.Area)) ScanOneArea(w, &going_on);
    have_record = SysMsgNext(&w);
    if (CheckAbort(port)) {
      going_on = false;
      SendLine(port, "^C");
    }
  }
  SysMsgClose(&w);

  if (Scan.Total == 0) {
    SendLine(port, "");
    SendLine(port, "[lightcyan on black][blink]No messages scanned![cyan on black]");
    SendLine(port, "");
  }
  if (Scan.Total >= limit) {
    SendLine(port, "");
    SendLine(port, "[lightcyan on black][blink]Scan has stopped.");
    SendLine(port,
             "You reached the maximum number of messages allowed for a single packet.[cyan on "
             "black]");
    SendLine(port, "");
  }
  PacketClose(&Scan.PersonalIndex);
  if (Scan.Personal == 0) FatalCheck(DosDelete("PERSONAL.NDX"), "DOW #15", "PERSONAL.NDX");
  EndMessagesFile();
  PacketClose(&Scan.PointerFile);
  return going_on;
}
