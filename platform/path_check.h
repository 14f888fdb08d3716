// What the host says about a DOS path, for the configuration check: where
// it maps, whether it is there, whether the door may write it, and which
// drive letter it names.  Nothing here changes the disk.
#ifndef TOLVARN_PLATFORM_PATH_CHECK_H_
#define TOLVARN_PLATFORM_PATH_CHECK_H_

#include <string>
#include <string_view>

struct DosPathCheck {
  std::string Host;           // the host path it maps to
  bool Exists = false;
  bool IsDir = false;
  bool Writable = false;      // it may be written (an existing path)
  bool Readable = false;      // it may be read (an existing path)
  bool ParentWritable = false;  // a missing path could be created there
  bool ParentExists = false;
  char Drive = 0;             // upper-case drive letter written, 0 for none
  bool DriveMapped = false;   // TOLVARN_DRIVE_<Drive> is set
};

DosPathCheck DosCheckPath(std::string_view path);

// The name of the variable that maps drive letter d ("TOLVARN_DRIVE_D").
std::string DosDriveVariable(char drive);
// Its value, empty when unset.
std::string DosDriveMapping(char drive);

#endif  // TOLVARN_PLATFORM_PATH_CHECK_H_
