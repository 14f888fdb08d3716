// Reply posting: checks each reply of BBSID.MSG against the caller's rights
// on its area, stores it as a new n.MSG there or in the bad-message
// directory, and adds the echomail lines.
#include "rep/import.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "qwk/stored_message.h"
#include "rep/control_messages.h"
#include "rep/posted_packets.h"
#include "rep/qwke_replies.h"
#include "rep/reply_links.h"
#include "rep/reply_reader.h"
#include "text/sha256.h"
#include "text/text.h"
#include "ui/remote_io.h"

const ReplyStatusEntry ReplyStatus[kReplyStatusCount] = {
    {" *BAD*", "Severe Error. Report to "},
    {" *PRV*", "Not enough Privilege"},
    {" *EXC*", "Excluded by SysOp"},
    {" *NO$*", "Matrix: Not enough Credit"},
    {" *TO?*", "Matrix: Destination not Found"},
    {" *USR*", "From (Name) doesn't match UserName"},
    {" *R/O*", "Message to a Read-Only Area"},
    {" *N/A*", "Area does not exist        "},
    {" *N/X*", "Matrix: Not yet supported"},
    {" *BAD*", "Area directory cannot be written"},
    {" *FUL*", "Area is full (no message number left below 65536)"},
};
const char* const kMaintainerAddress = "2:2452/101.0";
ImportOutcome LastImport;

