// The door's configuration: TOLVARN.CFG read into one process-wide Settings
// record, completed afterwards with what the BBS's .PRM and SYSFILE.DAT say
// (core/opus_files.h).
// LoadConfiguration fills it; afterwards every module only reads it.
#ifndef TOLVARN_CORE_SETTINGS_H_
#define TOLVARN_CORE_SETTINGS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

constexpr int kMaxCompressors = 8;
constexpr int kMaxProtocols = 8;
constexpr int kMaxAssigns = 5;

struct Compressor {
  BoundedText<30> Name;
  BoundedText<80> CompressCommand;
  BoundedText<80> DecompressCommand;
};

struct Protocol {
  BoundedText<30> Name;
  BoundedText<80> DownloadCommand;
  BoundedText<80> UploadCommand;
};

struct AssignPair {
  PathText From;
  PathText To;
};

struct NetAddress {
  uint16_t Zone = 0, Net = 0, Node = 0, Point = 0;
};

// A path written in TOLVARN.CFG: a host path ("/srv/bbs/...") is taken
// whole, as long as the host allows; a DOS text keeps its maximum (79, or
// 67 for LOCALQWK, LOCALREP and a QWKAREA directory) by the check of its
// keyword, which notes a longer one instead of cutting it.
constexpr std::size_t kMaxConfigPath = 4095;
using ConfigPath = BoundedText<kMaxConfigPath>;

struct Settings {
  BoundedText<8> BbsId = "BBSID";
  std::array<Compressor, kMaxCompressors> Compressors{};  // entries 1-8 at [0]-[7]
  int CompressorCount = 0;
  int CompressCommandCount = 0;    // how many PACKER COMPRESS lines stored
  int DecompressCommandCount = 0;
  std::array<Protocol, kMaxProtocols> Protocols{};
  int ProtocolCount = 0;
  int DownloadCommandCount = 0;
  int UploadCommandCount = 0;
  ConfigPath PrmPath;
  ConfigPath LocalUserFile;
  ConfigPath WorkDir = "\\TOLVARN$.TMP";
  ConfigPath NewsFile, GoodbyeFile, WelcomeFile, NewFilesFile;
  ConfigPath BulletinDir;
  ConfigPath LocalQwkDir, LocalRepDir;
  ConfigPath LogFile = "TOLVARN.LOG";
  bool MsgId = false;
  uint8_t LogMode = 2;
  Text QwkAreaText;
  uint16_t QwkAreaNumber = 0;
  ConfigPath QwkDownloadDir = "TOLVARN$.LOC";
  ConfigPath QwkUploadDir = "TOLVARN$.LOC";
  // Why the QWK area's SYSFILE.DAT record was not taken (a directory
  // longer than 67 characters, which a cut would send elsewhere); empty
  // when it was, or when none was looked for.
  std::string QwkAreaProblem;
  // The configuration file this load read.
  std::string ConfigFile;
  int16_t TimeLimit = 10;
  uint16_t Refund = 0;
  uint16_t IdleTime = 3;
  int32_t MaxMessages = 200;
  std::optional<int16_t> MaxMessagesPerSpeed;
  Text BbsWhere, BbsPhone;
  bool ForceNews = false, ForceWelcome = false, ForceGoodbye = false,
       ForceNewFiles = false, ForceBulletins = false, ForceReplies = false,
       ForceNovice = false;
  bool ExcludeAlias = false;
  AreaBitmap ForcedAreas{};
  AreaBitmap ExcludedAreas{};
  AreaBitmap FullScanAreas{};
  uint8_t LineEndByte = 227;
  bool ShowKludges = false;
  // Long names and subjects as QWKE kludge lines, TOREADER.EXT in the
  // packet, TODOOR.EXT and the kludges of replies read.
  bool Qwke = false;
  uint8_t MaxLines = 60;
  std::array<AssignPair, kMaxAssigns> Assigns{};
  int AssignCount = 0;
  ConfigPath BadPath = "NUL";
  bool StatusLine = false;
  bool AlterTearLine = false;
  bool Redirect = false;
  // The help files' directory: HELPPATH as written, else SharedFilesDir()
  // (a host path, uncut).
  std::string HelpPath;
  bool KeepTemp = false;
  bool NoOrigin = false;
  bool AlterOrigin = false;
  bool Beep = true;
  // What one reply packet may do (0: no limit).  Sizes in kilobytes: the
  // packet as it arrives (MAXREPSIZE) and what its decompressor may write
  // (MAXUNPACK); counts of replies handled (MAXREPLIES: posted, orphaned or
  // commands to the door) and of orphans among them (MAXORPHANS).
  int32_t MaxRepSizeK = 10240;
  int32_t MaxUnpackK = 65536;
  int32_t MaxReplies = 2000;
  int32_t MaxOrphans = 200;
  // What one call may do (0: no limit): minutes one transfer program
  // (TRANSFERTIME) and one compressor or decompressor (PACKTIME) may run,
  // reply packets taken (MAXUPLOADS) and packets copied into the QWK file
  // area (MAXAREACOPIES).
  int32_t TransferMinutes = 60;
  int32_t PackMinutes = 10;
  int32_t MaxUploads = 5;
  int32_t MaxAreaCopies = 3;
  // The running program's directory, a host path ending in "/": as long as
  // the host allows, never cut to a DOS text's maximum.
  std::string ProgramDir;
  // Where the door writes its own files (TOLVARN.DAT, the BAD directory):
  // the TOLVARN_DATA directory, else ProgramDir.  A host or DOS path ending
  // in a separator.
  std::string DataDir;
  BoundedText<2> TaskHex = "ff";

