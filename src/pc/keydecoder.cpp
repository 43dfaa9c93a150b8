#include "pc/keydecoder.h"

#include <algorithm>
#include <optional>

#include "pc/cp437.h"
#include "pc/keyboard.h"
#include "pc/keypath.h"

namespace pc {
namespace {

constexpr uint8_t kEsc = 27;
constexpr size_t kMaxParams = 16;
constexpr int kMaxParamValue = 9999;
// Scan codes of keys that a PC gives with ASCII 0 but that have no name in scan::.
constexpr uint8_t kCtrlAtScan = 0x03;    // Ctrl-@ (Ctrl-2)
constexpr uint8_t kShiftTabScan = 0x0F;  // Shift-Tab

// Modifier bits of xterm's key sequences: the parameter is 1 plus these.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

// clang-format off
enum class Key : uint8_t {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Up, Down, Right, Left, Home, End, PgUp, PgDn, Insert, Delete,
};

struct PcScans {
  uint8_t Plain, Shift, Ctrl, Alt;
};

// The scan codes the PC keyboard BIOS gives for each key alone and with Shift, Ctrl or Alt
// (in the order of Key). Shift does not change the cursor and editing keys.
constexpr PcScans kPcScans[] = {
    {scan::F1, 0x54, 0x5E, 0x68},   {scan::F2, 0x55, 0x5F, 0x69},
    {scan::F3, 0x56, 0x60, 0x6A},   {scan::F4, 0x57, 0x61, 0x6B},
    {scan::F5, 0x58, 0x62, 0x6C},   {scan::F6, 0x59, 0x63, 0x6D},
    {scan::F7, 0x5A, 0x64, 0x6E},   {scan::F8, 0x5B, 0x65, 0x6F},
    {scan::F9, 0x5C, 0x66, 0x70},   {scan::F10, 0x5D, scan::CtrlF10, 0x71},
    {scan::F11, 0x87, 0x89, 0x8B},  {scan::F12, 0x88, 0x8A, 0x8C},
    {scan::Up, scan::Up, 0x8D, 0x98},         {scan::Down, scan::Down, 0x91, 0xA0},
    {scan::Right, scan::Right, 0x74, 0x9D},   {scan::Left, scan::Left, 0x73, 0x9B},
    {scan::Home, scan::Home, 0x77, 0x97},     {scan::End, scan::End, 0x75, 0x9F},
    {scan::PgUp, scan::PgUp, 0x84, 0x99},     {scan::PgDn, scan::PgDn, 0x76, 0xA1},
    {scan::Insert, scan::Insert, 0x92, 0xA2}, {scan::Delete, scan::Delete, 0x93, 0xA3},
};
// clang-format on

// ESC [ n ~ : VT220 editing keys and function keys (1 and 4 from screen and tmux, 7 and 8
// from rxvt, 11-14 from rxvt and old xterm).
struct TildeKey {
  int Number;
  Key TheKey;
};
constexpr TildeKey kTildeKeys[] = {
    {1, Key::Home}, {2, Key::Insert}, {3, Key::Delete}, {4, Key::End},  {5, Key::PgUp},
    {6, Key::PgDn}, {7, Key::Home},   {8, Key::End},    {11, Key::F1},  {12, Key::F2},
    {13, Key::F3},  {14, Key::F4},    {15, Key::F5},    {17, Key::F6},  {18, Key::F7},
    {19, Key::F8},  {20, Key::F9},    {21, Key::F10},   {23, Key::F11}, {24, Key::F12},
};

// ESC [ x and ESC O x : cursor keys, Home and End, and F1-F4.
struct LetterKey {
  char Final;
  Key TheKey;
};
constexpr LetterKey kLetterKeys[] = {
    {'A', Key::Up},  {'B', Key::Down}, {'C', Key::Right}, {'D', Key::Left}, {'H', Key::Home},
    {'F', Key::End}, {'P', Key::F1},   {'Q', Key::F2},    {'R', Key::F3},   {'S', Key::F4},
};

uint16_t PcKey(Key key, int modifiers) {
  const PcScans& scans = kPcScans[static_cast<int>(key)];
  if (modifiers & (kAlt | kMeta)) return ExtendedKey(scans.Alt);
  if (modifiers & kCtrl) return ExtendedKey(scans.Ctrl);
  if (modifiers & kShift) return ExtendedKey(scans.Shift);
  return ExtendedKey(scans.Plain);
}

std::optional<Key> FindTildeKey(int number) {
  for (const TildeKey& entry : kTildeKeys)
    if (entry.Number == number) return entry.TheKey;
  return std::nullopt;
}

std::optional<Key> FindLetterKey(uint8_t final) {
  for (const LetterKey& entry : kLetterKeys)
    if (entry.Final == final) return entry.TheKey;
  return std::nullopt;
}

}  // namespace

void KeyDecoder::Add(uint8_t byte) {
  waitedMs_ = 0;
  switch (state_) {
    case State::Ground:
      Ground(byte);
      return;
    case State::Escape:
      if (byte == '[' || byte == 'O') {
        state_ = byte == '[' ? State::Csi : State::Ss3;
        params_.clear();
        paramStarted_ = false;
        foreign_ = false;
        sequenceBytes_ = 0;
        return;
      }
      // ESC and then a byte that starts no sequence: the Escape key, then that byte's key.
      Emit(AsciiKey(kEsc));
      if (byte == kEsc) return;  // a new ESC waits in its turn
      state_ = State::Ground;
      Ground(byte);
      return;
    case State::Csi:
      Csi(byte);
      return;
    case State::Ss3:
      Ss3(byte);
      return;
    case State::LinuxFunction:
      // The linux console's F1-F5: ESC [ [ A to ESC [ [ E.
      state_ = State::Ground;
      if (byte >= 'A' && byte <= 'E')
        Emit(PcKey(static_cast<Key>(byte - 'A'), 0));
      else if (byte == kEsc)
        state_ = State::Escape;
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {  // the character broke off: drop it
        state_ = State::Ground;
        Ground(byte);
        return;
      }
      utf8Char_ = (utf8Char_ << 6) | (byte & 0x3F);
      if (--utf8Need_ > 0) return;
      state_ = State::Ground;
      if (utf8Char_ >= utf8Min_) {
        if (std::optional<uint8_t> cp437 = UnicodeToCp437(utf8Char_)) Emit(AsciiKey(*cp437));
      }
      return;
  }
}

void KeyDecoder::Ground(uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::Escape;
  } else if (byte == 127) {
    Emit(AsciiKey(8));  // a terminal's Backspace key; the PC's gives 8
  } else if (byte == 0) {
    Emit(ExtendedKey(kCtrlAtScan));
  } else if (byte < 0x80) {
    Emit(AsciiKey(byte));
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    // The first byte of a UTF-8 character: its length and the least value of that length.
    utf8Need_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    utf8Char_ = byte & (0x3F >> utf8Need_);
    utf8Min_ = utf8Need_ == 1 ? 0x80 : utf8Need_ == 2 ? 0x800 : 0x10000;
    state_ = State::Utf8;
  }
  // Any other byte is no character of UTF-8: dropped.
}