namespace {

constexpr std::size_t kStoredNameLength = 25;  // names and subject written
constexpr std::size_t kMaxHeldDirs = 64;

struct CachedArea {
  bool Found = false;
  MessageArea Area;
  PathText Directory;
  Text Origin;
  std::string OriginLine;  // built when first needed
  bool OriginBuilt = false;
};

// What one import keeps from reply to reply.  The BBS's area records and
// the highest message numbers are looked up once per area and directory:
// a packet of thousands of replies must not walk SYSMSG.DAT or list a
// directory for each of them.  New numbers are still taken by exclusive
// create, so a message another node writes meanwhile is never overwritten.
struct ImportState {
  int Day = 0;
  bool HaveStamp = false;  // a reply of this import was stamped
  int64_t LastMinute = 0;  // the minute and second of that stamp
  int LastSecond = 0;
  std::string BadDirectory;
  bool BadIsFallback = false;
  bool BadRelative = false;
  bool BadReady = false;
  // Replies handled and orphans stored, against MAXREPLIES and MAXORPHANS.
  int32_t Handled = 0;
  int32_t Orphans = 0;
  const char* StoppedBy = nullptr;  // the limit's keyword once met
  // The packet's record and the number (from 0) of the reply being posted.
  PostedPacket* Posted = nullptr;
  uint32_t Index = 0;
  std::unordered_map<int32_t, CachedArea> Areas;
  std::unordered_map<std::string, int32_t> Highest;  // key: DirectoryKey
  // Directories replies are stored in, held open so that each message is
  // made and named relative to its directory (key: DirectoryKey).
  struct HeldDirs {
    std::unordered_map<std::string, DosDir> Dirs;
    ~HeldDirs() {
      for (auto& [key, dir] : Dirs) DosDirClose(&dir);
    }
  } Held;
  std::unordered_set<std::string> TagsLogged;
  // The caller's names in normalised form; an empty alias matches nothing.
  std::string CallerName;
  std::string CallerAlias;
  // The same over the width of a long name, for a QWKE From: line.
  std::string CallerLongName;
  std::string CallerLongAlias;
};

std::string DirectoryKey(std::string_view directory) {
  std::string key = UpperText(directory);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  if (!key.empty() && key.back() != '\\') key.push_back('\\');
  return key;
}

CachedArea& LookupArea(ImportState* s, int32_t n) {
  auto it = s->Areas.find(n);
  if (it != s->Areas.end()) return it->second;
  CachedArea a;
  a.Found = FindReplyArea(n, &a.Area, &a.Directory, &a.Origin);
  return s->Areas.emplace(n, std::move(a)).first->second;
}

// The bad-message directory is made when the first orphan needs it.  One
// that is configured but cannot be made gives way to the fallback: an orphan
// that cannot be stored would end the run and lose the rest of the packet.
void PrepareBadDirectory(ImportState* s) {
  if (s->BadReady) return;
  s->BadReady = true;
  if (!s->BadIsFallback) {
    if (s->BadRelative) {
      LogLine('!', "BADPATH " + Config.BadPath.str() + " is relative, orphaned replies go to " +
                       s->BadDirectory);
    }
    if (DosDirExists(s->BadDirectory) || DosMakeDir(s->BadDirectory) == kDosOk) return;
    std::string configured = s->BadDirectory;
    s->BadDirectory = BadFallbackDirectory();
    s->BadIsFallback = true;
    if (!DosDirExists(s->BadDirectory)) (void)DosMakeDir(s->BadDirectory);
    LogLine('!', "Bad-message directory " + configured + " cannot be made, orphaned replies go to " +
                     s->BadDirectory);
    return;
  }
  if (!DosDirExists(s->BadDirectory)) (void)DosMakeDir(s->BadDirectory);
  LogLine('!', "BADPATH " + (Config.BadPath.empty() ? std::string("(none)") : Config.BadPath.str()) +
                   " names no directory, orphaned replies go to " + s->BadDirectory);
}

// Stores the bytes as the next message of the directory.  A directory
// still holding a temporary file of a killed writer is rid of it first.
uint16_t StoreMessage(ImportState* s, const std::string& directory, std::string_view bytes,
                      int32_t* number) {
  std::string key = DirectoryKey(directory);
  auto it = s->Highest.find(key);
  if (it == s->Highest.end()) {
    RemoveStaleMessageTemps(directory);
    LastReadRecord record;
    int32_t highest = 0;
    // A pointer file that cannot be made is no reason to lose the reply:
    // whether the directory takes a message is seen when it is stored.
    (void)TryReadAreaPointer(directory, BbsUser, &record, &highest);
    it = s->Highest.emplace(key, highest).first;
    // Handles are bounded: a packet to hundreds of areas stores the rest
    // by path.
    DosDir dir;
    if (s->Held.Dirs.size() < kMaxHeldDirs && DosDirOpen(directory, &dir) == kDosOk) {
      s->Held.Dirs.emplace(key, dir);
    }
  }
  auto held = s->Held.Dirs.find(key);
  // The record names the number before the message takes it.
  struct InFlight {
    ImportState* State;
    PostedTag Tag;
  } in_flight{s, PostedMessageTag(bytes)};
  StoreNotice notice;
  notice.Context = &in_flight;
  notice.BeforeNumber = [](void* context, int32_t n) {
    auto* f = static_cast<InFlight*>(context);
    if (f->State->Posted != nullptr) NoteReplyInFlight(f->State->Posted, f->State->Index, n, f->Tag);
  };
  uint16_t rc = StoreNewMessage(directory, it->second, bytes, number, &notice,
                                held == s->Held.Dirs.end() ? nullptr : &held->second);
  if (rc == kDosOk) it->second = *number;
  return rc;
}

// True when message number of the directory holds exactly the bytes the
// tag was made of.
bool HoldsTaggedMessage(const std::string& directory, int32_t number, const PostedTag& tag) {
  std::string bytes;
  if (DosReadWholeFile(MessageFileName(directory, static_cast<uint32_t>(number)), &bytes) !=
      kDosOk) {
    return false;
  }
  return PostedMessageTag(bytes) == tag;
}

int TwoDigitsAt(std::string_view text, std::size_t at) {
  if (text.size() < at + 2) return 0;
  return TextToInt(text.substr(at, 2));
}

std::string Digits2(int v) {
  return PadLeft(WordToText(static_cast<uint16_t>(v)), 2, '0');
}

// The SHA-256 of a whole file followed by more bytes of the same packet
// (a read error ends the run).
Sha256Digest HashOfFile(const std::string& name, std::string_view more = {}) {
  DosHandle h = kNoHandle;
  if (DosOpenNoFollow(name, &h) != kDosOk) RunTimeError(kFaultFileNotOpen);
  Sha256 sha;
  Sha256Start(&sha);
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    std::size_t got = 0;
    if (DosRead(h, buffer.data(), buffer.size(), &got) != kDosOk) {
      DosClose(h);
      RunTimeError(kFaultDiskRead);
    }
    if (got == 0) break;
    Sha256Add(&sha, buffer.data(), got);
  }
  DosClose(h);
  if (!more.empty()) Sha256Add(&sha, reinterpret_cast<const uint8_t*>(more.data()), more.size());
  return Sha256Finish(&sha);
}