  // From the BBS's .PRM file.
  PathText SystemDir;
  Text SysopName;
  Text SystemName;
  PathText UserFileDir;
  PathText EchoLogFile = "NULL";
  NetAddress SystemAddress;
  uint8_t CarrierMask = 0x80;
};

extern Settings Config;

// A line the last load passed over without a message: a keyword the door
// does not know, or a known one with too few values.  Kept for the
// configuration check; a call never shows them.
struct ConfigLineNote {
  int Line = 0;  // 1 = first line of the file
  std::string Keyword;  // as written
  bool Unknown = true;  // false: too few values, or Problem
  // A value the door cannot take as written: a DOS text longer than its
  // maximum ("longer than 79 characters"), with the value.  Stops: the
  // call ends on it (a cut path would name another place); otherwise the
  // cut value is kept, as peers rely on it, and the call logs it.
  std::string Problem;
  std::string Value;
  bool Stops = false;
};
extern std::vector<ConfigLineNote> ConfigNotes;

// Resets Config to the defaults and reads the configuration file (empty
// path: DefaultConfigurationPath()).  A file that cannot be opened ends the
// run ("DOO #1").  The .PRM and SYSFILE.DAT are read after it by
// ReadSystemFiles (core/opus_files.h), which the run sequence calls.
void LoadConfiguration(std::string_view path);

// The configuration read when none is named: TOLVARN.CFG in the
// TOLVARN_DATA directory when that variable is set and the file is there,
// else TOLVARN.CFG beside the program.
std::string DefaultConfigurationPath();

// The directory of the door's shared files (help screens, transfer
// scripts): ProgramDir (the running program's when not set), or for a program installed in ".../bin/" the
// ".../share/tolvarn/" beside it when that exists and ProgramDir holds no
// help screens.
std::string SharedFilesDir();

// ResetSettings gives Config its defaults: ProgramDir from the running
// program, DataDir from TOLVARN_DATA, PrmPath from OPUS, HelpPath :=
// SharedFilesDir(), TaskHex from
// Run.TaskNumber.  ApplyConfigurationText handles configuration text line
// by line into Config, as LoadConfiguration does with the file, without
// reading the BBS's files (tests).
void ResetSettings();
void ApplyConfigurationText(std::string_view text);

// Where orphaned replies go for a BADPATH text, ending with a separator:
// "NUL", "NUL\" and empty (there is no such directory) mean the door's own
// BAD directory, DataDir + "BAD\", and a relative path is taken from
// DataDir (the current directory during an upload is the work
// directory, which is emptied afterwards).
enum class BadPathForm { kAsWritten, kNone, kRelative };
std::string BadPathDirectory(std::string_view bad_path, BadPathForm* form);
// The door's own BAD directory, DataDir + "BAD\": where orphans and kept
// packets go when BADPATH names none, or one that cannot be made (an
// installed door's program directory is read-only).
std::string BadFallbackDirectory();

// The keywords of TOLVARN.CFG, in the order a line is tested against them.
std::vector<std::string> ConfigurationKeywords();

// Every ASSIGN pair applied in order to a path from the BBS's files.
std::string ApplyAssigns(std::string_view path);

// The default PrmPath for a value of the OPUS environment variable: upper
// case, with ".PRM" appended unless it holds ".PRM" already.
std::string PrmPathFromOpus(std::string_view opus);
// The directory part of a program path, up to and including its last "/"
// or "\" (empty when there is none).  ProgramDir is this of the running
// program's host path, so it ends in "/".
std::string DirectoryOf(std::string_view path);

#endif  // TOLVARN_CORE_SETTINGS_H_
