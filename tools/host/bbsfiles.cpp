/*
 * Builds the folders and files of a small BBS on disk and turns its records to bytes and back.
 * MakeBbs does the whole job: it makes the folders, then fills them with what GapBbsCnf,
 * EventRecord, HostUser::Encode and DropFile::Text return, each a string or array that WriteFile
 * puts down unchanged. Binary records are laid out by fixed offsets, while DOOR.SYS and the
 * configuration are text whose meaning depends on the line number. ReadFile, TextLines and Decode
 * are the way back, for code that reads these files later.
 */
#include "host/bbsfiles.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "frame/littleendian.h"

namespace bbs {
namespace {

// Cuts as well as pads, so the result is exactly `width` bytes: "ALL" at 4 becomes "ALL ", and a
// name of 35 letters at 30 loses its last five.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// The folder and any it sits in that are missing (a fresh checkout has no demo/ yet).
void MakeDir(const std::string& path) {
  // The error is dropped because a folder that could not be made shows up at the next WriteFile
  // into it, which throws with the path.
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
}

constexpr const char* kHelp =
    "                         Keepwell - How The Vaults Work\r\n"
    "\r\n"
    "  Keepwell keeps what you do not use today for another day.\r\n"
    "\r\n"
    "  [T] Time Vault  Deposit minutes of this call; withdraw them on a later call.\r\n"
    "  [F] File Vault  Deposit downloads you did not take today; withdraw them later.\r\n"
    "  [B] Byte Vault  The same for download kilobytes (1 KByte = 1000 bytes).\r\n"
    "\r\n"
    "  The games stake minutes of your time:\r\n"
    "  [H] High/Low Dice   Call High (8-12), Low (2-6) or 7 on two dice.\r\n"
    "  [L] Lucky 13 Cards  Thirteen cards each; the difference of the scores is paid.\r\n"
    "  [V] Video Poker     Draw poker against the pay table.\r\n"
    "\r\n"
    "  You always keep at least 5 minutes, and never more than the sysop allows.\r\n"
    "  Minutes over the limit go into your Time Vault.\r\n";

// The same help with ANSI colours. In C++ a \x escape takes in all the hex digits that follow it,
// so text put straight after one must not start with 0-9 or A-F; split the literal there, as the
// rule of \xC4 bytes is split.
constexpr const char* kHelpG =
    "\x1b[2J\x1b[0;1;36m                         Keepwell \x1b[0;37m- "
    "\x1b[1;33mHow The Vaults Work\r\n"
    "\x1b[0;34m\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\r\n"
    "\x1b[0;37m  Keepwell keeps what you do not use today for another day.\r\n"
    "\r\n"
    "\x1b[1;33m  [T]\x1b[0;37m Time Vault  Deposit minutes of this call; withdraw them later.\r\n"
    "\x1b[1;33m  [F]\x1b[0;37m File Vault  Deposit downloads you did not take today.\r\n"
    "\x1b[1;33m  [B]\x1b[0;37m Byte Vault  The same for download kilobytes.\r\n"
    "\r\n"
    "\x1b[1;33m  [H]\x1b[0;37m High/Low Dice  \x1b[1;33m[L]\x1b[0;37m Lucky 13 Cards  "
    "\x1b[1;33m[V]\x1b[0;37m Video Poker\r\n"
    "\r\n"
    "\x1b[1;32m  You always keep at least 5 minutes.\x1b[0;37m\r\n";

constexpr const char* kNews =
    "  Keepwell Demo BBS News\r\n"
    "\r\n"
    "  The vaults are open: bank the minutes you do not need today.\r\n";

constexpr const char* kNewsG =
    "\x1b[0;1;33m  Keepwell Demo BBS News\x1b[0;37m\r\n"
    "\r\n"
    "  The vaults are open: bank the minutes you do not need today.\r\n";

}  // namespace

// The array starts zeroed, so the bytes that EncodeInto does not set are 0 in a new record.
std::array<uint8_t, kUserRecordSize> HostUser::Encode() const {
  std::array<uint8_t, kUserRecordSize> bytes{};
  EncodeInto(bytes.data());
  return bytes;
}

// Touches just the bytes of the fields named here, which lets a record read from disk be updated
// without losing the rest of it. The offsets must stay the same as in Decode. BytesToday starts at
// the odd offset 145, so the numbers go in through byte helpers and not through a cast pointer.
void HostUser::EncodeInto(uint8_t* bytes) const {
  const std::string name = Padded(Name, 30);
  std::memcpy(bytes, name.data(), 30);
  PutInt16(&bytes[40], SecurityLevel);
  PutInt16(&bytes[42], MinutesLeftToday);
  PutInt32(&bytes[44], LastCallStamp);
  PutInt32(&bytes[48], TimesOn);
  bytes[52] = static_cast<uint8_t>(Ansi);
  bytes[53] = static_cast<uint8_t>(Utf8);
  PutInt32(&bytes[145], BytesToday);
  PutInt16(&bytes[196], FilesToday);
}

HostUser HostUser::Decode(const uint8_t* bytes) {
  HostUser user;
  user.Name.assign(reinterpret_cast<const char*>(bytes), 30);
  // The name field may be filled up with blanks or with zero bytes; both are taken off the end,
  // and a field of nothing else gives an empty name.
  while (!user.Name.empty() && (user.Name.back() == ' ' || user.Name.back() == '\0')) {
    user.Name.pop_back();
  }
  user.SecurityLevel = GetInt16(&bytes[40]);
  user.MinutesLeftToday = GetInt16(&bytes[42]);
  user.LastCallStamp = GetInt32(&bytes[44]);
  user.TimesOn = GetInt32(&bytes[48]);
  user.Ansi = static_cast<char>(bytes[52]);
  user.Utf8 = static_cast<char>(bytes[53]);
  user.BytesToday = GetInt32(&bytes[145]);
  user.FilesToday = GetInt16(&bytes[196]);
  return user;
}

// Each replace puts in as many bytes as it takes out, so the record stays 45 long. The default
// event gives "ALL " at 2, "04:00 " at 6 and "Y " at 12, with blanks elsewhere.
std::string EventRecord(const Event& event) {
  std::string record(45, ' ');
  record.replace(2, 4, Padded(event.Day, 4));
  record.replace(6, 6, Padded(event.Start, 6));
  record.replace(12, 2, Padded(event.Active ? "Y" : "N", 2));
  return record;
}

std::string GapBbsCnf(bool eventsActive) {
  std::string bytes(1024, '\0');
  // Index 951 is byte 952 counted from one.
  bytes[951] = eventsActive ? 'Y' : 'N';
  return bytes;
}

// Gathers the lines in an array and joins them with CR LF. The fields must hold no line breaks, or
// the lines after them would move down and be read as something else.
std::string DropFile::Text() const {
  // One more than the 52 lines, so that the index is the line number; l[0] is not used. A reader
  // that splits the text with TextLines finds line n at index n - 1.
  std::array<std::string, 53> l;
  l[1] = "COM" + std::to_string(Port) + ":";
  l[2] = std::to_string(Rate);
  l[3] = "8";
  l[4] = std::to_string(Node);
  l[5] = "N";
  l[6] = l[7] = l[8] = l[9] = "Y";
  l[10] = UserName;
  l[11] = CallingFrom;
  l[12] = "555-0100";
  l[13] = "555-0199";
  l[14] = "";
  l[15] = std::to_string(SecurityLevel);
  l[16] = std::to_string(TimesOn);
  l[17] = LastDate;
  // The same time in seconds and then in minutes: 60 minutes gives "3600" and "60". The product is
  // an int, so it may go past the range of the int16_t field.
  l[18] = std::to_string(MinutesLeft * 60);
  l[19] = std::to_string(MinutesLeft);
  l[20] = Ansi ? "GR" : "NG";
  l[21] = std::to_string(ScreenLength);
  l[22] = "Y";
  l[23] = "1,2,3,4,5,6,7";
  l[24] = "7";
  l[25] = "12/31/99";
  l[26] = std::to_string(UserRecordNumber);
  l[27] = "Z";
  l[28] = "0";
  l[29] = "0";
  l[30] = "0";
  l[31] = std::to_string(MaxDailyKBytes);
  l[32] = "01/01/80";
  l[33] = MainDirectory;
  l[34] = GenDirectory;
  l[35] = SysopName;
  l[36] = "";
  l[37] = "00:00";
  l[38] = "Y";
  l[39] = "Y";
  l[40] = "Y";
  l[41] = "14";
  l[42] = std::to_string(TimeCredit);
  l[43] = "01/01/80";
  l[44] = "00:00";
  l[45] = "00:00";
  l[46] = std::to_string(MaxDailyFiles);
  l[47] = "0";
  l[48] = "0";
  l[49] = "0";
  l[50] = "None";
  l[51] = "0";
  l[52] = "0";
  std::string text;
  for (int i = 1; i <= 52; ++i) text += l[i] + "\r\n";
  return text;
}

// Empties the file and writes it in place, in binary so that CR LF stays as given. A reader at
// that moment could see part of it, so files replaced while the BBS runs go through ReplaceFile in
// the host instead.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file; callers have to
// check for that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Text after the last line end counts as a line, but a final line end adds none: "a\r\nb" gives
  // two lines and "a\r\n" gives one. Empty lines in between are kept, so line numbers hold.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void WriteSampleFiles(const std::string& dir) {
  MakeDir(dir);
  WriteFile(dir + "/HELP", kHelp);
  WriteFile(dir + "/HELPG", kHelpG);
  WriteFile(dir + "/ENEWS", kNews);
  WriteFile(dir + "/ENEWSG", kNewsG);
}