// The second of a posting stamp.  Replies posted within one minute get
// increasing seconds, one apart while the clock's second has not caught up;
// a stamp never reads 60: after :59 the seconds stay at 59.
int NextPostingSecond(ImportState* s, const ReplyTime& now) {
  int second = now.Second < 0 ? 0 : now.Second > 59 ? 59 : now.Second;
  const int64_t minute =
      (((static_cast<int64_t>(now.Year) * 13 + now.Month) * 32 + now.Day) * 24 + now.Hour) * 60 +
      now.Minute;
  if (s->HaveStamp && minute == s->LastMinute && second <= s->LastSecond) {
    second = s->LastSecond < 59 ? s->LastSecond + 1 : 59;
  }
  s->HaveStamp = true;
  s->LastMinute = minute;
  s->LastSecond = second;
  return second;
}

// A header field as it is stored: without the bytes a terminal takes for
// commands, so that a To, From or Subject shown as stored by the BBS or a
// reader cannot clear or retitle another caller's screen.  Gone are C0
// (0-31), DEL and those of 0x80-0x9F that are no letters in the BBS's
// code page 437: the currency signs 0x9B-0x9E, which terminals reading
// C1 controls take for CSI, ST, OSC and PM.  The letters 0x80-0x9A and
// 0x9F (accented letters, f-hook) stay.
std::string HeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (b >= 0x9B && b <= 0x9E)) continue;
    out.push_back(c);
  }
  // A byte taken out of a space-filled field leaves the fill as it was.
  out.resize(text.size(), ' ');
  return out;
}

