// The BBS's own files as the door sees them: the .PRM and SYSFILE.DAT read
// into Config at start-up, the caller's user record (BbsUser) read and
// written back whole, and SYSMSG.DAT, the chain of message-area records that
// every module walks with one SysMsgWalker.
#ifndef TOLVARN_CORE_OPUS_FILES_H_
#define TOLVARN_CORE_OPUS_FILES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/dos_files.h"
#include "text/text.h"

// Reads the .PRM (PrmPath) and SYSFILE.DAT into Config.  Ends the run with
// "DOO #2", "DOO #3" or "Invalid .PRM File: " when they cannot be used.
void ReadSystemFiles();

// A directory the BBS's files name, with what it is ("message area 3").
struct NamedDirectory {
  std::string Path;  // as the BBS's file has it, ASSIGN applied
  std::string What;
};
// The BBS's own directories: its system, user-file, bad-message and echo
// log directories from the .PRM, every message area's directory in
// SYSMSG.DAT and every file area's download and upload directory in
// SYSFILE.DAT.  A list that cannot be opened adds nothing.
std::vector<NamedDirectory> BbsDirectories();

// ---- The caller's record -------------------------------------------------

constexpr std::size_t kBbsUserSize = 1083;

// Byte offsets of the fields the door uses.
enum BbsUserOffset : std::size_t {
  kUserName = 0,            // 36, NUL-terminated
  kUserAlias = 104,         // 32, NUL-terminated
  kUserPrivilege = 138,     // 1
  kUserHelpLevel = 139,     // 1
  kUserFlags = 146,         // 2: 200h plain, 100h AVATAR, 20h ANSI
  kUserKeys = 148,          // 4
  kUserScreenWidth = 172,   // 1
  kUserScreenLength = 173,  // 1
  kUserKey = 240,           // 4
  kUserScreenFlags = 250,   // 2: bit 0 hot keys, bit 4 show time
  kUserEchoFlags = 252,     // 2: bit 0 set when an echomail reply is logged
  kUserMessagesPosted = 392,  // 4
  kUserBaudRate = 1024,     // 2, 0 = local
  kUserPort = 1026,         // 2
  kUserMinutesLeft = 1030,  // 2
  kUserLastCall = 1036,     // 4, signed seconds
};
constexpr std::size_t kUserNameWidth = 36;
constexpr std::size_t kUserAliasWidth = 32;
constexpr uint8_t kSysopPrivilege = 208;     // keeps a LASTREAD file
constexpr uint8_t kExcludeLiftPrivilege = 176;

// The caller's record, kept as the 1083 bytes the BBS wrote so that it is
// written back unchanged except for the fields the door sets.
struct BbsUserRecord {
  std::array<uint8_t, kBbsUserSize> Raw{};

  std::string Name() const { return AsciizToText(Raw.data() + kUserName, kUserNameWidth); }
  std::string Alias() const { return AsciizToText(Raw.data() + kUserAlias, kUserAliasWidth); }
  const uint8_t* NameField() const { return Raw.data() + kUserName; }  // 36 bytes
  const uint8_t* AliasField() const { return Raw.data() + kUserAlias; }  // 32 bytes
  uint8_t Privilege() const { return Raw[kUserPrivilege]; }
  uint8_t HelpLevel() const { return Raw[kUserHelpLevel]; }
  uint16_t UserFlags() const { return GetU16(Raw.data() + kUserFlags); }
  uint32_t Keys() const { return GetU32(Raw.data() + kUserKeys); }
  uint8_t ScreenWidth() const { return Raw[kUserScreenWidth]; }
  uint8_t ScreenLength() const { return Raw[kUserScreenLength]; }
  uint32_t UserKey() const { return GetU32(Raw.data() + kUserKey); }
  uint16_t ScreenFlags() const { return GetU16(Raw.data() + kUserScreenFlags); }
  uint16_t EchoFlags() const { return GetU16(Raw.data() + kUserEchoFlags); }
  uint32_t MessagesPosted() const { return GetU32(Raw.data() + kUserMessagesPosted); }
  uint16_t LineSpeed() const { return GetU16(Raw.data() + kUserBaudRate); }
  uint16_t Port() const { return GetU16(Raw.data() + kUserPort); }
  uint16_t MinutesLeft() const { return GetU16(Raw.data() + kUserMinutesLeft); }
  int32_t LastCall() const { return static_cast<int32_t>(GetU32(Raw.data() + kUserLastCall)); }

  void SetEchoFlags(uint16_t v) { PutU16(Raw.data() + kUserEchoFlags, v); }
  void SetMessagesPosted(uint32_t v) { PutU32(Raw.data() + kUserMessagesPosted, v); }
  void SetMinutesLeft(uint16_t v) { PutU16(Raw.data() + kUserMinutesLeft, v); }
};

