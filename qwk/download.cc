// The download command: packet building, compression, delivery and the
// pointer update.
#include "qwk/download.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/external_programs.h"
#include "core/log.h"
#include "core/opus_files.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/control_files.h"
#include "qwk/download_test_helper.h"
#include "qwk/index_files.h"
#include "qwk/scan.h"
#include "ui/door_user.h"
#include "ui/menus.h"
#include "ui/remote_io.h"
#include "ui/transfer.h"

namespace {

// Shown by each of the three delivery paths (local copy, transfer, copy into the area) just before
// UpdatePointers, so the caller sees it only once the packet is delivered.
constexpr const char* kUpdatingPointers =
    "[lightcyan on black][blink]Updating message pointers...[cyan on black]";

// TimeZoneValue has a meaning only while TimeZoneKnown is true. TimeZoneHours sets both together,
// and ForgetTimeZone clears just the flag.
bool TimeZoneKnown = false;
int TimeZoneValue = 0;

// A bare name without a directory: the compressor, the transfer program and the copies all find
// the packet through the current directory, which must be the work directory.
std::string PacketName() { return Config.BbsId.str() + ".QWK"; }

// New names tried for a copy in the QWK area before giving up.
constexpr int kAreaCopyAttempts = 16;

// Looks at the directory alone. Callers test this before they offer or make a copy, because
// CopyPacketToQwkArea needs a directory that is not empty.
bool QwkAreaConfigured() { return QwkAreaDirectorySet(Config.QwkDownloadDir.str()); }

// The QWK area's name as shown and logged: the area name is kept NUL-filled
// to 32 bytes, and the fill means nothing to the caller or the log.
std::string QwkAreaName() { return AsciizToText(Config.QwkAreaText.str()); }

// A program's exit code as the signed result the checks read.
int16_t ProgramResult(uint16_t code) { return static_cast<int16_t>(code); }

// Takes the port back after an external program and turns flow control on again. It has to run
// before the next SendLine, since messages to a remote caller go through this port.
void AfterProgram() {
  FossilInit(Run.PortNumber);
  SetFlowControl(Run.PortNumber, true);
}

// Minutes since midnight, 0 to 1439. A transfer that runs past midnight ends with a smaller number
// than it began with (23:58 is 1438, 00:03 is 3), which ChargeTransferTime allows for.
int ClockMinutes() {
  PacketTime t = PacketNow();
  return t.Hour * 60 + t.Minute;
}

// Packs a date so that comparing the numbers compares the dates: 5 March 1994 becomes 19940305.
// Month and day must stay below 100.
int DateNumber(int year, int month, int day) { return year * 10000 + month * 100 + day; }

// Adds the bulletins dated after the caller's last call. Without a usable last-call date nothing
// is copied, not everything.
void CopyBulletins() {
  CalendarDate last;
  if (!OptionSet(kOptionBulletins) || !LastCallDate(BbsUser.LastCall(), &last)) return;
  std::vector<DosFindEntry> found;
  (void)DosFindFiles(Config.BulletinDir.str() + "BLT-*.*", false, &found);
  for (const DosFindEntry& e : found) {
    // A DOS date holds the years since 1980 in the top seven bits, then four bits of month and
    // five of day: 0x1C65 gives 14, 3 and 5, which is 5 March 1994.
    int year = 1980 + (e.dos_date >> 9), month = (e.dos_date >> 5) & 0x0f, day = e.dos_date & 0x1f;
    // Whole days are compared, and strictly: a bulletin dated on the very day of the last call is
    // left out, whatever its time.
    if (DateNumber(year, month, day) > DateNumber(last.Year, last.Month, last.Day)) {
      CopyFile(Config.BulletinDir.str() + e.name, e.name);
    }
  }
}

// Puts the sysop's texts beside the control files, so it must run before the compressor collects
// "*.*". A text goes in only if its option is on and its path is set.
void CopyTextFiles() {
  const struct {
    int option;
    const ConfigPath& path;
  } kFiles[] = {{kOptionNews, Config.NewsFile},
                {kOptionWelcome, Config.WelcomeFile},
                {kOptionGoodbye, Config.GoodbyeFile}};
  for (const auto& f : kFiles) {
    if (OptionSet(f.option) && !f.path.empty()) CopyFile(f.path, FileNameOf(f.path));
  }
  // Unlike the three files above, this one gets a fixed name in the packet, whatever the sysop
  // calls it.
  if (OptionSet(kOptionNewFiles) && !Config.NewFilesFile.empty()) {
    CopyFile(Config.NewFilesFile, "NEWFILES.DAT");
  }
}

// False when the compressor failed (reported to the caller).
bool Compress(const Compressor& compressor) {
  const uint16_t port = Run.PortNumber;
  const std::string command = CompressCommandText(compressor);
  if (Config.LogMode > 2) LogLine('#', "Compressor " + compressor.Name.str());
  // Releases the hooks around it.
  int16_t result = ProgramResult(RunExternal(command, 0, Config.PackMinutes));
  // Needed on success too: SendPacket goes on to talk to the caller through the port.
  AfterProgram();
  if (result == 0) return true;
  LogLine('!', ".QWK compressing failure Error #" + ProgramResultText(result));
  SendLine(port, "");
  SendLine(port, "[yellow on red] Your QWK packet couldn't be compressed            [cyan on black]");
  SendLine(port, "[yellow on red] Please try another compressor and report to SysOp [cyan on black]");
  SendLine(port, "");
  PressEnter(port);
  return false;
}

// Copies into the QWK file area made in this call: every caller can reach
// the area, and each copy stays there until the sysop removes it.
int32_t AreaCopiesMade = 0;

// Makes one copy and then moves the pointers. The message carries the text and colour up to the
// area name, which is added here with its padding trimmed.
void CopyToQwkArea(std::string_view message) {
  const uint16_t port = Run.PortNumber;
  // A limit of 0 or less means no limit. With a limit of 2, the first two calls raise the counter
  // to 2 and the third stops here, before the copy and before the pointers, so the mail comes
  // again in the next packet.
  if (Config.MaxAreaCopies > 0 && AreaCopiesMade >= Config.MaxAreaCopies) {
    const std::string count = LongToText(Config.MaxAreaCopies);
    LogLine('!', ".QWK not copied to QWK Area " + QwkAreaName() + ", " + count +
                     " copies made in this call (MAXAREACOPIES)");
    SendLine(port, "[lightred on black]This BBS makes at most " + count +
                       " copies into the file area in one call; none was made.[cyan on black]");
    SendLine(port, "");
    return;
  }
  ++AreaCopiesMade;
  // The pointers move only once the caller's own copy is in place.
  std::string name = CopyPacketToQwkArea();
  SendLine(port, std::string(message) + TrimSpaces(QwkAreaName()) + "[cyan on black].");
  SendLine(port, "File name: [lightgreen on black]" + name + "[cyan on black]");
  SendLine(port, "");
  if (Config.LogMode > 1) LogLine(':', ".QWK copied to QWK Area " + QwkAreaName() + " as " + name);
  SendLine(port, "");
  SendLine(port, kUpdatingPointers);
  UpdatePointers();
}

// Delivery of a local run. Both early returns come before CopyFile and UpdatePointers, so a
// missing directory or an Abort leaves the lastread pointers as they were.
void DeliverLocally() {
  const uint16_t port = Run.PortNumber;
  if (!LocalDirectorySet("LOCALQWK", Config.LocalQwkDir.str(), PacketName())) {
    PressEnter(port);
    return;
  }
  SendLine(port, "");
  SendLine(port, "Ready to copy " + PacketName() + " to " + Config.LocalQwkDir.str());
  SendLine(port, "");
  bool copy = false;
  if (!DownloadMenu(1, &copy)) return;
  if (Config.LogMode > 2) LogLine('#', ".QWK copied to " + Config.LocalQwkDir.str());
  SendLine(port, "");
  SendLine(port, "Local Mode. Copying file " + PacketName() + " to " + Config.LocalQwkDir.str());
  CopyFile(PacketName(), Config.LocalQwkDir.str() + "\\" + PacketName());
  SendLine(port, "");
  SendLine(port, kUpdatingPointers);
  UpdatePointers();
}

// Runs the protocol program until it succeeds, the caller gives up or the caller takes a copy in
// the area instead. The pointers move on the first and the last of these, not when the caller
// gives up.
void Transfer(const Protocol& protocol, const std::string& size_text) {
  const uint16_t port = Run.PortNumber;
  SendLine(port, "");
  SendLine(port, "Start your download now ...");
  for (int i = 0; i < 4; ++i) SendLine(port, "");
  if (Config.LogMode > 2) LogLine('#', "Protocol: " + protocol.Name.str());
  // Ports count from 0 inside the door and from 1 on the command line: port 0 at 2400 adds "1
  // 2400" and the packet name to the protocol's command.
  const std::string command = protocol.DownloadCommand.str() + " " +
                              std::to_string(Run.PortNumber + 1) + " " +
                              std::to_string(Run.BaudRate) + " " + PacketName();
  for (;;) {
    Run.AbortFlag = 0;  // a ^C from the output before is not for the transfer
    // Gives up the port so that the protocol program can drive it; AfterProgram takes it back once
    // the program has ended.
    FossilDeinit(port);
    int t0 = ClockMinutes();
    int16_t result = ProgramResult(RunExternal(command, 0, Config.TransferMinutes));
    AfterProgram();
    // Charged before the result is looked at, so the minutes of a failed attempt count as well,
    // and every retry is charged anew.
    ChargeTransferTime(t0, ClockMinutes());
    if (result <= 0) {
      SendLine(port, PacketName() + " packet successfully transferred");
      SendLine(port, Config.Beep ? "\x07" : "");
      SendLine(port, kUpdatingPointers);
      UpdatePointers();
      if (Config.LogMode > 1) {
        LogLine('=', "Sent .QWK " + size_text + "K, using " + protocol.Name.str());
      }
      return;
    }
    LogLine('~', ".QWK D/L Failure, Protocol Error #" + ProgramResultText(result));
    SendLine(port, "");
    SendLine(port, "[yellow on red][blink]An error occurred while transferring " + PacketName() +
                       "[cyan on black]");
    SendLine(port, "");
    SendLine(port, "Enter to retry Download");
    bool copy = false;
    // Enter or Download goes round the loop again with the same command. Abort returns without
    // UpdatePointers, so the same messages can be fetched later.
    if (!DownloadMenu(4, &copy)) {
      SendLine(port, "");
      SendLine(port, "");
      SendLine(port, "[lightred on black]Download canceled by user[cyan on black]");
      SendLine(port, "");
      return;
    }
    SendLine(port, "");
    if (copy) {
      CopyToQwkArea("Your .QWK packet is available at File Area [lightgreen on black]");
      return;
    }
  }
}

// Reached when no protocol is chosen, the chosen one has no download command, or the baud rate is
// 0. It falls back on the QWK area; where there is none, it only reports, and the pointers stay.
void NoProtocol() {
  const uint16_t port = Run.PortNumber;
  SendLine(port, "");
  if (Config.QwkDownloadDir.empty()) {
    SendLine(port, "");
    SendLine(port, "[lightred on black][blink]Error on Protocol/QWKArea configuration.[cyan on black]");
    SendLine(port, "");
    LogLine('!', "Error on Protocol/QWKArea configuration");
    return;
  }
  SendLine(port, "");
  SendLine(port, "[lightred on black][blink]Error on Protocol configuration.[cyan on black]");
  // The directory can be filled in and still stand for no area, as the name TOLVARN$.LOC does, so
  // the test for an empty value above is not enough.
  if (!QwkAreaConfigured()) {
    SendLine(port, "");
    SendLine(port, "[lightred on black]Download canceled by user[cyan on black]");
    SendLine(port, "");
    return;
  }
  SendLine(port, "");
  SendLine(port, "Enter to copy " + PacketName() + " to Area [lightgreen on black]" + QwkAreaName() +
                     "[cyan on black]");
  bool copy = false;
  // In this menu Download itself means the copy into the area, so the copy flag is not looked at.
  if (!DownloadMenu(3, &copy)) return;
  SendLine(port, "");
  CopyToQwkArea("Your .QWK packet is available at File Area [Lightgreen on black]");
}

// Compresses, shows size and time and delivers.  Returns at once when the
// compressor failed.
void SendPacket() {
  const uint16_t port = Run.PortNumber;
  SendLine(port, "[blink]Compressing Packet...[cyan on black]");
  // The menu counts compressors from 1 and the array from 0. BuildAndSendPacket has already turned
  // away 0, numbers above CompressorCount and entries without a command.
  if (!Compress(Config.Compressors[ChosenCompressor() - 1])) return;
  DosHandle h = kNoHandle;
  // A compressor can report success and still leave no packet. Opening the file settles that
  // before the caller is offered anything, and the same handle gives the size shown below.
  FatalCheck(DosOpen(PacketName(), DosAccess::kRead, &h), "DOW #13", PacketName());
  int64_t size = 0;
  if (DosFileSize(h, &size) != kDosOk) RunTimeError(kFaultSeek);
  DosClose(h);
  const std::string size_text = PacketSizeText(size);
  if (Run.LocalMode) {
    DeliverLocally();
    return;
  }
  int protocol = ChosenProtocol();
  SendLine(port, "");
  SendLine(port, "Ready to Download!");
  SendLine(port, "");
  SendLine(port, "    File: " + PacketName());
  SendLine(port, "    Size: " + size_text + "K");
  SendLine(port, "    Time: " + PacketTimeText(size) + "m");
  SendLine(port, "Protocol: " + (protocol > 0 ? Config.Protocols[protocol - 1].Name.str() : ""));
  SendLine(port, "");
  bool copy = false;
  if (!DownloadMenu(2, &copy)) return;
  // The index is used only after protocol > 0 has held, since 0 means no protocol and would reach
  // before the array.
  if (protocol > 0 && !Config.Protocols[protocol - 1].DownloadCommand.empty() &&
      Run.BaudRate != 0) {
    Transfer(Config.Protocols[protocol - 1], size_text);
  } else {
    NoProtocol();
  }
}

}  // namespace