// Posts one reply whose header is in block; its text follows in the file.
// False, with nothing stored, when a limit stops the import here.
bool PostReply(ImportState* s, const uint8_t* block, ReplyFile* file) {
  if (Config.MaxReplies > 0 && s->Handled >= Config.MaxReplies) {
    s->StoppedBy = "MAXREPLIES";
    return false;
  }
  uint16_t n = ReplyConference(block);
  std::string d = s->BadDirectory;
  int status = kReplySevere;
  CachedArea& cached = LookupArea(s, n);
  const MessageArea& area = cached.Area;
  uint16_t attribute = 0;
  if (cached.Found) {
    attribute = area.Attribute;
    // A record without a directory would put the message into the work
    // directory, which is emptied after the upload.
    d = cached.Directory.empty() ? s->BadDirectory : cached.Directory.str();
    if (!AreaVisible(area)) {
      status = AreaInBitmap(Config.ExcludedAreas, n) ? kReplyExcluded : kReplyPrivilege;
      d = s->BadDirectory;
    }
    if (!AreaWritable(area)) {
      status = kReplyPrivilege;
      d = s->BadDirectory;
    }
    if (area.ReadOnlyArea()) {
      status = kReplyReadOnly;
      d = s->BadDirectory;
    }
    if (attribute & kAreaMatrix) {
      status = kReplyMatrix;
      d = s->BadDirectory;
    }
  } else {
    status = kReplyNoArea;
  }

  ++s->Handled;
  // A control message reads its own text; the sender check does not
  // apply to it.
  if (IsControlAddressee(block)) {
    ControlMessage(block, file);
    return true;
  }
  std::string raw;
  ReadReplyBytes(file, ReplyBlockCount(block), &raw);
  ReplyKludges kludges;
  const std::size_t kludge_bytes = Config.Qwke ? TakeReplyKludges(raw, &kludges) : 0;

  StoredMessage msg;
  std::string from = NormaliseName(HeaderText(ReplyField(block, kQwkFrom, kReplyNameWidth)));
  SetFieldText(&msg.FromName, std::string_view(from).substr(0, kStoredNameLength));
  bool alias_ok = (attribute & kAreaAliases) && !s->CallerAlias.empty() && from == s->CallerAlias;
  bool sender_ok = from == s->CallerName || alias_ok;
  if (kludges.HasFrom) {
    // The whole name is taken only when it is the caller's, by the rule of
    // the header's sender; a reader cannot post in another's name.
    std::string long_from = NormaliseLongName(HeaderText(kludges.From));
    bool long_alias_ok = (attribute & kAreaAliases) && !s->CallerLongAlias.empty() &&
                         long_from == s->CallerLongAlias;
    if (long_from == s->CallerLongName || long_alias_ok) {
      SetFieldText(&msg.FromName, std::string_view(long_from).substr(0, kLongNameLength));
      sender_ok = true;
    } else {
      LogLine('!', "Reply's From: line \"" + LogSafe(kludges.From.substr(0, 80)) +
                       "\" does not name the caller, ignored");
    }
  }
  if (!sender_ok) {
    status = kReplyWrongUser;
    d = s->BadDirectory;
  }

  std::string to = HeaderText(ReplyField(block, kQwkTo, kReplyNameWidth));
  std::size_t to_length = kStoredNameLength;
  if (kludges.HasTo) {
    to = HeaderText(kludges.To).substr(0, kLongNameLength);
    to_length = kLongNameLength;
  }
  std::string to_name = FirstWordUpper(to) == "SYSOP" ? Config.SysopName.str() : ProperName(to);
  SetFieldText(&msg.ToName, std::string_view(to_name).substr(0, to_length));
  to_name = FieldText(msg.ToName);

  bool accepted = DirectoryKey(d) != DirectoryKey(s->BadDirectory);

  std::string subject = HeaderText(kludges.HasSubject ? kludges.Subject
                                                      : ReplyField(block, kQwkSubject, kReplyNameWidth))
                            .substr(0, kLongSubjectLength);
  if (subject.compare(0, 3, "RRR") == 0) {
    msg.Attribute |= kMsgReturnReceipt;
    subject.erase(0, 3);
  }
  msg.Attribute |= kMsgLocal;
  if (subject.compare(0, 3, "NE:") == 0) {
    msg.Attribute &= static_cast<uint16_t>(~kMsgLocal);
    subject.erase(0, 3);
  }
  // The field's trailing spaces are the packet's padding, not the subject.
  while (!subject.empty() && subject.back() == ' ') subject.pop_back();
  SetFieldText(&msg.Subject, subject);

  std::string date = ReplyField(block, kQwkDate, 8);
  std::string time = ReplyField(block, kQwkTime, 5);
  msg.DateWritten = {ReplyWrittenDate(date), ReplyWrittenTime(time)};
  ReplyTime now = ReplyNow();
  int second = NextPostingSecond(s, now);
  msg.DateArrived = {PackDosDate(now.Year, now.Month, now.Day),
                     PackDosTime(now.Hour, now.Minute, 0)};
  std::string stamp = PostingDateTime(now, second);
  std::copy(stamp.begin(), stamp.end(), msg.DateTime.begin());

  msg.OrigNode = msg.DestNode = Config.SystemAddress.Node;
  msg.OrigNet = msg.DestNet = Config.SystemAddress.Net;
  char qwk_status = static_cast<char>(block[kQwkStatus]);
  if (qwk_status == '*' || qwk_status == '+' || (attribute & kAreaPrivateOnly)) {
    msg.Attribute |= kMsgPrivate;
  }
  if (attribute & kAreaPublicOnly) msg.Attribute &= static_cast<uint16_t>(~kMsgPrivate);
  if (accepted) {
    msg.ReplyTo = AnsweredMessage(d, ReplyReference(block), (attribute & kAreaEchomail) != 0);
  }

  // The whole message is built in memory and stored at once, before the
  // caller sees its line: nothing is reported posted that is not on disk.
  std::string body(kStoredHeaderSize, '\0');
  EncodeStoredHeader(msg, reinterpret_cast<uint8_t*>(body.data()));
  bool echomail = (attribute & kAreaEchomail) != 0;
  if (echomail && Config.MsgId) body += MsgIdLine(area, s->Day) + "\r\n";
  ReplyTextBuilder text;
  text.Out = &body;
  AddReplyText(&text, reinterpret_cast<const uint8_t*>(raw.data()) + kludge_bytes,
               raw.size() - kludge_bytes);
  FinishReplyText(&text);
  body += TearLine() + "\r\n";
  // What follows the tear line: the origin line in an echomail area that
  // takes the reply, an empty line everywhere else.
  auto ending = [&](bool stored_in_area) {
    std::string end;
    if (!(stored_in_area && echomail)) {
      end = "\r\n";
    } else if (!Config.NoOrigin) {
      if (!cached.OriginBuilt) {
        cached.OriginLine = OriginLine(area, cached.Directory.str(), cached.Origin.str());
        cached.OriginBuilt = true;
      }
      end = cached.OriginLine;
      if (Config.AlterOrigin) end += "\r\n";
    }
    end.push_back('\0');
    return end;
  };

  // The area is named to the echomail tosser before the reply is stored:
  // a run that ends between the two must not leave a reply that is never
  // sent on (a name too many only makes the tosser look).
  if (accepted && echomail && s->TagsLogged.insert(area.EchoTag.str()).second) {
    EchoLogAdd(area.EchoTag.str());
  }

  int32_t j = 0;
  std::string unwritable;  // why the area's directory did not take the reply
  if (accepted) {
    uint16_t rc = StoreMessage(s, d, body + ending(true), &j);
    if (rc == kDosNoMoreFiles) {
      // A number above 65535 is one the BBS and the scan never reach.
      status = kReplyAreaFull;
      accepted = false;
    } else if (rc != kDosOk) {
      // One area that cannot be written must not cost the rest of the
      // packet: the reply is kept with the orphans.
      unwritable = " (" + d + ", DOS error " + WordToText(rc) + ")";
      status = kReplyUnwritable;
      accepted = false;
      msg.ReplyTo = 0;  // an orphan answers nothing
      EncodeStoredHeader(msg, reinterpret_cast<uint8_t*>(body.data()));
    }
  }
  if (!accepted) {
    if (Config.MaxOrphans > 0 && s->Orphans >= Config.MaxOrphans) {
      --s->Handled;  // stored nowhere: the count says what was handled
      s->StoppedBy = "MAXORPHANS";
      return false;
    }
    ++s->Orphans;
    PrepareBadDirectory(s);
    d = s->BadDirectory;  // it may have given way to the fallback
    uint16_t rc = StoreMessage(s, d, body + ending(false), &j);
    if (rc != kDosOk) {
      LogLine('!', "Reply to area " + WordToText(n) + " cannot be stored in " + d +
                       ", DOS error " + WordToText(rc));
      RunTimeError(rc == kDosDiskFull ? kFaultDiskWrite : kFaultFileNotOpen);
    }
  }

  if (accepted) LinkAnsweredMessage(d, msg.ReplyTo, j);

  std::string line = accepted ? PadLeft(LongToText(j), 7, ' ') + " " : "******* ";
  line += ScreenColumn(to_name, 20) + " " + ScreenColumn(subject, 25) + " ";
  SendText(Run.PortNumber, line);
  if (accepted) {
    SendLine(Run.PortNumber, ScreenColumn(area.Name.str(), 15));
    ++Run.RepliesPosted;
    if (Config.LogMode == 3) {
      LogLine('#', "Msg to " + LogSafe(TrimSpaces(PadRight(to_name, 25, ' '))) + ", area " +
                       WordToText(area.AreaNumber) + ", #" + LongToText(j));
    }
  } else {
    LogLine('!', "Msg #" + LongToText(j) + " to area " + WordToText(n) + " orphaned, " +
                     ReplyReason(status) + unwritable);
    SendLine(Run.PortNumber, std::string("[lightred on black][blink]") +
                                 ReplyStatus[status].Code + "[cyan on black]");
  }

  return true;
}

