// Reading TOLVARN.CFG into Config.  A line is cut into at most 20 blank-
// separated tokens; the first names the keyword, which the table below maps
// to its handler.  Unknown keywords and lines with too few tokens are
// passed over without a message, as the sysop's older files expect.
#include "core/settings.h"

#include <string>

#include "core/log.h"
#include "core/run_values.h"
#include "platform/dos_files.h"
#include "text/text.h"

// Turns configuration text into the process-wide Config and keeps a note in ConfigNotes for lines
// it could not use. Bytes go through LineSplitter to HandleLine, which tokenizes a line, looks its
// first word up in kKeywords and calls the handler that writes the fields. LoadConfiguration
// resets Config first and reads a file in blocks, while ApplyConfigurationText applies text on top
// of whatever Config holds. Run.TaskNumber has to be set before ResetSettings, because paths
// containing "##" are expanded from TaskHex as their lines are handled. The remaining functions
// derive directories from Config, the environment and the program's path.
Settings Config;
std::vector<ConfigLineNote> ConfigNotes;

namespace {

// Longer than the 255 characters of a DOS line, so that a host path is
// never cut; a DOS text keeps its maximum by its keyword's check.
constexpr std::size_t kMaxLine = 4096;
constexpr int kMaxTokens = 20;
constexpr std::size_t kMaxToken = 80;
constexpr std::size_t kReadBlock = 4096;
constexpr char kDosEndOfFile = 0x1a;
// AddAreas accepts 0 up to and including this number, so 32767 is kept and 40000 is skipped.
constexpr int32_t kLastArea = 32767;

// The line being handled, for the notes of the configuration check.
int CurrentLine = 0;

// Entries from n on are empty strings, so Upper() past the end yields a text that matches no
// sub-keyword. Handlers read t[1] or t[2] directly only because HandleLine has checked the
// keyword's needed count first.
struct Tokens {
  std::string t[kMaxTokens];
  int n = 0;
  std::string Upper(int i) const { return i < n ? UpperText(t[i]) : std::string(); }
};

Tokens Tokenize(std::string_view line) {
  Tokens tokens;
  std::size_t comment = line.find('%');
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  std::size_t i = 0;
  while (i < line.size() && tokens.n < kMaxTokens) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i == start) continue;
    std::string_view token = line.substr(start, i - start);
    // A host path is never cut; any other token keeps its 80 characters.
    if (token[0] != '/') token = token.substr(0, kMaxToken);
    tokens.t[tokens.n++] = std::string(token);
  }
  return tokens;
}

// Tokens from..last joined with single spaces, cut to max characters.
std::string Joined(const Tokens& tk, int from, std::size_t max) {
  std::string out;
  for (int i = from; i < tk.n; ++i) {
    if (i > from) out += ' ';
    out += tk.t[i];
  }
  return CutText(out, max);
}

// The fallback is the constant the handler passes, not the field's present value: "TIMELIMIT 30"
// followed by "TIMELIMIT abc" ends at 10.
int32_t NumberOr(std::string_view s, int32_t fallback) {
  int32_t v;
  return ParseNumber(s, &v) ? v : fallback;
}

// Both separators count at the end of a directory: the sysop may write host
// paths with "/".
bool EndsInSeparator(std::string_view s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}
std::string Strip(std::string_view s) {
  return std::string(EndsInSeparator(s) ? s.substr(0, s.size() - 1) : s);
}
std::string Slash(std::string_view s) {
  return EndsInSeparator(s) ? std::string(s) : std::string(s) + "\\";
}
// "##" becomes the two digits of TaskHex.  The length stays, and a host
// path may be longer than a DOS text: nothing is cut here.
std::string WithTaskHex(std::string_view s) {
  std::string out(s);
  for (std::size_t at = out.find("##"); at != std::string::npos; at = out.find("##", at + 2)) {
    out.replace(at, 2, Config.TaskHex.str());
  }
  return out;
}

// The path value of a line (token 2).  A host path is taken whole; a DOS
// text longer than dos_max is noted, and the call stops on it.
std::string PathValue(const Tokens& tk, std::size_t dos_max) {
  const std::string& v = tk.t[1];
  if (v[0] != '/' && v.size() > dos_max) {
    ConfigNotes.push_back({CurrentLine, tk.t[0], false,
                           "longer than " + std::to_string(dos_max) + " characters", v, true});
  }
  return v;
}