// Draws from 36 characters eight times, about 2.8 million million names, and keeps the 8.3 form
// DOS needs. The name is only likely to be free; CopyPacketToQwkArea does the checking.
std::string QwkAreaCopyName() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  // Both ends are included: 0 to 35 are the 36 characters, and 36 would be the closing NUL of
  // kLetters.
  std::uniform_int_distribution<int> pick(0, 35);
  std::string name;
  for (int i = 0; i < 8; ++i) name.push_back(kLetters[pick(random)]);
  return name + ".QWK";
}

// Each attempt takes a new name, writes the partial file in full and renames it. A name already in
// use costs one attempt; any other error ends the run. The configured directory must not be empty,
// because its last character is read at once.
std::string CopyPacketToQwkArea() {
  std::string dir = Config.QwkDownloadDir.str();
  if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
  const std::string source = PacketName();
  for (int attempt = 0; attempt < kAreaCopyAttempts; ++attempt) {
    const std::string name = QwkAreaCopyName();
    const std::string target = dir + name;
    // Written under a name of the door's own and renamed when whole, so
    // that no part of a packet ever lies in the area under a packet's name.
    const std::string partial = dir + name.substr(0, 8) + ".$$$";
    if (DosFileExists(target)) continue;
    DosHandle in = kNoHandle;
    FatalCheck(DosOpen(source, DosAccess::kRead, &in), "TOL #1", source);
    DosHandle out = kNoHandle;
    uint16_t code = DosCreateNew(partial, &out);
    // Another copy is being written under this partial name. The source is closed before the next
    // attempt opens it again.
    if (code == kDosFileExists) {
      DosClose(in);
      continue;
    }
    // FatalCheck ends the run on an error, so the source has to be closed before it.
    if (code != kDosOk) DosClose(in);
    FatalCheck(code, "TOL #2", partial);
    std::vector<uint8_t> buffer(1 << 16);
    // Stays null while all goes well; otherwise it holds the error label of the step that failed,
    // and code holds the DOS error belonging to it.
    const char* failed = nullptr;
    for (;;) {
      std::size_t got = 0;
      code = DosRead(in, buffer.data(), buffer.size(), &got);
      if (code != kDosOk) {
        failed = "TOL #3";
        break;
      }
      // A read of no bytes is the end of the file. A packet of 1,500,000 bytes takes 22 full
      // buffers of 65,536, one read of 58,208 and then this one.
      if (got == 0) break;
      std::size_t written = 0;
      code = DosWrite(out, buffer.data(), got, &written);
      // DOS reports a full disk as a short write without an error code. Unless it is turned into
      // one here, a cut-off packet would be renamed as if whole.
      if (code == kDosOk && written < got) code = kDosDiskFull;
      if (code != kDosOk) {
        failed = "TOL #4";
        break;
      }
    }
    // Both files are closed before the rename, which must not meet an open file.
    DosClose(out);
    DosClose(in);
    if (failed == nullptr) {
      code = DosRename(partial, target);
      if (code == kDosOk) return name;
      failed = "TOL #2";
    }
    (void)DosDelete(partial);
    // The target was free when checked above but can appear while the copy is written; the rename
    // then fails and a new name is tried. The partial file is already gone by this point.
    if (code == kDosAccessDenied && DosFileExists(target)) continue;  // taken meanwhile
    FatalCheck(code, failed, std::string_view(failed) == "TOL #3" ? source : target);
  }
  FatalCheck(kDosFileExists, "TOL #2", dir + "*.QWK");
  return std::string();
}