void KeyDecoder::Csi(uint8_t byte) {
  ++sequenceBytes_;
  if (CollectParam(byte)) return;
  if (byte == '[' && sequenceBytes_ == 1) {
    state_ = State::LinuxFunction;
    return;
  }
  // rxvt ends its shifted keys with '$' (ESC [ 2 1 $), which is otherwise an intermediate.
  if (byte == '$' && !foreign_ && !params_.empty()) {
    state_ = State::Ground;
    DispatchCsi(byte);
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {  // private markers, sub-parameters, intermediates
    foreign_ = true;
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::Ground;
    DispatchCsi(byte);
    return;
  }
  // A control byte or a non-ASCII byte breaks the sequence off; the byte counts on its own
  // (an ESC starts the next sequence).
  state_ = State::Ground;
  Ground(byte);
}

bool KeyDecoder::CollectParam(uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (!paramStarted_) {
      if (params_.size() >= kMaxParams)
        foreign_ = true;
      else
        params_.push_back(0);
      paramStarted_ = true;
    }
    if (!foreign_) params_.back() = std::min(params_.back() * 10 + (byte - '0'), kMaxParamValue);
    return true;
  }
  if (byte == ';') {
    if (!paramStarted_ && params_.size() < kMaxParams) params_.push_back(-1);
    paramStarted_ = false;
    return true;
  }
  return false;
}

