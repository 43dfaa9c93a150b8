// The telnet side of a call: the host offers to echo, to suppress go-ahead and to send binary,
// asks the caller for binary and suppress go-ahead, answers every other option with a refusal,
// takes commands and subnegotiations out of what the caller sends and doubles IAC in what goes
// to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  // The host's offers and requests, sent once when the call comes in.
  std::string Greeting();

  // The caller's data in `bytes`, with commands taken out. Answers to the caller's option
  // requests go to `replies`. A CR followed by LF or NUL gives the CR alone, and a LF on its
  // own gives a CR, so that Enter always reaches the door as one CR.
  std::string Decode(std::string_view bytes, std::string& replies);

  // `data` as it goes on the wire: IAC doubled, and, while the caller has not agreed to
  // binary, a CR not followed by LF sent as CR NUL.
  std::string Encode(std::string_view data);

  // The host echoes the caller's keys unless the caller has refused it.
  bool HostEchoes() const { return local_[telnet::kEcho] != State::No; }
  bool BinaryToCaller() const { return local_[telnet::kBinary] == State::Yes; }

 private:
  enum class State : uint8_t { No, WantYes, Yes };
  enum class Parse : uint8_t { Data, Iac, Option, Sub, SubIac };

  static bool HostOption(uint8_t option);
  static bool CallerOption(uint8_t option);
  void Negotiate(uint8_t command, uint8_t option, std::string& replies);

  std::array<State, 256> local_{};   // options on the host's side (WILL/WONT)
  std::array<State, 256> remote_{};  // options on the caller's side (DO/DONT)
  Parse parse_ = Parse::Data;
  uint8_t command_ = 0;
  bool afterCrIn_ = false;
  bool afterCrOut_ = false;
};

}  // namespace host