// The order matters: the work directory is prepared first, every file of the packet is written
// next, and SendPacket compresses whatever lies there. Cleaning comes last and also follows an
// empty scan, an Abort or a failed compressor.
void BuildAndSendPacket() {
  // A packet is one compressed file: with no compressor chosen (0 in the
  // compressor menu, or one without a command) there is nothing to send,
  // and no message is marked received or scanned for nothing.
  int compressor = ChosenCompressor();
  if (compressor <= 0 || compressor > Config.CompressorCount ||
      Config.Compressors[compressor - 1].CompressCommand.empty()) {
    const uint16_t port = Run.PortNumber;
    LogLine('!', ".QWK not built, no compressor chosen");
    SendLine(port, "");
    SendLine(port, "[yellow on red]A .QWK packet needs a compressor: choose one with C, then "
                   "Compressor.[cyan on black]");
    SendLine(port, "");
    return;
  }
  PrepareWorkDir();
  WriteControlFiles();
  if (ScanAreas()) {
    SendLine(Run.PortNumber, "[Cyan on Black]Processing Packet...");
    CopyBulletins();
    CopyTextFiles();
    SendPacket();
  }
  if (!Config.KeepTemp) CleanWorkDir();
  SendLine(Run.PortNumber, "");
}

// Kinds 1 and 2 get the ordinary title and help, 3 and 4 those for errors. With an area set, kind
// 4 lists four items (Download, Copy to Area, Abort, ?Help); otherwise there are three.
bool DownloadMenu(int kind, bool* copy) {
  MenuSpec menu;
  menu.Title = kind <= 2 ? "Download .QWK Packet" : "Download Error";
  menu.Prompt = "Enter or Select:";
  const char* help = kind <= 2 ? "DOWNLOAD.OEC" : "DLERROR.OEC";
  std::vector<std::string> items = {"Download"};
  if (kind == 4 && QwkAreaConfigured()) {
    items.push_back("Copy to Area " + std::to_string(Config.QwkAreaNumber));
  }
  items.push_back("Abort");
  items.push_back("?Help");
  menu.Count = static_cast<uint8_t>(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) menu.Items[i] = items[i];

  return TransferMenuLoop(menu, Config.HelpPath + help, QwkAreaConfigured(), false, copy);
}