extern BbsUserRecord BbsUser;

// LocalUserFile when TaskNumber is -1, else UserFileDir + "LASTUSxx.DAT".
std::string CallerFileName();
// Reads BbsUser and sets BaudRate, PortNumber, LocalMode, MinutesLeft,
// OutputMode (and MaxMessages for MAXMSGS PROPORTIONAL).  "UTI #1" when the
// file cannot be opened, "UTI #2" when it is shorter than 1083 bytes.
void ReadCaller();
// Writes the 1083 bytes back at offset 0; the rest of the file is untouched.
void WriteCaller();

// ---- Message areas (SYSMSG.DAT) -----------------------------------------

constexpr std::size_t kMessageAreaSize = 142;
constexpr std::size_t kAreaNameWidth = 32;

// Attribute word bits.
enum AreaAttribute : uint16_t {
  kAreaMatrix = 0x01,
  kAreaPrivateOnly = 0x04,
  kAreaPublicOnly = 0x08,   // with kAreaPrivateOnly: read-only
  kAreaEchomail = 0x20,
  kAreaAliases = 0x40,
};

// The fixed part of one SYSMSG.DAT record, decoded.
struct MessageArea {
  BoundedText<kAreaNameWidth> Name;     // offset 0
  BoundedText<kAreaNameWidth> EchoTag;  // 32
  uint16_t AreaNumber = 0;              // 64
  uint16_t RecordLength = 0;            // 68
  uint8_t ReadPrivilege = 0;            // 70
  uint8_t SysopPrivilege = 0;           // 72
  uint8_t WritePrivilege = 0;           // 73
  uint32_t ReadKeys = 0;                // 78
  uint32_t SysopKeys = 0;               // 86
  uint32_t WriteKeys = 0;               // 90
  uint16_t Attribute = 0;               // 94
  uint32_t ChainBase = 0;               // 98
  NetAddress AreaAddress;               // 110
  std::array<uint8_t, 4> TextLength{};  // 118..121

  bool ReadOnlyArea() const {
    return (Attribute & (kAreaPrivateOnly | kAreaPublicOnly)) ==
           (kAreaPrivateOnly | kAreaPublicOnly);
  }
  bool Echomail() const { return (Attribute & kAreaEchomail) != 0; }
};

// Decodes the kMessageAreaSize bytes of a fixed part; never fails.
void DecodeMessageArea(const uint8_t* fixed, MessageArea* area);

// One walk along the SYSMSG.DAT chain.  Open, then Next until it gives
// false, then Close.  Each Next fills Area, Directory (text 1 up to its
// first NUL, ASSIGN applied, never upper-cased) and Origin (text 4).  The
// walk ends at a short fixed part, and also after a record whose next
// position would not lie beyond its own start.
struct SysMsgWalker {
  DosHandle Handle = kNoHandle;
  std::string Path;
  uint32_t Position = 0;      // offset of the record Next read last
  uint32_t NextPosition = 0;  // where the following Next reads
  bool Ended = false;
  MessageArea Area;
  PathText Directory;
  Text Origin;
};

// SystemDir + "SYSMSG.DAT".
std::string SysMsgPath();
// Opens SYSMSG.DAT for reading (shared; the door never writes it) at
// offset 0.  Returns the DOS code; the caller reports a failure with its
// own label and SysMsgPath().
[[nodiscard]] uint16_t SysMsgOpen(SysMsgWalker* w);
// Reads the record at NextPosition.  False at the end of the chain.  Read
// and seek errors end the run through the run-time error path.
[[nodiscard]] bool SysMsgNext(SysMsgWalker* w);
// The next SysMsgNext reads the record at offset (paging in the areas menu).
void SysMsgSeek(SysMsgWalker* w, uint32_t offset);
void SysMsgClose(SysMsgWalker* w);

// Walks the chain for area number n ("DOO #4" when SYSMSG.DAT cannot be
// opened).  True when found; then area, directory and origin (any of them
// may be null) hold the record's values.
bool FindArea(int32_t n, MessageArea* area, PathText* directory, Text* origin = nullptr);

// The rights of the caller in BbsUser on an area.  Readable and writable:
// the area's read (write) privilege and every one of its read (write) keys.
// Visible: readable and not excluded (the exclusion is lifted from
// kExcludeLiftPrivilege up).  Read-only: the area's attributes say so, or
// it is not writable.
bool AreaReadable(const MessageArea& area);
bool AreaWritable(const MessageArea& area);
bool AreaVisible(const MessageArea& area);
bool AreaReadOnly(const MessageArea& area);

#endif  // TOLVARN_CORE_OPUS_FILES_H_
