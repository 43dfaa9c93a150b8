// The files of a GAP BBS, as the stand-in host and the demo write them: GAPBBS.CNF with its
// events flag at byte 952, EVENTS.DAT of 45-byte records, USERS.DAT of 414-byte records,
// DUMMYLOK.DAT, a 52-line DOOR.SYS, and the door's own 13-line configuration.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bbs {

inline constexpr int kUserRecordSize = 414;

// The host's user record. The door reads and writes only the two download counters; the
// rest is the host's own.
struct HostUser {
  std::string Name;               // offset 0, 30 bytes, blank padded
  int16_t SecurityLevel = 10;     // offset 40
  int16_t MinutesLeftToday = 60;  // offset 42
  int32_t LastCallStamp = 0;      // offset 44, YYYYMMDD
  int32_t TimesOn = 0;            // offset 48
  char Ansi = 0;                  // offset 52, the caller's last choice: 'Y', 'N', 0 never asked
  char Utf8 = 0;                  // offset 53, the same for the UTF-8 translation
  int32_t BytesToday = 0;         // offset 145, bytes downloaded today
  int16_t FilesToday = 0;         // offset 196, files downloaded today

  std::array<uint8_t, kUserRecordSize> Encode() const;
  // Writes these fields into a record of 414 bytes, leaving every other byte as it is.
  void EncodeInto(uint8_t* bytes) const;
  static HostUser Decode(const uint8_t* bytes);
};

struct Event {
  std::string Day = "ALL";      // ALL or SUN..SAT
  std::string Start = "04:00";  // HH:MM
  bool Active = true;
};

std::string EventRecord(const Event& event);  // 45 bytes
std::string GapBbsCnf(bool eventsActive);     // 1024 bytes, the flag at byte 952

struct DropFile {
  int Port = 0;  // 0 local, 1 COM1:
  int32_t Rate = 38400;
  int Node = 1;
  std::string UserName = "SYSOP";
  std::string CallingFrom = "Anytown, USA";
  int16_t SecurityLevel = 100;
  int32_t TimesOn = 1;
  std::string LastDate = "12/21/26";
  int16_t MinutesLeft = 60;
  bool Ansi = true;
  int16_t ScreenLength = 24;
  int32_t UserRecordNumber = 0;
  int32_t MaxDailyKBytes = 5000;
  std::string MainDirectory;
  std::string GenDirectory;
  std::string SysopName = "THE SYSOP";
  int16_t MaxDailyFiles = 10;
  int16_t TimeCredit = 0;
  // The 52 lines, CR LF after each.
  std::string Text() const;
};

struct DoorSetup {
  std::string BbsDirectory;
  std::string BbsName = "Keepwell Demo BBS";
};

// Writes a complete BBS into `root`: root/BBS (the BBS and main directory, with GEN for the news
// file) and root/DOOR (the door's folder: KEEPWELL.CFG, its side files, HELP and HELPG).
// `users` are the host's users, record 0 first. Returns the configuration file's path.
std::string MakeBbs(const std::string& root, const std::vector<HostUser>& users,
                    const DropFile& drop, bool eventsActive);

// The sample text files the door shows: HELP and HELPG (the door's folder), ENEWS and ENEWSG
// (the BBS's general directory), all four into `dir`.
void WriteSampleFiles(const std::string& dir);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// The lines of a text, without their line ends (CR LF or LF).
std::vector<std::string> TextLines(const std::string& text);

}  // namespace bbs