// Whether the reply whose header is in block, in flight when an import of
// its packet ended, reached a directory it could have been stored in: its
// area's or one of the bad-message directories.
bool InFlightReplyStored(ImportState* s, const uint8_t* block, const PostedPacket& posted) {
  std::vector<std::string> candidates;
  const CachedArea& cached = LookupArea(s, ReplyConference(block));
  if (cached.Found && !cached.Directory.empty()) candidates.push_back(cached.Directory.str());
  candidates.push_back(s->BadDirectory);
  candidates.push_back(Config.DataDir + "BAD\\");
  for (const std::string& d : candidates) {
    if (!HoldsTaggedMessage(d, posted.InFlight, posted.InFlightTag)) continue;
    // The run may have ended before the answered message was linked to it.
    StoredMessage stored;
    int64_t size = 0;
    if (ProbeStoredMessage(MessageFileName(d, static_cast<uint32_t>(posted.InFlight)), &stored,
                           &size) &&
        stored.ReplyTo != 0) {
      LinkAnsweredMessage(d, stored.ReplyTo, posted.InFlight);
    }
    return true;
  }
  return false;
}

// The end of an import that a limit stopped: one log line, one screen line.
void TellStopped(const ImportState& s) {
  bool orphans = std::string_view(s.StoppedBy) == "MAXORPHANS";
  std::string count = orphans ? LongToText(s.Orphans) + " orphaned replies"
                              : LongToText(s.Handled) + " replies";
  LogLine('!', ".REP stopped after " + count + " (" + s.StoppedBy + "), the rest not posted");
  SendLine(Run.PortNumber, "");
  SendLine(Run.PortNumber, "[lightred on black]This BBS takes at most " + count +
                               " from one packet; the rest was not posted.[cyan on black]");
  SendLine(Run.PortNumber, "[lightred on black]Your packet is kept for the SysOp.[cyan on black]");
}

}  // namespace

