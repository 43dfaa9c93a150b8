/*
 * Separates telnet commands from a call's data in both directions. Decode runs each byte through a
 * state kept between calls, so a command or a CR LF pair may arrive split across two pieces.
 * Option requests go on to Negotiate, which appends its answers to the replies. Encode looks at
 * the binary option that Negotiate settles, so what the caller sends changes how later output is
 * written.
 */
#include "host/hosttelnet.h"

namespace host {

using namespace telnet;

namespace {

std::string Command(uint8_t command, uint8_t option) {
  return std::string{static_cast<char>(kIac), static_cast<char>(command),
                     static_cast<char>(option)};
}

}  // namespace

bool TelnetCodec::HostOption(uint8_t option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}

bool TelnetCodec::CallerOption(uint8_t option) {
  return option == kSuppressGoAhead || option == kBinary;
}

std::string TelnetCodec::Greeting() {
  std::string out;
  for (uint8_t option : {kSuppressGoAhead, kEcho, kBinary}) {
    // The state is set with the offer, so a caller's DO finds WantYes rather than No and draws no
    // second WILL.
    local_[option] = State::WantYes;
    out += Command(kWill, option);
  }
  for (uint8_t option : {kSuppressGoAhead, kBinary}) {
    remote_[option] = State::WantYes;
    out += Command(kDo, option);
  }
  return out;
}

// Answers only what changes an option's state, so that two sides never loop on an option.
void TelnetCodec::Negotiate(uint8_t command, uint8_t option, std::string& replies) {
  switch (command) {
    case kDo:
      if (!HostOption(option)) {
        replies += Command(kWont, option);
      } else if (local_[option] == State::No) {
        local_[option] = State::Yes;
        replies += Command(kWill, option);
      } else {
        local_[option] = State::Yes;
      }
      break;
    case kDont:
      // A refusal of an offer still at WantYes needs no answer; only an option in use is confirmed
      // as ended.
      if (local_[option] == State::Yes) replies += Command(kWont, option);
      local_[option] = State::No;
      break;
    case kWill:
      if (!CallerOption(option)) {
        replies += Command(kDont, option);
      } else if (remote_[option] == State::No) {
        remote_[option] = State::Yes;
        replies += Command(kDo, option);
      } else {
        remote_[option] = State::Yes;
      }
      break;
    case kWont:
      if (remote_[option] == State::Yes) replies += Command(kDont, option);
      remote_[option] = State::No;
      break;
    default:
      break;
  }
}

std::string TelnetCodec::Decode(std::string_view bytes, std::string& replies) {
  std::string data;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    switch (parse_) {
      case Parse::Data:
        if (b == kIac) {
          parse_ = Parse::Iac;
        } else if (afterCrIn_ && (b == '\n' || b == '\0')) {
          afterCrIn_ = false;
        } else {
          // The CR goes out at once and its partner is dropped when it comes: CR LF LF gives two
          // CRs, one for the pair and one for the lone LF.
          afterCrIn_ = b == '\r';
          data += b == '\n' ? '\r' : c;
        }
        break;
      case Parse::Iac:
        afterCrIn_ = false;
        if (b == kIac) {
          data += c;
          parse_ = Parse::Data;
        } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
          command_ = b;
          parse_ = Parse::Option;
        } else if (b == kSb) {
          parse_ = Parse::Sub;
        } else {
          parse_ = Parse::Data;  // NOP, GA, AYT, break and the like carry nothing for the door
        }
        break;
      case Parse::Option:
        Negotiate(command_, b, replies);
        parse_ = Parse::Data;
        break;
      case Parse::Sub:
        if (b == kIac) parse_ = Parse::SubIac;
        break;
      case Parse::SubIac:
        // IAC inside a subnegotiation ends it only when SE follows, so a doubled IAC there is
        // skipped with the rest.
        parse_ = b == kSe ? Parse::Data : Parse::Sub;
        break;
    }
  }
  return data;
}

std::string TelnetCodec::Encode(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 8);
  const bool binary = BinaryToCaller();
  for (char c : data) {
    const auto b = static_cast<uint8_t>(c);
    // Whether a CR needs its NUL shows only at the next byte, perhaps in the next call: CR CR LF
    // goes out as CR NUL CR LF.
    if (afterCrOut_ && b != '\n') out += '\0';
    afterCrOut_ = !binary && b == '\r';
    out += c;
    if (b == kIac) out += c;
  }
  return out;
}

}  // namespace host
