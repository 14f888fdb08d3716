// The DOS file services the door was written against, on the host's file
// system.  Every file access of the door goes through here.
//
// Paths are written in DOS form: "\" and "/" both separate components; a
// drive prefix "X:" maps to the host directory named by TOLVARN_DRIVE_X
// (letter case-free); a path from the root without a drive ("\OPUS\") is
// on drive C:; one starting with "/" is a host path as written.  A drive
// that is not mapped gives kDosInvalidDrive.  Existing components are found case-insensitively
// (an exact match first); missing components keep the case written.  A last
// component "NUL" (any extension) is the null device: writes vanish, reads
// give end of file.
//
// Every fallible call returns a DOS result code (0 = success, see DosCode);
// out-parameters hold a defined empty value on failure.  Nothing here ends
// the run: the caller owns the error label and hands the code to FatalCheck.
#ifndef TOLVARN_PLATFORM_DOS_FILES_H_
#define TOLVARN_PLATFORM_DOS_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// DOS result codes as the door shows them ("Error TOL #1/2 ...").
enum DosCode : uint16_t {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,   // also: making a directory that exists
  kDosInvalidHandle = 6,
  kDosNotEnoughMemory = 8,
  kDosInvalidAccess = 12,
  kDosInvalidData = 13,
  kDosInvalidDrive = 15,
  kDosCurrentDirectory = 16,  // removing the current directory
  kDosNotSameDevice = 17,
  kDosNoMoreFiles = 18,
  kDosWriteProtect = 19,
  kDosSeekError = 25,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
  kDosDiskFull = 39,
  kDosFileExists = 80,
  kDosInvalidParameter = 87,
};

// An open file.  -1 is "no file".
using DosHandle = int;
constexpr DosHandle kNoHandle = -1;

enum class DosAccess { kRead, kWrite, kReadWrite };
enum class DosSeekFrom { kStart, kCurrent, kEnd };

// Opens an existing file; always shared (deny-none).
[[nodiscard]] uint16_t DosOpen(std::string_view path, DosAccess access, DosHandle* h);
// Creates a file for read/write, replacing an existing one.
[[nodiscard]] uint16_t DosCreate(std::string_view path, DosHandle* h);
// Creates a file only when no file of that name exists (kDosFileExists else).
// The final component is never followed when it is a symbolic link.
[[nodiscard]] uint16_t DosCreateNew(std::string_view path, DosHandle* h);
// Opens an existing file for reading without following a symbolic link in
// its final component (a link gives kDosAccessDenied).
[[nodiscard]] uint16_t DosOpenNoFollow(std::string_view path, DosHandle* h);
// Opens for appending, creating when missing.
[[nodiscard]] uint16_t DosOpenAppend(std::string_view path, DosHandle* h);

// A directory whose files are opened many times by name (an area's n.MSG
// files during a scan): its DOS text is mapped once, as any open would map
// it (a directory spelled as written wins over one in another case), and
// each file is then found in the host directory through its cached
// listing, the spelling on disk first, with no path mapped per file.
struct DosDir {
  std::string host;        // host directory, ends in "/" ("" is the current one)
  DosHandle handle = kNoHandle;  // the directory itself: names are opened in it
  bool no_follow = false;  // it lies in the no-follow zone
};
// kDosPathNotFound when the directory does not exist.  DosDirClose frees
// the handle.
[[nodiscard]] uint16_t DosDirOpen(std::string_view dos_dir, DosDir* dir);
void DosDirClose(DosDir* dir);
// Opens an existing file of dir by its name (one component, any case), as
// DosOpen would open the directory's text plus the name, except that a
// directory of that name is not looked for when reading: it opens, and
// reading it gives kDosAccessDenied (a reader learns it at no cost per
// file).
[[nodiscard]] uint16_t DosOpenInDir(const DosDir& dir, std::string_view name, DosAccess access,
                                    DosHandle* h);
// DosCreateUnnamed and DosLinkUnnamed in a directory held: the file is
// made relative to it and named there (one component, never replacing: a
// name of any case in the directory gives kDosFileExists, seen from its
// listing, which hears of other processes' changes within a few
// milliseconds; a name another writer has just taken in the same spelling
// is refused by the link itself).
[[nodiscard]] uint16_t DosCreateUnnamedIn(const DosDir& dir, DosHandle* h);
[[nodiscard]] uint16_t DosLinkUnnamedIn(const DosDir& dir, DosHandle h, std::string_view name);
// A second handle of the very file h holds, with other access (a file read
// first and written only when it must be); kDosAccessDenied when that
// access is not allowed, kDosInvalidFunction where the host cannot reopen
// a handle (then open the file by its name again).
[[nodiscard]] uint16_t DosReopen(DosHandle h, DosAccess access, DosHandle* again);

// Reads up to n bytes; *got is the count read (0 at end of file).
[[nodiscard]] uint16_t DosRead(DosHandle h, void* buf, std::size_t n, std::size_t* got);
// Writes n bytes.  *written is the count written, also on failure: a disk
// that fills gives kDosDiskFull with *written below n.
[[nodiscard]] uint16_t DosWrite(DosHandle h, const void* buf, std::size_t n, std::size_t* written);
// Writes n bytes at offset without moving the file position; *written as
// with DosWrite.
[[nodiscard]] uint16_t DosWriteAt(DosHandle h, int64_t offset, const void* buf, std::size_t n,
                                  std::size_t* written);