std::string ReplyReason(int status) {
  if (status < 0 || status >= kReplyStatusCount) return std::string();
  std::string reason = ReplyStatus[status].Reason;
  if (status == kReplySevere) reason += kMaintainerAddress;
  return reason;
}

std::string NormaliseName(std::string_view name) {
  std::string n = PadRight(UpperText(name), 25, '\0');
  n = PadRight(TrimSpaces(n), 25, '\0');
  return ProperName(n);
}

bool FindReplyArea(int32_t n, MessageArea* area, PathText* directory, Text* origin) {
  return FindArea(n, area, directory, origin);
}

std::string BadMessageDirectory(bool* fallback) {
  BadPathForm form;
  std::string d = BadPathDirectory(Config.BadPath.str(), &form);
  *fallback = form == BadPathForm::kNone;
  return d;
}

uint16_t ReplyWrittenDate(std::string_view mm_dd_yy) {
  int month = TwoDigitsAt(mm_dd_yy, 0);
  int day = TwoDigitsAt(mm_dd_yy, 3);
  int year = TwoDigitsAt(mm_dd_yy, 6);
  if (year < 80) year += 100;
  return static_cast<uint16_t>((year - 80) * 512 + month * 32 + day);
}

uint16_t ReplyWrittenTime(std::string_view hh_mm) {
  return static_cast<uint16_t>(TwoDigitsAt(hh_mm, 0) * 2048 + TwoDigitsAt(hh_mm, 3) * 32);
}

std::string PostingDateTime(const ReplyTime& t, int second) {
  const char* month = t.Month >= 1 && t.Month <= 12 ? MonthNames[t.Month] : "???";
  std::string text = Digits2(t.Day) + " " + month + " " + Digits2(t.Year % 100) + " " +
                     Digits2(t.Hour) + ":" + Digits2(t.Minute) + ":" + Digits2(second);
  text.push_back('\0');
  text.push_back(static_cast<char>(255));
  return text;
}

