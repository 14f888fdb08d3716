// Writes the files of a small Opus-CBCS installation from plain
// descriptions: the .PRM, SYSFILE.DAT, SYSMSG.DAT, caller records, LREAD.DAT
// and n.MSG files.  Used by the tests and by make_sample_bbs.
//
// The files keep DOS path texts as an installation has them ("C:\OPUS\..."),
// and drive C: is a host directory (TOLVARN_DRIVE_C).  The *Bytes functions
// give a file's contents; the Write* functions put them under a root.
#ifndef TOLVARN_TOOLS_SAMPLE_BBS_H_
#define TOLVARN_TOOLS_SAMPLE_BBS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pointers.h"
#include "core/settings.h"

// The descriptions are written with designated initializers that name only
// what differs from the defaults; GCC warns about every member left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct SamplePrm {
  uint8_t version = 18;
  NetAddress address{2, 200, 100, 0};
  uint8_t carrier_mask = 0x80;
  std::string system_dir = "C:\\OPUS\\";
  std::string sysop_name = "Sam Sysop";
  std::string system_name = "Tolvarn Sample BBS";
  std::string user_file_dir = "C:\\OPUS\\";
  std::string bad_path = "C:\\OPUS\\BAD\\";
  std::string echo_log = "C:\\OPUS\\ECHOTOSS.LOG";
  // The word at 694; the text is written only when it is above 0.
  int16_t echo_log_word = 1;
};

struct SampleFileArea {
  uint16_t number = 1;
  std::string name = "Files";
  std::string text1 = "Files for everybody";
  std::string text2;
  std::string download_dir = "C:\\OPUS\\FILES\\";
  std::string upload_dir = "C:\\OPUS\\UPLOAD\\";
  std::optional<uint16_t> record_length;  // written instead of the true one
};

struct SampleArea {
  uint16_t number = 1;
  std::string name = "General";
  std::string tag;
  std::string dir = "C:\\OPUS\\MSG\\LOCAL\\";
  uint16_t attributes = 0;
  uint8_t read_privilege = 0;
  uint8_t write_privilege = 0;
  uint8_t sysop_privilege = 208;
  uint32_t read_keys = 0;
  uint32_t write_keys = 0;
  uint32_t sysop_keys = 0;
  std::string origin;
  NetAddress address;
  std::string text2, text3;
  // Written instead of the true values (broken chains).
  std::optional<uint16_t> record_length;
  std::optional<uint32_t> chain_base;
};

struct SampleCaller {
  std::string name = "John Doe";
  std::string alias = "Jack";
  uint8_t privilege = 80;
  uint8_t help_level = 4;
  uint16_t flags = 0x20;  // ANSI
  uint32_t keys = 0;
  uint32_t user_key = 0x1234abcd;
  uint16_t baud = 0;
  uint16_t port = 0;
  uint16_t minutes = 60;
  int32_t last_call = 0;
  uint8_t screen_width = 80;
  uint8_t screen_length = 24;
  std::size_t file_size = 1083;  // bytes beyond 1083 are a fill pattern
};

struct SampleMessage {
  std::string from = "John Doe";
  std::string to = "All";
  std::string subject = "Hello";
  std::string date = "01 Jan 94  12:00:00";
  std::string text = "Hello world.\r";
  uint16_t attributes = 0;
  uint16_t written_date = 0, written_time = 0;  // packed DOS; 0 = not set
  uint16_t reply_to = 0;
};

std::string PrmBytes(const SamplePrm& prm);
std::string SysFileBytes(const std::vector<SampleFileArea>& areas);
// Records laid out one after the other; each record's chain base is its own
// offset unless the area overrides it.
std::string SysMsgBytes(const std::vector<SampleArea>& areas);
std::string CallerBytes(const SampleCaller& caller);
std::string MessageBytes(const SampleMessage& message);
std::string LastReadBytes(const std::vector<LastReadRecord>& records);

// The host path of a DOS path under root (drive C:); root ends with "/".
std::string SampleHostPath(std::string_view root, std::string_view dos_path);
// Writes data to the DOS path under root, making its directories.
void WriteSampleFile(std::string_view root, std::string_view dos_path, std::string_view data);
// Writes directory + number + ".MSG".
void WriteSampleMessage(std::string_view root, std::string_view dos_dir, uint32_t number,
                        const SampleMessage& message);

// Points drive C: of the DOS layer at root (sets TOLVARN_DRIVE_C).
void UseSampleDrive(std::string_view root);

// A whole installation.
struct SampleBbs {
  SamplePrm prm;
  std::vector<SampleFileArea> file_areas;
  std::vector<SampleArea> areas;
  std::string prm_path = "C:\\OPUS\\OPUS.PRM";
};
// The areas of every kind that tests and the sample share.
std::vector<SampleArea> SampleAreasOfEveryKind();
// Writes .PRM, SYSFILE.DAT, SYSMSG.DAT and creates every area directory.
void WriteSampleBbs(std::string_view root, const SampleBbs& bbs);

// Writes the full demonstration installation (areas, messages, callers,
// TOLVARN.CFG, SAMPLE.ENV) under root; help_source, when not empty, is a
// host directory whose *.OEC files are copied to C:\OPUS\HELP\.  Returns
// the environment lines to use.
std::string WriteDemonstrationBbs(std::string_view root, std::string_view help_source);

#endif  // TOLVARN_TOOLS_SAMPLE_BBS_H_