// The packet names are the BBSID: 8 characters, as DOS names and the
// callers' readers have them.  A longer one is cut, and said so.
void HandleBbsId(const Tokens& tk) {
  Config.BbsId = UpperText(tk.t[1]);
  if (tk.t[1].size() > Config.BbsId.kMax) {
    ConfigNotes.push_back({CurrentLine, tk.t[0], false,
                           "longer than 8 characters: packets are " + Config.BbsId.str() + ".QWK",
                           tk.t[1], false});
  }
}

// A sub-keyword the door does not know ("PACKER COMPRES"): passed over,
// noted with both words.
void NoteUnknownWord(const Tokens& tk) {
  ConfigNotes.push_back({CurrentLine, tk.t[0] + " " + tk.t[1], true, "", "", false});
}

// A limit: a number from 0 (no limit) up; anything else keeps the
// default, so a typing error never lifts a limit.
int32_t Limit(std::string_view s, int32_t fallback) {
  // The callers pass the field's present value as fallback, so a bad line after "MAXREPSIZE 2048"
  // leaves 2048 in place.
  int32_t v;
  return ParseNumber(s, &v) && v >= 0 ? v : fallback;
}

void AddAreas(const Tokens& tk, AreaBitmap* areas) {
  // Starts after the keyword and its sub-keyword. Each number is judged alone, so "FORCE AREA 1 2
  // x 40000 5" adds 1, 2 and 5. Bits already set stay, and several lines add up.
  for (int i = 2; i < tk.n; ++i) {
    int32_t n;
    if (ParseNumber(tk.t[i], &n) && n >= 0 && n <= kLastArea) {
      AddAreaToBitmap(*areas, static_cast<uint32_t>(n));
    }
  }
}

// The next entry of a PACKER or PROTOCOL list gets the joined value, cut
// one short of the field (29 for a name, 79 for a command).  Each of the
// three lines of a kind counts on its own.
template <typename Entry, std::size_t N, std::size_t Max>
void StoreNext(std::array<Entry, N>* list, int* count, BoundedText<Max> Entry::*field,
               const Tokens& tk) {
  // The n-th line of each kind fills entry n-1, so a name and its commands belong together by
  // their position among their own kind, whatever the order in the file. When the list is full the
  // line is dropped and leaves no note.
  if (*count >= static_cast<int>(N)) return;
  (*list)[static_cast<std::size_t>((*count)++)].*field = Joined(tk, 2, Max - 1);
}

void HandlePacker(const Tokens& tk) {
  std::string sub = tk.Upper(1);
  if (sub == "TEXT") {
    StoreNext(&Config.Compressors, &Config.CompressorCount, &Compressor::Name, tk);
  } else if (sub == "COMPRESS") {
    StoreNext(&Config.Compressors, &Config.CompressCommandCount, &Compressor::CompressCommand, tk);
  } else if (sub == "UNCOMPRESS") {
    StoreNext(&Config.Compressors, &Config.DecompressCommandCount,
              &Compressor::DecompressCommand, tk);
  } else {
    NoteUnknownWord(tk);
  }
}

void HandleProtocol(const Tokens& tk) {
  std::string sub = tk.Upper(1);
  if (sub == "TEXT") {
    StoreNext(&Config.Protocols, &Config.ProtocolCount, &Protocol::Name, tk);
  } else if (sub == "DOWNLOAD") {
    StoreNext(&Config.Protocols, &Config.DownloadCommandCount, &Protocol::DownloadCommand, tk);
  } else if (sub == "UPLOAD") {
    StoreNext(&Config.Protocols, &Config.UploadCommandCount, &Protocol::UploadCommand, tk);
  } else {
    NoteUnknownWord(tk);
  }
}

// NORMAL is accepted but changes nothing: after "LOGMODE TERSE" a "LOGMODE NORMAL" leaves the mode
// at 1. Only a word that is none of the three is noted.
void HandleLogMode(const Tokens& tk) {
  std::string mode = tk.Upper(1);
  if (mode == "TERSE") {
    Config.LogMode = 1;
  } else if (mode == "TRACE") {
    Config.LogMode = 3;
  } else if (mode != "NORMAL") {
    NoteUnknownWord(tk);
  }
}