[[nodiscard]] uint16_t DosSeek(DosHandle h, int64_t offset, DosSeekFrom from, int64_t* pos);
[[nodiscard]] uint16_t DosFileSize(DosHandle h, int64_t* size);
// Cuts or extends the file at the current position's length.
[[nodiscard]] uint16_t DosTruncate(DosHandle h, int64_t length);
uint16_t DosClose(DosHandle h);
// Advisory whole-file write lock held until DosUnlock or DosClose; waits.
// It belongs to the handle (closing another handle of the file keeps it);
// a handle opened for reading only gives kDosInvalidAccess.
[[nodiscard]] uint16_t DosLock(DosHandle h);
// As DosLock, but never waits: a lock held by another handle gives
// kDosLockViolation.
[[nodiscard]] uint16_t DosTryLock(DosHandle h);
uint16_t DosUnlock(DosHandle h);

[[nodiscard]] uint16_t DosDelete(std::string_view path);
// Never replaces: an existing target gives kDosAccessDenied (a change of
// case of the same name is allowed).
[[nodiscard]] uint16_t DosRename(std::string_view from, std::string_view to);
// Gives the file named from, which h holds open, the further name to, and
// never replaces: a file to in any case gives kDosFileExists, so a writer
// can try the next name.  When from no longer names the file h holds
// (removed, or replaced by another), kDosFileNotFound and nothing is named.
[[nodiscard]] uint16_t DosLinkNew(DosHandle h, std::string_view from, std::string_view to);
// A file without a name in the existing directory (ends with "\"), open for
// reading and writing; it vanishes when closed unless DosLinkUnnamed names
// it.  kDosInvalidFunction where the file system cannot make one.
[[nodiscard]] uint16_t DosCreateUnnamed(std::string_view directory, DosHandle* h);
// Names the unnamed file h holds as to, never replacing: a file to in any
// case gives kDosFileExists.  kDosInvalidFunction where the host cannot name
// it (the file then stays unnamed).
[[nodiscard]] uint16_t DosLinkUnnamed(DosHandle h, std::string_view to);
[[nodiscard]] uint16_t DosMakeDir(std::string_view path);
// Removing the current directory gives kDosCurrentDirectory.
[[nodiscard]] uint16_t DosRemoveDir(std::string_view path);
[[nodiscard]] uint16_t DosChangeDir(std::string_view path);
// The current directory as a host path with a trailing "/".
std::string DosCurrentDir();

// File search.  Pattern is a path whose last component may hold DOS
// wildcards ("*.MSG", "BLT-*.*", "*.*" also matches names without a dot),
// matched case-insensitively.
enum DosAttr : uint8_t { kDosAttrNormal = 0, kDosAttrDirectory = 0x10 };
struct DosFindEntry {
  std::string name;       // as on disk
  int64_t size = 0;
  int64_t mtime = 0;      // seconds since 1970 UTC
  uint16_t dos_date = 0;  // packed DOS date and time of mtime (local time)
  uint16_t dos_time = 0;
  bool is_dir = false;
};
// Ordinary files only unless include_dirs; "." and ".." never listed.
// No match gives kDosNoMoreFiles (kDosPathNotFound for a missing directory)
// and an empty list.  Entries are sorted by name.
[[nodiscard]] uint16_t DosFindFiles(std::string_view pattern, bool include_dirs,
                                    std::vector<DosFindEntry>* found);
// As DosFindFiles, but hands each entry to visit in directory order instead
// of collecting them, so a large directory costs no memory.
using DosFileVisitor = void (*)(const DosFindEntry& entry, void* context);
[[nodiscard]] uint16_t DosForEachFile(std::string_view pattern, bool include_dirs,
                                      DosFileVisitor visit, void* context);
// As DosForEachFile for ordinary files, when only their names are needed:
// entries carry the name alone (size and dates 0), and a file whose type the
// listing gives costs no look at the file itself.  The listing also becomes
// the directory's cached one (its files are usually opened next; one still
// current and unchanged answers instead, in no particular order), so visit
// must not call into this layer.
[[nodiscard]] uint16_t DosForEachFileName(std::string_view pattern, DosFileVisitor visit,
                                          void* context);
// True when a DOS wildcard pattern (one component) matches name.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// Existence and status of one path.
bool DosFileExists(std::string_view path);
bool DosDirExists(std::string_view path);
[[nodiscard]] uint16_t DosStat(std::string_view path, DosFindEntry* entry);

// The host path a DOS path text maps to (existing components resolved
// case-insensitively).  Used to hand paths to child programs.
std::string DosHostPath(std::string_view path);
// The drive a DOS path is on: its upper-case letter, 'C' for a path from
// the root without one, 0 for a host path or a relative one.
char DosPathDrive(std::string_view path);
// "TOLVARN_DRIVE_D" for drive d.
std::string DosDriveVariableName(char drive);
// The variable to set for path to map ("TOLVARN_DRIVE_D"), empty when its
// drive is mapped or it names none.
std::string DosUnmappedDriveVariable(std::string_view path);
// Forgets cached directory listings (after another program changed them).
void DosForgetCache();

// The door's work directory (a host path; empty: none).  No open or create
// of a file in it or below it follows a symbolic link in the file's own
// name: a link that a caller left there gives kDosAccessDenied instead of
// reaching the file it names.
void DosSetNoFollowZone(std::string_view host_dir);

// Environment and program location.
std::string DosGetEnv(std::string_view name);  // empty when unset
// Full host path of the running program file.
std::string DosProgramPath();

// Whole-file helpers for small text files (configuration, help screens).
// DosReadWholeFile gives the open's or the first read's error code and an
// empty *data on failure.
[[nodiscard]] uint16_t DosReadWholeFile(std::string_view path, std::string* data);
// Appends the bytes from the current position to the end of an open file
// to *data; the first read error stops it and is returned (what came before
// stays appended).  The handle stays open.
[[nodiscard]] uint16_t DosReadRest(DosHandle h, std::string* data);

#endif  // TOLVARN_PLATFORM_DOS_FILES_H_
