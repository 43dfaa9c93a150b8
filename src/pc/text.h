// The small rules of text that DOS and the door share: upper case as DOS makes it (the letters
// a to z only, so that code page 437's own letters stay as they are) and blanks trimmed.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// A letter a to z in upper case; every other code as it is.
constexpr int UpperLetter(int code) {
  return code >= 'a' && code <= 'z' ? code - ('a' - 'A') : code;
}

inline std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(UpperLetter(c));
  return upper;
}

inline std::string_view TrimLeadingBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

inline std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

inline std::string_view TrimBlanks(std::string_view text) {
  return TrimLeadingBlanks(TrimTrailingBlanks(text));
}

}  // namespace pc