void HandleQwkArea(const Tokens& tk) {
  const std::string& v = tk.t[1];
  if (v[0] >= '0' && v[0] <= '9') {
    // The directories come from the BBS's file-area list later on.
    Config.QwkAreaText = v;
    Config.QwkAreaNumber = TextToInt(v);
  } else {
    Config.QwkUploadDir = PathValue(tk, 67);
    Config.QwkDownloadDir = v;
    Config.QwkAreaText = "0";
    Config.QwkAreaNumber = 0;
  }
}

// The two forms exclude each other through the optional: PROPORTIONAL gives it a value, a plain
// number empties it again. PROPORTIONAL without a number stores 0, which still differs from having
// no value.
void HandleMaxMsgs(const Tokens& tk) {
  if (tk.Upper(1) == "PROPORTIONAL") {
    Config.MaxMessagesPerSpeed =
        static_cast<int16_t>(tk.n > 2 ? static_cast<uint16_t>(NumberOr(tk.t[2], 0)) : 0);
  } else {
    Config.MaxMessages = NumberOr(tk.t[1], 200);
    Config.MaxMessagesPerSpeed.reset();
  }
}

void HandleForce(const Tokens& tk) {
  std::string sub = tk.Upper(1);
  if (sub == "AREA" || sub == "AREAS") {
    // FORCE needs only two tokens because most of its words stand alone, so the area list checks
    // for its third itself. "FORCE AREA" without numbers adds nothing and leaves no note.
    if (tk.n >= 3) AddAreas(tk, &Config.ForcedAreas);
  } else if (sub == "NEWS") {
    Config.ForceNews = true;
  } else if (sub == "WELCOME") {
    Config.ForceWelcome = true;
  } else if (sub == "GOODBYE") {
    Config.ForceGoodbye = true;
  } else if (sub == "NEWFILES") {
    Config.ForceNewFiles = true;
  } else if (sub == "BULLETINS") {
    Config.ForceBulletins = true;
  } else if (sub == "REPLIES") {
    Config.ForceReplies = true;
  } else if (sub == "NOVICE") {
    Config.ForceNovice = true;
  } else {
    NoteUnknownWord(tk);
  }
}

void HandleExclude(const Tokens& tk) {
  std::string sub = tk.Upper(1);
  if (sub == "AREA" || sub == "AREAS") {
    if (tk.n >= 3) AddAreas(tk, &Config.ExcludedAreas);
  } else if (sub == "ALIAS") {
    Config.ExcludeAlias = true;
  } else {
    NoteUnknownWord(tk);
  }
}

void HandleFullScan(const Tokens& tk) {
  std::string sub = tk.Upper(1);
  if (sub == "AREA" || sub == "AREAS") {
    AddAreas(tk, &Config.FullScanAreas);
  } else {
    NoteUnknownWord(tk);
  }
}

void HandleShow(const Tokens& tk) {
  std::string sub = tk.Upper(1);
  if (sub == "KLUDGE" || sub == "KLUDGES") {
    Config.ShowKludges = true;
  } else {
    NoteUnknownWord(tk);
  }
}

void HandleAssign(const Tokens& tk) {
  // The count is checked before it is used as an index. A sixth pair is dropped without a note.
  if (Config.AssignCount >= kMaxAssigns) return;
  AssignPair& pair = Config.Assigns[Config.AssignCount++];
  // Both texts are upper-cased here, but ApplyAssigns does not change the case of the path it is
  // given. A lower-case path therefore does not match.
  pair.From = UpperText(tk.t[1]);
  pair.To = UpperText(tk.t[2]);
}

using Handler = void (*)(const Tokens&);
// The name must be written in upper case, since HandleLine compares it with the upper-cased first
// token.
struct Keyword {
  const char* name;
  int needed;  // tokens the line must hold, keyword included
  Handler handle;
};

