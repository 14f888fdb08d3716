// Reply packet upload: getting BBSID.REP into the work directory, expanding
// it and handing it to the importer.
#include "rep/upload.h"

#include <functional>
#include <string>
#include <vector>

#include "core/external_programs.h"
#include "core/log.h"
#include "core/opus_files.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/host_tree.h"
#include "platform/launcher.h"
#include "rep/import.h"
#include "text/sha256.h"
#include "text/text.h"
#include "ui/door_user.h"
#include "ui/menus.h"
#include "ui/remote_io.h"
#include "ui/transfer.h"

namespace {

std::string InDirectory(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  return path + std::string(name);
}

constexpr int64_t kKilobyte = 1024;

// Reply packets taken in this call, against MAXUPLOADS.
int32_t PacketsTaken = 0;

int64_t LimitBytes(int32_t kilobytes) { return static_cast<int64_t>(kilobytes) * kKilobyte; }

std::string MinutesText(int32_t minutes) {
  return LongToText(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The received packet, held open from before its expansion: whatever the
// decompressor does with the name (an archive entry of the same name, a
// link), what is kept for the sysop is what the caller sent, and its
// SHA-256 shows it.
struct HeldPacket {
  DosHandle Handle = kNoHandle;
  Sha256Digest Digest{};
  HeldPacket() = default;
  HeldPacket(const HeldPacket&) = delete;
  HeldPacket& operator=(const HeldPacket&) = delete;
  ~HeldPacket() {
    if (Handle != kNoHandle) DosClose(Handle);
  }
};

// Reads the packet from its start through the handle; each piece goes to
// use (when not null) and into the digest.  False on a read error.
bool ReadHeld(DosHandle h, Sha256Digest* digest, const std::function<bool(const uint8_t*, std::size_t)>& use) {
  int64_t pos = 0;
  if (DosSeek(h, 0, DosSeekFrom::kStart, &pos) != kDosOk) return false;
  Sha256 sha;
  Sha256Start(&sha);
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    std::size_t got = 0;
    if (DosRead(h, buffer.data(), buffer.size(), &got) != kDosOk) return false;
    if (got == 0) break;
    Sha256Add(&sha, buffer.data(), got);
    if (use && !use(buffer.data(), got)) return false;
  }
  *digest = Sha256Finish(&sha);
  return true;
}

// Opens the received packet (a regular file, never through a link) and
// notes its digest.  False when it cannot be held.
bool HoldPacket(const std::string& packet, HeldPacket* held) {
  if (DosOpenNoFollow(packet, &held->Handle) != kDosOk) {
    held->Handle = kNoHandle;
    return false;
  }
  return ReadHeld(held->Handle, &held->Digest, nullptr);
}

// A packet that a limit stopped is never lost: it goes to the bad-message
// directory under the first free name TOLVnnnn.REP, for the sysop to look
// at.  A packet that cannot be kept whole and unchanged is logged as not
// kept, and dropped with the rest of the work directory.
void KeepPacket(const HeldPacket& held) {
  if (held.Handle == kNoHandle) {
    LogLine('!', ".REP not kept, the received packet could not be read");
    return;
  }
  bool fallback = false;
  std::string dir = BadMessageDirectory(&fallback);
  // As for orphans, a directory that cannot be made gives way to the
  // door's own.
  if (!DosDirExists(dir) && DosMakeDir(dir) != kDosOk) {
    LogLine('!', "Bad-message directory " + dir + " cannot be made, the packet goes to " +
                     BadFallbackDirectory());
    dir = BadFallbackDirectory();
    if (!DosDirExists(dir)) (void)DosMakeDir(dir);
  }
  for (int n = 1; n <= 9999; ++n) {
    std::string name = dir + "TOLV" + PadLeft(LongToText(n), 4, '0') + ".REP";
    DosHandle out = kNoHandle;
    uint16_t code = DosCreateNew(name, &out);
    if (code == kDosFileExists) continue;
    if (code != kDosOk) {
      LogLine('!', ".REP not kept, " + name + " Error #" + WordToText(code));
      return;
    }
    uint16_t write_code = kDosOk;
    Sha256Digest copied{};
    bool read = ReadHeld(held.Handle, &copied, [&](const uint8_t* p, std::size_t n_bytes) {
      std::size_t written = 0;
      write_code = DosWrite(out, p, n_bytes, &written);
      if (write_code == kDosOk && written != n_bytes) write_code = kDosDiskFull;
      return write_code == kDosOk;
    });
    DosClose(out);
    if (!read || write_code != kDosOk || copied != held.Digest) {
      (void)DosDelete(name);
      LogLine('!', ".REP not kept, " + name + (write_code != kDosOk ? " Error #" + WordToText(write_code)
                                                   : std::string(" could not be copied whole")));
      return;
    }
    LogLine('!', ".REP kept as " + name);
    return;
  }
  LogLine('!', ".REP not kept, no free name in " + dir);
}

void TellLimit(const std::string& what) {
  const uint16_t port = Run.PortNumber;
  SendLine(port, "");
  SendLine(port, "[lightred on black]Your packet " + what + "; it was not posted.[cyan on black]");
  SendLine(port, "[lightred on black]It is kept for the SysOp.[cyan on black]");
  SendLine(port, "");
}

// A packet larger than MAXREPSIZE is kept and not expanded.
bool WithinRepSize(const std::string& packet) {
  if (Config.MaxRepSizeK <= 0) return true;
  DosFindEntry entry;
  if (DosStat(packet, &entry) != kDosOk || entry.size <= LimitBytes(Config.MaxRepSizeK)) return true;
  const std::string limit = LongToText(Config.MaxRepSizeK) + "K";
  LogLine('!', ".REP of " + PacketSizeText(entry.size) + "K is larger than " + limit +
                   " (MAXREPSIZE), not posted");
  TellLimit("is larger than this BBS takes (" + limit + ")");
  HeldPacket held;
  (void)HoldPacket(packet, &held);
  KeepPacket(held);
  return false;
}

// The expanded message file is taken only as a regular file, whatever the
// case of its name; anything else of that name is the caller's and goes.
void TakeMessageFile() {
  const std::string name = Config.BbsId.str() + ".MSG";
  const std::string found = WorkFileOnDisk(name);
  if (found.empty() || found == name) return;
  const std::string here = DosCurrentDir();
  if (HostEntryKind(here, name) != HostKind::kMissing) (void)HostRemoveEntry(here, name);
  (void)HostRenameEntry(here, found, name);
}

// A program's exit code as the signed result the checks read.
int16_t ProgramResult(uint16_t code) { return static_cast<int16_t>(code); }

void AfterProgram() {
  FossilInit(Run.PortNumber);
  SetFlowControl(Run.PortNumber, true);
}

// Local mode: the packet from LocalRepDir.
bool CopyLocalPacket(const std::string& packet) {
  const uint16_t port = Run.PortNumber;
  if (!LocalDirectorySet("LOCALREP", Config.LocalRepDir.str(), packet)) return false;
  if (!UploadMenu(1)) return false;
  std::string source = InDirectory(Config.LocalRepDir.str(), packet);
  DosHandle h = kNoHandle;
  if (DosOpen(source, DosAccess::kRead, &h) != kDosOk) {
    if (Config.LogMode >= 2) LogLine(':', "Local .REP not found.");
    SendLine(port, "");
    SendLine(port, "");
    SendLine(port, "Can't find .REP packet!");
    SendLine(port, "");
    return false;
  }
  DosClose(h);
  if (Config.LogMode >= 2) LogLine(':', ".REP From " + Config.LocalRepDir.str());
  SendLine(port, "Local Mode. Copying file " + packet + " from " + Config.LocalRepDir.str());
  // The work directory is the current directory.
  CopyFile(source, packet);
  SendLine(port, "");
  return true;
}

bool ReceivePacket(const std::string& packet, const Protocol& protocol) {
  const uint16_t port = Run.PortNumber;
  if (Config.LogMode >= 2) LogLine('=', "Receiving .REP, using " + protocol.Name.str());
  SendLine(port, "");
  SendLine(port, "Start your UpLoad now...");
  for (int i = 0; i < 4; ++i) SendLine(port, "");
  std::string command = protocol.UploadCommand.str() + " " +
                        WordToText(static_cast<uint16_t>(Run.PortNumber + 1)) + " " +
                        LongToText(static_cast<int32_t>(Run.BaudRate)) + " " + packet;
  Run.AbortFlag = 0;  // a ^C from the output before is not for the transfer
  FossilDeinit(port);
  // The receiver may write no more than the largest packet taken.
  int16_t result =
      ProgramResult(RunExternal(command, LimitBytes(Config.MaxRepSizeK), Config.TransferMinutes));
  AfterProgram();
  SendLine(port, "");
  if (result == kLaunchWriteLimit) {
    const std::string limit = LongToText(Config.MaxRepSizeK) + "K";
    LogLine('~', ".REP U/L stopped, larger than " + limit + " (MAXREPSIZE)");
    TellLimit("is larger than this BBS takes (" + limit + ")");
    return false;
  }
  if (result == kLaunchTimeLimit) {
    const std::string limit = MinutesText(Config.TransferMinutes);
    LogLine('~', ".REP U/L stopped, longer than " + limit + " (TRANSFERTIME)");
    SendLine(port, "[lightred on black]Your upload took longer than this BBS allows (" + limit +
                       ").[cyan on black]");
    SendLine(port, "");
    return false;
  }
  if (result > 0) {
    LogLine('~', ".REP U/L Failure, Protocol Error #" + ProgramResultText(result));
    SendLine(port, "[lightred on black]An error occurred, please report to your SysOp.[cyan on black]");
    SendLine(port, "");
    return false;
  }
  DosHandle h = kNoHandle;
  uint16_t code = DosOpen(packet, DosAccess::kRead, &h);
  if (code != kDosOk) {
    SendLine(port, "[lightred on black]Are you sure you're uploading a QWK REP packet?[cyan on black]");
    SendLine(port, "");
    PressEnter(port);
    FatalCheck(code, "UPP #2", packet);
  }
  int64_t size = 0;
  if (DosFileSize(h, &size) != kDosOk) size = 0;
  DosClose(h);
  if (Config.LogMode >= 2) {
    LogLine('=', "Received .REP " + PacketSizeText(size) + "K, using " + protocol.Name.str());
  }
  return true;
}

bool CopyAreaPacket(const std::string& packet) {
  const uint16_t port = Run.PortNumber;
  SendLine(port, "");
  const std::string& dir = Config.QwkUploadDir.str();
  if (!QwkAreaDirectorySet(dir)) {
    LogLine('!', "Error on Protocol configuration");
    return false;
  }
  // The area name is kept NUL-filled to 32 bytes; the fill is not shown.
  const std::string area = AsciizToText(Config.QwkAreaText.str());
  if (Config.LogMode >= 2) LogLine(':', ".REP from Area " + area);
  SendLine(port, "Enter to copy file " + packet + " from Area " + area);
  if (!UploadMenu(3)) return false;
  CopyFile(InDirectory(dir, packet), packet);
  return true;
}

bool OnLinePacket(const std::string& packet) {
  const uint16_t port = Run.PortNumber;
  int chosen = ChosenProtocol();
  const Protocol* protocol = chosen > 0 ? &Config.Protocols[chosen - 1] : nullptr;
  SendLine(port, "    File: " + packet);
  SendLine(port, "Protocol: " + (protocol ? protocol->Name.str() : std::string()));
  SendLine(port, "");
  if (!UploadMenu(2)) return false;
  if (protocol && !protocol->UploadCommand.empty() && Run.BaudRate != 0) {
    return ReceivePacket(packet, *protocol);
  }
  return CopyAreaPacket(packet);
}

void TellNotExpanded() {
  const uint16_t port = Run.PortNumber;
  SendLine(port, "");
  SendLine(port, "[yellow on red]Your REP packet isn't compressed as declared in User "
                 "Configuration[cyan on black]");
  SendLine(port, "");
}

void ExpandAndImport(const std::string& packet) {
  int chosen = ChosenCompressor();
  const Compressor* compressor = chosen > 0 ? &Config.Compressors[chosen - 1] : nullptr;
  if (compressor == nullptr || compressor->DecompressCommand.empty()) {
    // The packet is thrown away with the work directory; say so, or the
    // caller would believe the replies were posted.
    LogLine('!', ".REP decompressing failure, no decompressor chosen");
    TellNotExpanded();
    return;
  }
  if (Config.LogMode == 3) LogLine('#', "Decompressor: " + compressor->Name.str());
  HeldPacket held;
  (void)HoldPacket(packet, &held);
  int16_t result = ProgramResult(RunExternal(compressor->DecompressCommand.str() + " " + packet,
                                             LimitBytes(Config.MaxUnpackK), Config.PackMinutes));
  AfterProgram();
  if (result == kLaunchTimeLimit) {
    const std::string limit = MinutesText(Config.PackMinutes);
    LogLine('!', ".REP took longer than " + limit + " to expand (PACKTIME), not posted");
    TellLimit("takes longer to expand than this BBS allows (" + limit + ")");
    KeepPacket(held);
    return;
  }
  if (result == kLaunchWriteLimit) {
    const std::string limit = LongToText(Config.MaxUnpackK) + "K";
    LogLine('!', ".REP expands to more than " + limit + " (MAXUNPACK), not posted");
    TellLimit("expands to more than this BBS takes (" + limit + ")");
    KeepPacket(held);
    return;
  }
  if (result != 0) {
    LogLine('!', ".REP decompressing failure Error #" + ProgramResultText(result));
    TellNotExpanded();
    return;
  }
  TakeMessageFile();
  Run.RepliesPosted = 0;
  ImportReplies();
  BbsUser.SetMessagesPosted(BbsUser.MessagesPosted() + Run.RepliesPosted);
  if (LastImport.Stopped) KeepPacket(held);
}

}  // namespace

bool UploadMenu(int kind) {
  MenuSpec menu;
  menu.Count = 3;
  menu.Title = "Upload Menu";
  menu.Prompt = "Enter or Select:";
  menu.Items[0] = "Upload";
  menu.Items[1] = "Abort";
  menu.Items[2] = "?Help";
  const char* help = kind == 3 ? "ULERROR.OEC" : "UPLOAD.OEC";
  Run.PendingInput.clear();
  bool copy = false;
  return TransferMenuLoop(menu, Config.HelpPath + help, false, true, &copy);
}

void UploadReplies() {
  const uint16_t port = Run.PortNumber;
  if (Config.MaxUploads > 0 && PacketsTaken >= Config.MaxUploads) {
    const std::string count = LongToText(Config.MaxUploads);
    LogLine('!', ".REP not taken, " + count + " packets taken in this call (MAXUPLOADS)");
    SendLine(port, "");
    SendLine(port, "[lightred on black]This BBS takes at most " + count +
                       " reply packets in one call.[cyan on black]");
    SendLine(port, "");
    PressEnter(port);
    return;
  }
  PrepareWorkDir();
  // From here the work directory holds what the caller sent.
  NoteCallerFiles();
  SendLine(port, "[Cls]");
  SendLine(port, "Tolvarn is waiting your packet.  Prepare to Upload!");
  SendLine(port, "");
  std::string packet = Config.BbsId.str() + ".REP";
  bool present = Run.LocalMode ? CopyLocalPacket(packet) : OnLinePacket(packet);
  if (present) ++PacketsTaken;
  if (present && WithinRepSize(packet)) ExpandAndImport(packet);
  CleanWorkDir();
  SendLine(port, "");
  PressEnter(port);
}