std::string CompressCommandText(const Compressor& compressor) {
  std::string command = compressor.CompressCommand.str() + " " + PacketName() + " *.*";
  // A local run must be left out: its port number is 255 and names no real port.
  if (Config.Redirect && !Run.LocalMode) command += " > COM" + std::to_string(Run.PortNumber + 1);
  return command;
}

// Walks the pointer file the scan left behind and stores each record for the current caller. Call
// it only after a delivery, and before CleanWorkDir removes the file.
void UpdatePointers() {
  const std::string path = Config.WorkDir.str() + "\\" + PointerFileName();
  DosHandle h = kNoHandle;
  // Opened by its name relative to the current directory, which must be the work directory; the
  // full path serves only the error message.
  FatalCheck(DosOpen(PointerFileName(), DosAccess::kReadWrite, &h), "DOW #1", path);
  uint8_t bytes[kPointerRecordSize];
  for (;;) {
    std::size_t got = 0;
    if (DosRead(h, bytes, sizeof bytes, &got) != kDosOk) RunTimeError(kFaultDiskRead);
    // The end of the file. An incomplete record at the end is dropped as well, not decoded.
    if (got < sizeof bytes) break;
    AreaPointerRecord record;
    DecodePointerRecord(bytes, &record);
    // The packet is delivered: an area that can no longer be written keeps
    // its old pointer (its mail comes again), and the others still move.
    uint16_t code = TryWriteAreaPointer(record.Directory.str(), BbsUser, record.Pointer);
    if (code != kDosOk) {
      LogLine('!', "Pointer not stored, " + record.Directory.str() + "LREAD.DAT Error #" +
                       WordToText(code));
    }
  }
  DosClose(h);
}

