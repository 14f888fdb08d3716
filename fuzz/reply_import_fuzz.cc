// A reply packet's message file (BBSID.MSG) imported whole: headers, text
// blocks, control messages, echomail lines and the bad-message directory.
// Each input starts from a record of posted packets of its own choosing:
// none, or this packet's record posted in part (a count of replies
// handled, maybe one in flight), so the resume of a packet posted in part
// is reached as often as a first upload.  With QWKE on, the bytes after a
// marker are the packet's TODOOR.EXT.
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "fuzz/fuzz_util.h"
#include "rep/import.h"
#include "rep/posted_packets.h"
#include "text/sha256.h"
#include "text/text.h"

namespace {

constexpr std::string_view kDoorMarker("\0TODOOR\0", 8);

void Import(const uint8_t* data, std::size_t size) {
  fuzz::ResetDoor();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Half the inputs also read the QWKE kludge lines at the top of replies.
  Config.Qwke = size % 2 == 1;
  std::string_view msg = in, door;
  std::size_t marker = in.find(kDoorMarker);
  if (marker != std::string_view::npos) {
    msg = in.substr(0, marker);
    door = in.substr(marker + kDoorMarker.size());
  }
  fuzz::WriteFile("C:\\WORK\\MYBBS.MSG", msg);
  std::error_code ec;
  std::filesystem::remove(fuzz::HostPath("C:\\WORK\\TODOOR.EXT"), ec);
  if (marker != std::string_view::npos) fuzz::WriteFile("C:\\WORK\\TODOOR.EXT", door);

  std::string record;
  const unsigned choice = static_cast<unsigned>(size / 2 % 3);
  if (choice > 0) {
    // The digest the import computes: the message file, then TODOOR.EXT
    // when it is read.
    std::string hashed(msg);
    if (Config.Qwke && marker != std::string_view::npos) hashed += door.substr(0, 64 * 1024);
    const Sha256Digest digest = Sha256Of(hashed);
    record.assign(kPostedRecordSize, '\0');
    auto* r = reinterpret_cast<uint8_t*>(record.data());
    PutU32(r + kPostedUserKey, BbsUser.UserKey());
    r[kPostedState] = kPostedInPart;
    PutU32(r + kPostedHandled, static_cast<uint32_t>(size / 6 % 5));
    PutU32(r + kPostedSequence, 1);
    std::memcpy(r + kPostedDigest, digest.data(), kSha256Size);
    if (choice == 2) {
      // A reply in flight: number 2 of the area, with the tag of the
      // sample's own 2.MSG (the resume takes it as posted) or another.
      std::string stored;
      (void)DosReadWholeFile("C:\\OPUS\\MSG\\LOCAL\\2.MSG", &stored);
      if (size % 4 == 0) stored += "x";
      PutU32(r + kPostedInFlight, 2);
      const PostedTag tag = PostedMessageTag(stored);
      std::memcpy(r + kPostedInFlightTag, tag.data(), kPostedTagSize);
    }
  }
  fuzz::WriteFile("C:\\PROG\\TOLVARN.RPH", record);
  ImportReplies();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Guarded(Import, data, size);
  fuzz::RemoveNewMessages();
  return 0;
}
