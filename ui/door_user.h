// The door's own record of each caller in TOLVARN.DAT (DataDir): area
// selection, options, protocol and compressor.  The caller's chain of
// 252-byte records is loaded once, kept in memory (DoorUser) and saved after
// the configuration menu and at the end of the call.
#ifndef TOLVARN_UI_DOOR_USER_H_
#define TOLVARN_UI_DOOR_USER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_files.h"
#include "text/text.h"

constexpr std::size_t kDoorRecordSize = 252;
constexpr int kDoorChunks = 26;
constexpr std::size_t kChunkBytes = 160;
constexpr std::size_t kLastChunkBytes = 96;  // chunk 25 covers bytes 4000-4095

// Record layout (all little-endian).
enum DoorRecordOffset : std::size_t {
  kDoorUserKey = 0,       // 4
  kDoorOptions = 4,       // 1
  kDoorAreaBits = 6,      // 160
  kDoorToggleCount = 166, // 2
  kDoorCompressor = 168,  // 1, 1-based
  kDoorProtocol = 169,    // 1, 1-based
  kDoorChunk = 170,       // 1, 0-25
  kDoorNext = 171,        // 4, signed; -1 ends the chain
  kDoorUserName = 175,    // 36
};

// Option bits.
enum DoorOption : int {
  kOptionAlias = 0,       // "Alias scanned"
  kOptionBulletins = 1,
  kOptionNews = 2,
  kOptionWelcome = 3,
  kOptionGoodbye = 4,
  kOptionNewFiles = 5,
  kOptionOwnReplies = 6,  // "D/L msgs from you"
  kOptionNovice = 7,      // "Help Novice"
};

struct DoorUserState {
  bool IsKnown = false;
  uint8_t Options = 0;
  AreaBitmap SelectedAreas{};
  std::array<uint8_t, kDoorRecordSize> Record{};  // the caller's first record
  int32_t FirstRecord = 0;
  int32_t LastRecord = 0;
  std::array<int32_t, kDoorChunks> ChunkRecord{};
  uint32_t ChunksStored = 0;
  DosHandle Handle = kNoHandle;
  std::string Path;
};

extern DoorUserState DoorUser;

// DataDir + "TOLVARN.DAT".
std::string DoorUserPath();
// Opens (or creates) TOLVARN.DAT and loads the chain of the caller whose key
// is in BbsUser; applies the FORCE/EXCLUDE ALIAS overrides.  "USE #2" when
// the file can be neither opened nor created.  The file stays open.
void LoadDoorUser();
// New-caller defaults: compressor 1, protocol 1, "Help Novice" on.
void InitNewDoorUser();
// Writes the in-memory state back (first record, then every chunk).
void SaveDoorUser();
void CloseDoorUser();

bool IsKnown();

// The live area selection; numbers above 32767 are never selected.
bool AreaSelected(uint32_t n);
void SelectArea(uint32_t n);
void DeselectArea(uint32_t n);
// Flips the bit only.  The areas menu's ToggleArea checks the area, counts
// the toggle (CountToggle) and logs it.
void FlipAreaSelection(uint32_t n);

// Bit of the caller's options byte (kOption...), read or set in memory.
bool OptionSet(int bit);
void SetOption(int bit, bool on);

// The live 1-based choices as stored (0 or above the count means none).
uint8_t DoorProtocol();
void SetDoorProtocol(uint8_t n);
uint8_t DoorCompressor();
void SetDoorCompressor(uint8_t n);
// The choice when it names a configured entry, else 0.
int ChosenProtocol();
int ChosenCompressor();

// Area toggles counted in the caller's record.
uint16_t ToggleCount();
// Adds one toggle to ToggleCount (wrapping at 65536).
void CountToggle();

#endif  // TOLVARN_UI_DOOR_USER_H_