const Keyword kKeywords[] = {
    {"BBSID", 2, HandleBbsId},
    {"PACKER", 3, HandlePacker},
    {"PROTOCOL", 3, HandleProtocol},
    {"PRM", 2, [](const Tokens& tk) { Config.PrmPath = PathValue(tk, kMaxPath); }},
    {"LOCALUSER", 2, [](const Tokens& tk) { Config.LocalUserFile = PathValue(tk, kMaxPath); }},
    {"TEMPDIR", 2, [](const Tokens& tk) { Config.WorkDir = WithTaskHex(Strip(PathValue(tk, kMaxPath))); }},
    {"NEWS", 2, [](const Tokens& tk) { Config.NewsFile = PathValue(tk, kMaxPath); }},
    {"GOODBYE", 2, [](const Tokens& tk) { Config.GoodbyeFile = PathValue(tk, kMaxPath); }},
    {"WELCOME", 2, [](const Tokens& tk) { Config.WelcomeFile = PathValue(tk, kMaxPath); }},
    {"NEWFILES", 2, [](const Tokens& tk) { Config.NewFilesFile = PathValue(tk, kMaxPath); }},
    {"BULLETINS", 2, [](const Tokens& tk) { Config.BulletinDir = Slash(PathValue(tk, kMaxPath)); }},
    {"LOCALQWK", 2, [](const Tokens& tk) { Config.LocalQwkDir = Strip(PathValue(tk, 67)); }},
    {"LOCALREP", 2, [](const Tokens& tk) { Config.LocalRepDir = Strip(PathValue(tk, 67)); }},
    {"LOGFILE", 2, [](const Tokens& tk) { Config.LogFile = WithTaskHex(PathValue(tk, kMaxPath)); }},
    {"MSGID", 1, [](const Tokens&) { Config.MsgId = true; }},
    {"LOGMODE", 2, HandleLogMode},
    {"QWKAREA", 2, HandleQwkArea},
    {"TIMELIMIT", 2, [](const Tokens& tk) {
       Config.TimeLimit = static_cast<int16_t>(static_cast<uint16_t>(NumberOr(tk.t[1], 10)));
     }},
    {"REFUND", 2, [](const Tokens& tk) { Config.Refund = static_cast<uint16_t>(NumberOr(tk.t[1], 0)); }},
    {"IDLETIME", 2, [](const Tokens& tk) { Config.IdleTime = static_cast<uint16_t>(NumberOr(tk.t[1], 3)); }},
    {"MAXMSGS", 2, HandleMaxMsgs},
    {"BBSWHERE", 2, [](const Tokens& tk) { Config.BbsWhere = Joined(tk, 1, 254); }},
    {"BBSPHONE", 2, [](const Tokens& tk) { Config.BbsPhone = Joined(tk, 1, 254); }},
    {"FORCE", 2, HandleForce},
    {"EXCLUDE", 2, HandleExclude},
    {"NEWLINE", 2, [](const Tokens& tk) { Config.LineEndByte = TextToByte(tk.t[1]); }},
    {"SHOW", 2, HandleShow},
    {"FULLSCAN", 3, HandleFullScan},
    {"MAXLINES", 2, [](const Tokens& tk) { Config.MaxLines = TextToByte(tk.t[1]); }},
    {"ASSIGN", 3, HandleAssign},
    {"BADPATH", 2, [](const Tokens& tk) { Config.BadPath = Slash(PathValue(tk, kMaxPath)); }},
    {"STATUS", 1, [](const Tokens&) { Config.StatusLine = true; }},
    {"ALTER", 1, [](const Tokens&) { Config.AlterTearLine = true; }},
    {"REDIRECT", 1, [](const Tokens&) { Config.Redirect = true; }},
    {"HELPPATH", 2, [](const Tokens& tk) { Config.HelpPath = Slash(PathValue(tk, kMaxPath)); }},
    {"KEEPTEMP", 1, [](const Tokens&) { Config.KeepTemp = true; }},
    {"NOORIGIN", 1, [](const Tokens&) { Config.NoOrigin = true; }},
    {"ALTERORIGIN", 1, [](const Tokens&) { Config.AlterOrigin = true; }},
    {"NOBEEP", 1, [](const Tokens&) { Config.Beep = false; }},
    {"QWKE", 1, [](const Tokens&) { Config.Qwke = true; }},
    {"MAXREPSIZE", 2, [](const Tokens& tk) { Config.MaxRepSizeK = Limit(tk.t[1], Config.MaxRepSizeK); }},
    {"MAXUNPACK", 2, [](const Tokens& tk) { Config.MaxUnpackK = Limit(tk.t[1], Config.MaxUnpackK); }},
    {"MAXREPLIES", 2, [](const Tokens& tk) { Config.MaxReplies = Limit(tk.t[1], Config.MaxReplies); }},
    {"MAXORPHANS", 2, [](const Tokens& tk) { Config.MaxOrphans = Limit(tk.t[1], Config.MaxOrphans); }},
    {"TRANSFERTIME", 2, [](const Tokens& tk) { Config.TransferMinutes = Limit(tk.t[1], Config.TransferMinutes); }},
    {"PACKTIME", 2, [](const Tokens& tk) { Config.PackMinutes = Limit(tk.t[1], Config.PackMinutes); }},
    {"MAXUPLOADS", 2, [](const Tokens& tk) { Config.MaxUploads = Limit(tk.t[1], Config.MaxUploads); }},
    {"MAXAREACOPIES", 2, [](const Tokens& tk) { Config.MaxAreaCopies = Limit(tk.t[1], Config.MaxAreaCopies); }},
};

