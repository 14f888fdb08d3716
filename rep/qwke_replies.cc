// QWKE kludge lines of replies and the commands of TODOOR.EXT.
#include "rep/qwke_replies.h"

#include <vector>

#include "core/external_programs.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/dos_files.h"
#include "rep/control_messages.h"
#include "text/text.h"

namespace {

constexpr char kReplyLineEnd = static_cast<char>(227);
// Keyword, a space and a value of a full text line: anything longer is no
// kludge of ours and stays text.
constexpr std::size_t kMaxKludgeLine = 9 + 255;
constexpr int64_t kMaxDoorFile = 64 * 1024;
constexpr int kMaxDoorCommands = 2048;
constexpr std::size_t kMaxCommandLine = 80;

bool IsLineEnd(char c) { return c == kReplyLineEnd || c == '\r'; }

// The value of a kludge line whose keyword (with its colon) is key, or
// false when the line is not one.
bool KludgeValue(std::string_view line, std::string_view key, std::string* value) {
  if (line.size() < key.size() || UpperText(line.substr(0, key.size())) != key) return false;
  std::string v;
  for (char c : line.substr(key.size())) {
    if (c != '\0') v.push_back(c);
  }
  *value = TrimSpaces(v);
  return !value->empty();
}

}  // namespace

std::size_t TakeReplyKludges(std::string_view raw, ReplyKludges* k) {
  *k = ReplyKludges{};
  std::size_t at = 0;
  bool any = false;
  for (;;) {
    std::size_t end = at;
    while (end < raw.size() && end - at <= kMaxKludgeLine && !IsLineEnd(raw[end])) ++end;
    if (end == raw.size() || end - at > kMaxKludgeLine) break;  // no complete line
    std::string_view line = raw.substr(at, end - at);
    std::string value;
    if (!k->HasTo && KludgeValue(line, "TO:", &value)) {
      k->HasTo = true;
      k->To = value;
    } else if (!k->HasFrom && KludgeValue(line, "FROM:", &value)) {
      k->HasFrom = true;
      k->From = value;
    } else if (!k->HasSubject && KludgeValue(line, "SUBJECT:", &value)) {
      k->HasSubject = true;
      k->Subject = value;
    } else {
      break;
    }
    any = true;
    at = end + 1;
  }
  if (any && at < raw.size() && IsLineEnd(raw[at])) ++at;  // the empty line after them
  return any ? at : 0;
}

std::string NormaliseLongName(std::string_view name) {
  std::string n = PadRight(UpperText(name), kLongNameLength, '\0');
  n = PadRight(TrimSpaces(n), kLongNameLength, '\0');
  return ProperName(n);
}

// The file is taken as the message file is: a regular file of that name
// in any case, never a link; the caller's archive decides only whether it
// is there, never which path is opened.
bool ReadDoorCommands(std::string* data) {
  data->clear();
  const std::string found = WorkFileOnDisk("TODOOR.EXT");
  if (found.empty()) return false;
  DosHandle h = kNoHandle;
  if (DosOpenNoFollow(found, &h) != kDosOk) {
    LogLine('!', "TODOOR.EXT cannot be read");
    return false;
  }
  int64_t size = 0;
  if (DosFileSize(h, &size) != kDosOk || size > kMaxDoorFile) {
    DosClose(h);
    LogLine('!', "TODOOR.EXT of " + LongToText(static_cast<int32_t>(size / 1024)) +
                     "K not read, the limit is 64K");
    return false;
  }
  char buffer[4096];
  std::size_t got = 0;
  while (DosRead(h, buffer, sizeof buffer, &got) == kDosOk && got > 0) {
    data->append(buffer, got);
    if (static_cast<int64_t>(data->size()) > kMaxDoorFile) break;  // it grew meanwhile
  }
  DosClose(h);
  if (static_cast<int64_t>(data->size()) > kMaxDoorFile) data->resize(kMaxDoorFile);
  return true;
}

namespace {

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// An area number as written: digits only, else -1 (no area).
int32_t AreaNumberOf(const std::string& word) {
  if (word.empty() || word.size() > 5 || word.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return TextToLong(word);
}

void DoorCommand(std::string_view line) {
  const std::string shown(line.substr(0, kMaxCommandLine));
  ShowControlColumns("TODOOR.EXT", shown);
  std::vector<std::string> w = Words(shown);
  std::string keyword = w.empty() ? std::string() : UpperText(w[0]);
  if (keyword == "AREA" && w.size() == 3) {
    const std::string& how = w[2];
    std::string command;
    if (how.find('D') != std::string::npos) {
      command = "DROP";
    } else if (how.find_first_of("agpx") != std::string::npos) {
      command = "ADD";
    }
    RunControlCommand(command, AreaNumberOf(w[1]), "");
  } else if (keyword == "RESET" && (w.size() == 2 || w.size() == 3)) {
    RunControlCommand("RESET", AreaNumberOf(w[1]), w.size() == 3 ? w[2] : "");
  } else {
    RunControlCommand("", -1, "");  // not a command of ours: *N/A*
  }
}

}  // namespace

void ImportDoorCommands(std::string_view data) {
  int commands = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = data.find_first_of("\r\n", at);
    if (end == std::string::npos) end = data.size();
    std::string line = TrimSpaces(std::string(data.substr(at, end - at)));
    at = end + 1;
    if (line.empty()) continue;
    if (++commands > kMaxDoorCommands) {
      LogLine('!', "TODOOR.EXT holds more than 2048 commands, the rest is not done");
      break;
    }
    DoorCommand(line);
  }
}