// February has 29 days in years divisible by 4, except full centuries not divisible by 400: 28 in
// 1900, 29 in 2000. A month outside 1 to 12 gives 31.
int DaysInMonth(int month, int year) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default: return 31;
  }
}

// 337 is the length of the eleven months other than February.
int DaysInYear(int year) { return 337 + DaysInMonth(2, year); }

void ForgetTimeZone() { TimeZoneKnown = false; }

int TimeZoneHours() {
  if (TimeZoneKnown) return TimeZoneValue;
  // A longer value is not cut down to six: "EST+105" is no zone of ten hours.
  std::string tz = DosGetEnv("TZ");
  int32_t hours = 0;
  // The length is tested first, so that substr stays inside the text. "EST-05" yields "-05" and so
  // -5.
  if (tz.size() == 6 && ParseNumber(tz.substr(3, 3), &hours) && hours >= -23 && hours <= 23) {
    TimeZoneKnown = true;
    TimeZoneValue = hours;
    return hours;
  }
  return 0;
}

// Clears the result first, so that a caller who gets false finds 0, 0, 0 and not an old date.
bool LastCallDate(int32_t last_call, CalendarDate* date) {
  *date = CalendarDate{};
  // Tested before the zone is taken off. A time that becomes negative only through the zone is
  // still accepted: the divisions below cut toward zero, so it lands on the first day.
  if (last_call < 0) return false;
  // 32-bit arithmetic, as the stored count is.
  int32_t s = static_cast<int32_t>(static_cast<uint32_t>(last_call) -
                                   static_cast<uint32_t>(TimeZoneHours() * 3600));
  s /= 60;  // seconds dropped
  s /= 60;  // minutes dropped
  // Days count from 1, so the remainder after whole years and months is the day itself. At 86400 *
  // 31 seconds this is 32; January takes 31 and leaves 1 February.
  int32_t days = s / 24 + 1;
  int year = 1960;
  while (days > DaysInYear(year)) {
    days -= DaysInYear(year);
    ++year;
  }
  if (year > 2038) return false;
  int month = 1;
  while (month < 12 && days > DaysInMonth(month, year)) {
    days -= DaysInMonth(month, year);
    ++month;
  }
  *date = CalendarDate{year + 10, month, static_cast<int>(days)};
  return true;
}