// Overwrites files of the same names, USERS.DAT included, so it is meant for a new folder. The
// folders come first because WriteFile does not make them.
std::string MakeBbs(const std::string& root, const std::vector<HostUser>& users,
                    const DropFile& dropTemplate, bool eventsActive) {
  const std::string bbsDir = root + "/BBS";
  const std::string genDir = bbsDir + "/GEN";
  const std::string doorDir = root + "/DOOR";
  MakeDir(root);
  MakeDir(bbsDir);
  MakeDir(genDir);
  MakeDir(doorDir);

  WriteFile(bbsDir + "/GAPBBS.CNF", GapBbsCnf(eventsActive));
  // The nightly maintenance event, every day at four in the morning.
  WriteFile(bbsDir + "/EVENTS.DAT", EventRecord(Event{}));
  std::string userFile;
  // A user's place in the vector becomes the record number: user 2 starts at byte 2 * 414 = 828.
  for (const HostUser& user : users) {
    const auto bytes = user.Encode();
    userFile.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  WriteFile(bbsDir + "/USERS.DAT", userFile);
  WriteFile(bbsDir + "/DUMMYLOK.DAT", "");
  // Works on a copy, so the caller's template stays as it was; directories the caller has already
  // set are kept.
  DropFile drop = dropTemplate;
  if (drop.MainDirectory.empty()) drop.MainDirectory = bbsDir;
  if (drop.GenDirectory.empty()) drop.GenDirectory = genDir;
  WriteFile(bbsDir + "/DOOR.SYS", drop.Text());
  WriteFile(genDir + "/ENEWS", kNews);
  WriteFile(genDir + "/ENEWSG", kNewsG);

  // The order of the lines matters. The first is the folder of the BBS files, which the host
  // changes in each node's copy, and the second is the name that BbsName returns.
  const std::string config = doorDir + "/KEEPWELL.CFG";
  // clang-format off
  WriteFile(config,
            bbsDir + "\r\n"
            "Keepwell Demo BBS\r\n"
            "CONFIG = TFB\r\n"
            "GAMES = HLV\r\n"
            // No daily entry limit: the demo is for trying every part of the door.
            "LOGINS = 0\r\n"
            "TIMEBANK = FILE\r\n"
            "MAXTIME = 240\r\n"
            "FILEBANK = 25\r\n"
            "MAXFILE = 25\r\n"
            "BYTEBANK = FILE\r\n"
            "MAXBYTE = 20000\r\n"
            "PORTIRQ = 4\r\n"
            "PORTADDRESS = &H3F8\r\n");
  // clang-format on
  // The vault sizes grow with the caller's security level.
  WriteFile(doorDir + "/TIMEBANK.TXT", "3\r\n10 = 60\r\n50 = 120\r\n100 = 240\r\n");
  // The first line counts the level lines after it, here two; keep it in step when a level is
  // added.
  WriteFile(doorDir + "/BYTEBANK.TXT", "2\r\n10 = 10000\r\n100 = 50000\r\n");
  WriteFile(doorDir + "/HELP", kHelp);
  WriteFile(doorDir + "/HELPG", kHelpG);
  return config;
}

}  // namespace bbs