void HandleLine(std::string_view line, int line_number) {
  Tokens tk = Tokenize(line);
  if (tk.n == 0) return;
  CurrentLine = line_number;
  std::string keyword = tk.Upper(0);
  for (const Keyword& k : kKeywords) {
    if (keyword == k.name) {
      if (tk.n >= k.needed) {
        k.handle(tk);
      } else {
        ConfigNotes.push_back({line_number, tk.t[0], false, "", "", false});
      }
      return;
    }
  }
  ConfigNotes.push_back({line_number, tk.t[0], true, "", "", false});
}

// Splits a byte stream into lines as a DOS text file reads: CR LF, LF or a
// lone CR ends a line, Ctrl-Z ends the file, and only the first 255
// characters of a line count.
struct LineSplitter {
  // Survives from one Feed to the next, so a line that crosses a 4096-byte block boundary is still
  // put together whole.
  std::string line;
  int number = 1;  // of the line being collected
  // Also kept between calls: with CR as the last byte of one block and LF as the first of the
  // next, the pair still ends one line, not two.
  bool after_cr = false;
  bool ended = false;

  void Feed(std::string_view bytes) {
    for (char c : bytes) {
      if (ended) return;
      if (c == kDosEndOfFile) {
        // The text collected before Ctrl-Z stays in line, and Finish still handles it. "MSGID"
        // followed directly by Ctrl-Z therefore takes effect.
        ended = true;
      } else if (c == '\n' && after_cr) {
        after_cr = false;
      } else if (c == '\n' || c == '\r') {
        after_cr = c == '\r';
        // The number advances for blank and comment lines too, so notes agree with what an editor
        // shows.
        HandleLine(line, number++);
        line.clear();
      } else {
        after_cr = false;
        // Characters past the limit are discarded, not carried into a new line.
        if (line.size() < kMaxLine) line += c;
      }
    }
  }
  // Handles a last line that has no line ending. It must be called once after the last Feed, or
  // that line is lost.
  void Finish() {
    if (!line.empty()) HandleLine(line, number);
    line.clear();
  }
};

}  // namespace

std::string PrmPathFromOpus(std::string_view opus) {
  // Upper-casing comes first so that a lower-case ".prm" is recognised and not given a second
  // extension.
  std::string path = UpperText(opus);
  if (path.find(".PRM") == std::string::npos) path += ".PRM";
  return path;
}