void ImportReplies() {
  ImportState state;
  state.Day = ReplyNow().Day;
  LastImport = ImportOutcome{};
  BadPathForm form;
  state.BadDirectory = BadPathDirectory(Config.BadPath.str(), &form);
  state.BadIsFallback = form == BadPathForm::kNone;
  state.BadRelative = form == BadPathForm::kRelative;
  state.CallerName = NormaliseName(BbsUser.Name());
  // A caller without an alias must not match a reply without a sender.
  if (!TrimSpaces(BbsUser.Alias()).empty()) state.CallerAlias = NormaliseName(BbsUser.Alias());
  state.CallerLongName = NormaliseLongName(BbsUser.Name());
  if (!state.CallerAlias.empty()) state.CallerLongAlias = NormaliseLongName(BbsUser.Alias());

  std::string name = Config.BbsId.str() + ".MSG";
  ReplyFile file;
  FatalCheck(OpenReplyFile(name, &file), "UPP #1", name);

  SendLine(Run.PortNumber, "Tolvarn is parsing your packet. Let's see what we've got here...");
  SendLine(Run.PortNumber, "");
  SendLine(Run.PortNumber, " Msg #   To                   Subject                   Area");
  SendLine(Run.PortNumber, "------- -------------------- ------------------------- ----------------");

  uint8_t block[kReplyBlockSize];
  std::size_t got = ReadReplyBlock(&file, block);
  std::string id(reinterpret_cast<const char*>(block), got < 8 ? got : 8);
  if (UpperText(PadRight(id, 8, ' ')) != UpperText(PadRight(Config.BbsId.str(), 8, ' '))) {
    SendLine(Run.PortNumber, "[lightred on black][blink]");
    SendLine(Run.PortNumber,
             "This packet doesn't belong here. You're are at the wrong BBS![cyan on black]");
    SendLine(Run.PortNumber, "");
    CloseReplyFile(&file);
    return;
  }

  // The same packet sent again posts nothing twice; one whose import ended
  // part-way posts the rest.  Control messages among the replies handled
  // before are carried out again: the run that ended may not have saved
  // what they changed, and doing them twice changes nothing more.
  // TODOOR.EXT belongs to the packet: a reader sends the same empty
  // message file with every change of areas.
  std::string door_commands;
  const bool door_file = Config.Qwke && ReadDoorCommands(&door_commands);
  PostedPacket posted;
  bool tracked = BeginPostedPacket(HashOfFile(name, door_commands), BbsUser.UserKey(), &posted);
  if (tracked && posted.Before == kPostedWhole) {
    LogLine('!', ".REP posted already, nothing posted again");
    SendLine(Run.PortNumber, "[lightred on black]This packet was posted already: nothing is posted "
                             "again.[cyan on black]");
    CloseReplyFile(&file);
    return;
  }
  uint32_t handled = 0;
  const uint32_t done_before = tracked ? posted.Handled : 0;
  if (done_before > 0) {
    LogLine('!', ".REP posted in part before, " + LongToText(static_cast<int32_t>(done_before)) +
                     " replies not posted again");
    SendLine(Run.PortNumber, "Posted in part before: the first " +
                                 LongToText(static_cast<int32_t>(done_before)) +
                                 " replies are not posted again.");
  }
  state.Posted = tracked ? &posted : nullptr;
  uint32_t skip = done_before;
  while (ReadReplyBlock(&file, block) == kReplyBlockSize) {
    if (handled == skip && posted.InFlight > 0 && !IsControlAddressee(block) &&
        InFlightReplyStored(&state, block, posted)) {
      // The run that ended had given this reply its number already.
      ++skip;
      LogLine('!', ".REP reply " + LongToText(static_cast<int32_t>(skip)) + " was posted before as #" +
                       LongToText(posted.InFlight) + ", not posted again");
      NotePostedReplies(&posted, skip);
    }
    if (handled < skip) {
      if (IsControlAddressee(block)) {
        ControlMessage(block, &file);
      } else {
        SkipReplyText(&file, ReplyBlockCount(block));
      }
    } else {
      state.Index = handled;
      if (!PostReply(&state, block, &file)) break;
    }
    ++handled;
  }
  CloseReplyFile(&file);
  if (state.StoppedBy != nullptr) {
    // The packet stays posted in part: sent again (by the sysop, after
    // raising the limit) it posts the rest.
    NotePostedReplies(&posted, handled);
    if (posted.Handle != kNoHandle) DosClose(posted.Handle);
    posted.Handle = kNoHandle;
    LastImport.Stopped = true;
    TellStopped(state);
    return;
  }
  // Before the packet counts as posted whole, like the control messages.
  if (door_file) ImportDoorCommands(door_commands);
  EndPostedPacket(&posted, handled);
}
