// Internal to the DOS file layer: how a DOS path text becomes a host path,
// with the case-insensitive directory cache behind it.  Shared by the two
// implementation files of the layer; nothing else includes it.
#ifndef TOLVARN_PLATFORM_DOS_PATH_INTERNAL_H_
#define TOLVARN_PLATFORM_DOS_PATH_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>

// A mapped path: host directory plus last component.
struct DosPath {
  std::string dir;      // host directory, ends in "/"; "" is the current one
  std::string name;     // last component: as on disk when found, else as written
  std::string written;  // last component as written
  bool dir_found = false;   // every directory component exists
  bool name_found = false;  // the last component exists (when it was looked up)
  bool trailing_sep = false;
  std::string Host() const { return dir + name; }
};

enum class DosLookup { kFound, kAbsent, kNoDir };

// Maps a DOS path text; with look_up_name the last component is found too.
// Fails only for a text the host cannot name (an embedded NUL).
[[nodiscard]] uint16_t DosMapPath(std::string_view text, bool look_up_name, DosPath* path);
// kAsWritten maps without looking at the disk: every component as written
// (dir_found stays false).  An open tries that path first: when it is right,
// one call does it all.
enum class DosMapMode { kAsWritten, kDirOnly, kLookUpName };
[[nodiscard]] uint16_t DosMapPathAs(std::string_view text, DosMapMode mode, DosPath* path);
// Finds name in the host directory dir, exact spelling first, then without
// regard to case.  *on_disk is the name to use when found.
DosLookup DosFindName(const std::string& dir, std::string_view name, std::string* on_disk);
// The host path of another spelling of path's name that a listing already
// holds (in its directory as written, or where that directory was found
// last time), unchecked: the caller proves it by opening it.
bool DosListedPath(const DosPath& path, std::string* host);
// The host path of another spelling of path's name (as written, the
// directory as written or as found last time) where a watched listing of
// the directory is current and lacks the spelling as written: then the
// file is that one, if any.  Unchecked: opening it proves it.
bool DosWatchedSpelling(const DosPath& path, std::string* host);
// What a watched listing says of a name, for a caller about to open it.
enum class DosListed { kSpelling, kAbsent, kNoListing, kNoDir };
// The spelling of name (one component) in the watched listing of the host
// directory dir: kSpelling with *on_disk (the exact spelling first), or
// kAbsent once the listing, checked as every miss is, lacks it in every
// case.  Notices are read at most every few milliseconds for an answer the
// listing holds (opening the file proves it); `current` reads them first
// and, without a listing, takes one.  kNoListing: none is held (open the
// name as written); kNoDir: dir cannot be listed.
DosListed DosListedSpelling(const std::string& dir, std::string_view name, bool current,
                            std::string* on_disk);
// Whether name (one component, any case) is in the listing of the host
// directory dir: a watched listing checked (notices, stamp) within the
// present tick of the coarse clock answers without a look at the disk;
// else it is checked, or taken, first.  kNoDir when dir cannot be listed.
DosLookup DosNameInListing(const std::string& dir, std::string_view name);
// Lists the host directory dir once for two uses: each entry's name and
// listing type (a dirent type) go to visit, and the names become dir's
// cached listing, watched as a lookup's would be.  A current listing of
// dir to which nothing was added since it was taken answers instead (the
// types it did not keep come as DT_UNKNOWN), in no particular order.  0 or
// the host error.
using DosListingVisit = void (*)(std::string_view name, unsigned char type, void* context);
int DosListAndCache(const std::string& dir, DosListingVisit visit, void* context);
// Keeps the cached listing of dir in step with a change made by this layer.
void DosCacheNoteAdded(const std::string& dir, const std::string& name);
void DosCacheNoteRemoved(const std::string& dir, const std::string& name);
// ASCII upper case (DOS names are compared this way).
std::string DosUpper(std::string_view s);

#endif  // TOLVARN_PLATFORM_DOS_PATH_INTERNAL_H_