std::string DirectoryOf(std::string_view path) {
  std::size_t last = path.find_last_of("/\\");
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

namespace {

std::string WithSeparator(std::string dir) {
  // Uses "/" where Slash uses a backslash. An empty text stays empty, so it is never turned into
  // the root directory.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

}  // namespace

std::string DefaultConfigurationPath() {
  std::string data = DosGetEnv("TOLVARN_DATA");
  if (!data.empty()) {
    std::string path = WithSeparator(data) + "TOLVARN.CFG";
    if (DosFileExists(path)) return path;
  }
  return DirectoryOf(DosProgramPath()) + "TOLVARN.CFG";
}

std::string SharedFilesDir() {
  const std::string program_dir =
      Config.ProgramDir.empty() ? DirectoryOf(DosProgramPath()) : Config.ProgramDir;
  std::vector<DosFindEntry> help;
  // Help screens beside the program win over the shared directory, so this search comes before the
  // "/bin/" test.
  if (DosFindFiles(program_dir + "*.OEC", false, &help) == kDosOk) return program_dir;
  const std::string bin = "/bin/";
  // For "/usr/bin/" the last five characters are cut off, which leaves "/usr" and gives
  // "/usr/share/tolvarn/". A program directory that is just "/bin/" fails the strict length test
  // and is returned as it is.
  if (program_dir.size() > bin.size() &&
      program_dir.compare(program_dir.size() - bin.size(), bin.size(), bin) == 0) {
    std::string share = program_dir.substr(0, program_dir.size() - bin.size()) + "/share/tolvarn/";
    if (DosDirExists(share)) return share;
  }
  return program_dir;
}

void ResetSettings() {
  Config = Settings{};
  // Set before DataDir and HelpPath, as the first may copy it and SharedFilesDir reads it.
  Config.ProgramDir = DirectoryOf(DosProgramPath());
  std::string data = DosGetEnv("TOLVARN_DATA");
  Config.DataDir = data.empty() ? Config.ProgramDir : WithSeparator(data);
  Config.PrmPath = PrmPathFromOpus(DosGetEnv("OPUS"));
  Config.HelpPath = SharedFilesDir();
  // Only the low byte of the task number counts: -1 (no task) gives "ff" and 256 gives "00".
  Config.TaskHex = HexByte(static_cast<uint8_t>(Run.TaskNumber));
}

void ApplyConfigurationText(std::string_view text) {
  // Only the notes start afresh; Config keeps its values, so successive texts build on each other
  // until ResetSettings is called.
  ConfigNotes.clear();
  LineSplitter lines;
  lines.Feed(text);
  lines.Finish();
}

void LoadConfiguration(std::string_view path) {
  std::string file(path);
  if (file.empty()) file = DefaultConfigurationPath();
  DosHandle h = kNoHandle;
  FatalCheck(DosOpen(file, DosAccess::kRead, &h), "DOO #1", file);
  ResetSettings();
  Config.ConfigFile = file;
  ConfigNotes.clear();
  LineSplitter lines;
  char buffer[kReadBlock];
  for (;;) {
    std::size_t got = 0;
    if (DosRead(h, buffer, sizeof buffer, &got) != kDosOk) RunTimeError(kFaultDiskRead);
    if (got == 0) break;
    lines.Feed(std::string_view(buffer, got));
  }
  lines.Finish();
  DosClose(h);
}

std::vector<std::string> ConfigurationKeywords() {
  std::vector<std::string> names;
  for (const Keyword& k : kKeywords) names.push_back(k.name);
  return names;
}

std::string ApplyAssigns(std::string_view path) {
  std::string out = CutText(path, kMaxPath);
  for (int i = 0; i < Config.AssignCount; ++i) {
    ReplaceAllInPath(&out, Config.Assigns[i].From.str(), Config.Assigns[i].To.str());
  }
  return out;
}

std::string BadFallbackDirectory() { return Config.DataDir + "BAD\\"; }

std::string BadPathDirectory(std::string_view bad_path, BadPathForm* form) {
  std::string d(bad_path);
  std::string bare = UpperText(d);
  while (!bare.empty() && (bare.back() == '\\' || bare.back() == '/')) bare.pop_back();
  if (bare.empty() || bare == "NUL") {
    *form = BadPathForm::kNone;
    return BadFallbackDirectory();
  }
  *form = BadPathForm::kAsWritten;
  bool absolute = d[0] == '\\' || d[0] == '/' || (d.size() >= 2 && d[1] == ':');
  if (!absolute) {
    *form = BadPathForm::kRelative;
    d = Config.DataDir + d;
  }
  char last = d.back();
  if (last != '\\' && last != '/' && last != ':') d.push_back('\\');
  return d;
}