int KeyDecoder::Param(size_t index, int fallback) const {
  if (index >= params_.size() || params_[index] < 0) return fallback;
  return params_[index];
}

void KeyDecoder::DispatchCsi(uint8_t final) {
  if (foreign_) return;
  int modifiers = std::max(Param(1, 1) - 1, 0);
  // rxvt marks Ctrl and Shift by the last byte: ESC [ 2 1 ^ is Ctrl-F10.
  if (final == '^') modifiers |= kCtrl;
  if (final == '$') modifiers |= kShift;
  if (final == '@') modifiers |= kCtrl | kShift;
  std::optional<Key> key;
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    key = FindTildeKey(Param(0, 0));
  } else if (final == 'Z') {
    Emit(ExtendedKey(kShiftTabScan));
    return;
  } else if (final >= 'a' && final <= 'd') {  // rxvt's shifted cursor keys
    key = FindLetterKey(static_cast<uint8_t>(final - 'a' + 'A'));
    modifiers |= kShift;
  } else {
    key = FindLetterKey(final);
  }
  if (key) Emit(PcKey(*key, modifiers));
  // Any other sequence is swallowed whole.
}

void KeyDecoder::Ss3(uint8_t byte) {
  ++sequenceBytes_;
  // Some terminals put the modifier between ESC O and the letter (ESC O 5 P).
  if (CollectParam(byte)) return;
  if (byte >= 0x20 && byte <= 0x3F) {
    foreign_ = true;
    return;
  }
  if (byte < 0x40 || byte > 0x7E) {
    state_ = State::Ground;
    Ground(byte);
    return;
  }
  state_ = State::Ground;
  if (foreign_) return;
  int modifiers = std::max((params_.size() >= 2 ? Param(1, 1) : Param(0, 1)) - 1, 0);
  std::optional<Key> key;
  if (byte == 'M') {
    Emit(AsciiKey(13));  // the keypad's Enter
    return;
  }
  if (byte >= 'a' && byte <= 'd') {  // rxvt's Ctrl cursor keys
    key = FindLetterKey(static_cast<uint8_t>(byte - 'a' + 'A'));
    modifiers |= kCtrl;
  } else {
    key = FindLetterKey(byte);
  }
  if (key) Emit(PcKey(*key, modifiers));
}

KEEPWELL_KEY_PATH void KeyDecoder::Timeout(int elapsedMs) {
  if (state_ == State::Ground) return;
  waitedMs_ += std::max(elapsedMs, 0);
  if (waitedMs_ < kEscapeDelayMs) return;
  // The pause ends what was pending: a lone ESC is the Escape key, and so is ESC with only
  // the introducer of a sequence after it (then the introducer is a key of its own); a
  // sequence broken off later is dropped.
  if (state_ == State::Escape) {
    Emit(AsciiKey(kEsc));
  } else if ((state_ == State::Csi || state_ == State::Ss3) && sequenceBytes_ == 0) {
    Emit(AsciiKey(kEsc));
    Emit(AsciiKey(state_ == State::Csi ? '[' : 'O'));
  }
  state_ = State::Ground;
  waitedMs_ = 0;
}

int KeyDecoder::MsUntilTimeout() const {
  if (state_ == State::Ground) return -1;
  return std::max(kEscapeDelayMs - waitedMs_, 0);
}

std::vector<uint16_t> KeyDecoder::TakeKeys() {
  std::vector<uint16_t> keys;
  keys.swap(keys_);
  return keys;
}

void KeyDecoder::Reset() {
  state_ = State::Ground;
  waitedMs_ = 0;
  keys_.clear();
}

}  // namespace pc
