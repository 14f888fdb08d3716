// Reply conference, address texts, MSGID/tear/origin lines, the echomail
// log, and the clock the importer reads.
#include "rep/reply_lines.h"

#include <ctime>

#include "core/log.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "qwk/blocks.h"
#include "rep/reply_clock_test_helper.h"
#include "text/text.h"

namespace {

constexpr std::size_t kOriginWidth = 50;

ReplyTime HostNow() {
  // The zone is read once per run: localtime would look at the zone file
  // again for every reply of a large packet.
  static const bool zone_read = (tzset(), true);
  (void)zone_read;
  ReplyTime r;
  std::time_t now = std::time(nullptr);
  std::tm t{};
  if (localtime_r(&now, &t) == nullptr) return r;
  r.Year = t.tm_year + 1900;
  r.Month = t.tm_mon + 1;
  r.Day = t.tm_mday;
  r.Hour = t.tm_hour;
  r.Minute = t.tm_min;
  r.Second = t.tm_sec;
  return r;
}

const ReplyClock kHostClock = {HostNow};
const ReplyClock* active_clock = &kHostClock;

std::string Address(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return WordToText(zone) + ":" + WordToText(net) + "/" + WordToText(node) + "." +
         WordToText(point);
}

// The first line of a text file (up to CR, LF or ^Z), or false when the file
// cannot be opened.
bool FirstLineOf(const std::string& path, std::string* line) {
  line->clear();
  DosHandle h = kNoHandle;
  if (DosOpen(path, DosAccess::kRead, &h) != kDosOk) return false;
  char buf[kMaxText + 1];
  std::size_t got = 0;
  if (DosRead(h, buf, sizeof buf, &got) != kDosOk) got = 0;
  DosClose(h);
  for (std::size_t i = 0; i < got && line->size() < kMaxText; ++i) {
    if (buf[i] == '\r' || buf[i] == '\n' || buf[i] == 26) break;
    line->push_back(buf[i]);
  }
  return true;
}

void WriteAll(DosHandle h, std::string_view data) {
  std::size_t written = 0;
  if (DosWrite(h, data.data(), data.size(), &written) != kDosOk || written != data.size()) {
    DosClose(h);
    RunTimeError(kFaultDiskWrite);
  }
}

// True when one of the lines of the open file equals tag.  *ends_open is
// set when the file's last line has no line end.
bool LogHoldsTag(DosHandle h, std::string_view tag, bool* ends_open) {
  std::string line;
  bool any = false;
  char last = '\n';
  char buf[4096];
  for (;;) {
    std::size_t got = 0;
    if (DosRead(h, buf, sizeof buf, &got) != kDosOk) {
      DosClose(h);
      RunTimeError(kFaultDiskRead);
    }
    if (got == 0) break;
    last = buf[got - 1];
    for (std::size_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == tag) return true;
        line.clear();
        any = false;
      } else {
        line.push_back(buf[i]);
        any = true;
      }
    }
  }
  *ends_open = last != '\n';
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any && line == tag;
}

void AppendTag(DosHandle h, std::string_view tag, bool after_open_line) {
  // A last line without its line end would otherwise run into the new tag.
  WriteAll(h, std::string(after_open_line ? "\r\n" : "") + std::string(tag) + "\r\n");
  DosClose(h);
  uint16_t flags = BbsUser.EchoFlags();
  SetBit16(flags, 0);
  BbsUser.SetEchoFlags(flags);
}

}  // namespace

void SetReplyClock(const ReplyClock* clock) { active_clock = clock ? clock : &kHostClock; }
ReplyTime ReplyNow() { return active_clock->now(); }
uint32_t ReplyTicks() { return TicksSinceMidnight(); }

uint16_t ReplyConference(const uint8_t* header) {
  uint16_t k = GetU16(header + kQwkConference);
  // Like every header text field, Number ends at a NUL (readers that fill
  // it with NULs).
  std::string number = AsciizToText(header + kQwkNumber, 7);
  int32_t value = 0;
  bool valid = ParseNumber(TrimSpaces(number), &value);
  if (valid && value != k && header[kQwkConference + 1] == ' ') return header[kQwkConference];
  return k;
}

std::string AddressText(const MessageArea& area) {
  const NetAddress& a = area.AreaAddress;
  const NetAddress& s = Config.SystemAddress;
  if (a.Net == 0) return Address(s.Zone, s.Net, s.Node, s.Point);
  return Address(a.Zone != 0 ? a.Zone : s.Zone, a.Net, a.Node, a.Point);
}

std::string MsgIdLine(const MessageArea& area, int day) {
  uint32_t serial = (static_cast<uint32_t>(day) << 24) | (ReplyTicks() & 0xffffffu);
  return "\x01" "MSGID: " + AddressText(area) + " " + HexLong(serial);
}

std::string TearLine() {
  return std::string(Config.AlterTearLine ? "-*- " : "--- ") + "Opus-CBCS 1.7x via Tolvarn " +
         VersionText;
}

std::string OriginLine(const MessageArea& area, std::string_view directory,
                       std::string_view own_origin) {
  std::string t;
  if (!FirstLineOf(std::string(directory) + "ORIGIN", &t)) {
    t = !own_origin.empty() ? std::string(own_origin) : Config.SystemName.str();
  }
  if (t.size() > kOriginWidth) t.resize(kOriginWidth);
  return " * Origin: " + t + " (" + AddressText(area) + ")";
}

void EchoLogAdd(std::string_view tag) {
  const std::string& path = Config.EchoLogFile.str();
  if (UpperText(path) == "NULL") return;
  DosHandle h = kNoHandle;
  if (DosOpen(path, DosAccess::kRead, &h) != kDosOk) {
    if (DosCreate(path, &h) != kDosOk) RunTimeError(kFaultFileNotOpen);
    AppendTag(h, tag, false);
    return;
  }
  bool ends_open = false;
  bool found = LogHoldsTag(h, tag, &ends_open);
  DosClose(h);
  if (found) return;
  if (DosOpenAppend(path, &h) != kDosOk) RunTimeError(kFaultFileNotOpen);
  AppendTag(h, tag, ends_open);
}
