// ADD, DROP and RESET control messages.
#include "rep/control_messages.h"

#include "core/log.h"
#include "core/opus_files.h"
#include "core/pointers.h"
#include "core/run_values.h"
#include "core/settings.h"
#include "rep/reply_lines.h"
#include "text/text.h"
#include "ui/door_user.h"
#include "ui/remote_io.h"
#include "ui/tags.h"

namespace {

// Carries out area commands that arrive as replies in an uploaded packet and reports each on the
// caller's screen. ControlMessage takes the command from the subject and the area from the
// conference number. ShowControlColumns opens the screen line, and either RunControlCommand or
// ControlMessage itself ends it with the result. The reply's text is skipped last, whatever the
// outcome.
constexpr const char* kNotAvailable = "[lightred on black][blink] *N/A* [cyan on black]";
constexpr const char* kNotVisible = "[lightred on black][blink] *ERR* [cyan on black]";

}  // namespace

// Without a space, find gives npos and the whole text is the word: "RESET150" stays one word and
// matches no command. A leading space gives an empty word.
std::string FirstWordUpper(std::string_view text) {
  return UpperText(text.substr(0, text.find(' ')));
}

std::string LogSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 128 up would be negative there and be
    // replaced too.
    if (static_cast<uint8_t>(c) < 32) c = '?';
  }
  return out;
}

std::string ScreenColumn(std::string_view text, std::size_t width) {
  return LiteralText(PadRight(text, width, ' '));
}

bool IsControlAddressee(const uint8_t* header) {
  std::string w = FirstWordUpper(ReplyField(header, kQwkTo, kReplyNameWidth));
  return w == "TOLVARN" || w == "QMAIL";
}

// Repeating a command must be harmless, since ImportReplies runs control messages again when a
// partly posted packet is sent anew.
void RunControlCommand(std::string_view command, int32_t n, std::string_view argument) {
  if (command != "ADD" && command != "DROP" && command != "RESET") {
    SendLine(Run.PortNumber, kNotAvailable);
    return;
  }
  MessageArea area;
  PathText directory;
  // The range check keeps the later cast to uint16_t exact; 65537 would otherwise become area 1.
  if (n < 0 || n > 0xffff || !FindArea(n, &area, &directory)) {
    SendLine(Run.PortNumber, kNotAvailable);
    return;
  }
  if (!AreaVisible(area)) {
    SendLine(Run.PortNumber, kNotVisible);
    return;
  }
  const uint16_t number = static_cast<uint16_t>(n);
  std::string log = "Area " + WordToText(number);
  if (command == "ADD") {
    SelectArea(number);
    log += " ON";
  } else if (command == "DROP") {
    DeselectArea(number);
    log += " OFF";
  } else {
    LastReadRecord record;
    int32_t highest = 0;
    // Read first, so that the record's other fields go back unchanged; highest is not used as a
    // limit.
    ReadAreaPointer(directory.str(), BbsUser, &record, &highest);
    record.LastRead = static_cast<uint16_t>(TextToLong(argument));
    WriteAreaPointer(directory.str(), BbsUser, record);
    log += " RESET " + LogSafe(argument);
  }
  if (Config.LogMode >= 2) LogLine(':', log);
  SendLine(Run.PortNumber, ScreenColumn(area.Name.str(), 15));
}

void ShowControlColumns(std::string_view to, std::string_view subject) {
  SendText(Run.PortNumber,
           "******* " + ScreenColumn(to, 20) + " " + ScreenColumn(subject, 25) + " ");
}

void ControlMessage(const uint8_t* header, ReplyFile* file) {
  std::string subject = ReplyField(header, kQwkSubject, kReplyNameWidth);
  std::string command = FirstWordUpper(subject);
  ShowControlColumns(ReplyField(header, kQwkTo, kReplyNameWidth), subject);
  // Only the conference counts for ADD and DROP; RESET takes its number
  // after the command word and one separator.
  std::string argument = TrimSpaces(subject.size() > 6 ? subject.substr(6) : "");
  if (command == "ADD" || command == "DROP" || command == "RESET") {
    RunControlCommand(command, ReplyConference(header), argument);
  } else {
    SendLine(Run.PortNumber, kNotAvailable);
  }
  // Needed for refused commands too: text blocks left unread would be taken for reply headers by
  // the import loop.
  SkipReplyText(file, ReplyBlockCount(header));
}
