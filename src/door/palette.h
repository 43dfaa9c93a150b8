// The door's colours: the ANSI sequences its screens are drawn with, sent to ANSI callers only
// (WriteAnsi). Each resets the attributes first, and every coloured text ends with kWhite.
#pragma once

#include <string_view>

namespace palette {

// clang-format off
inline constexpr std::string_view kWhite         = "\x1b[0;37m";  // the colour every coloured text ends with
inline constexpr std::string_view kRed           = "\x1b[0;31m";
inline constexpr std::string_view kBlue          = "\x1b[0;34m";
inline constexpr std::string_view kCyan          = "\x1b[0;36m";
inline constexpr std::string_view kBrightRed     = "\x1b[0;1;31m";
inline constexpr std::string_view kBrightGreen   = "\x1b[0;1;32m";
inline constexpr std::string_view kBrightYellow  = "\x1b[0;1;33m";
inline constexpr std::string_view kBrightBlue    = "\x1b[0;1;34m";
inline constexpr std::string_view kBrightMagenta = "\x1b[0;1;35m";  // every failure's message
inline constexpr std::string_view kBrightCyan    = "\x1b[0;1;36m";
inline constexpr std::string_view kBrightWhite   = "\x1b[0;1;37m";

// On a background.
inline constexpr std::string_view kBlackOnWhite            = "\x1b[0;30;47m";
inline constexpr std::string_view kRedOnWhite              = "\x1b[0;31;47m";
inline constexpr std::string_view kBlueOnWhite             = "\x1b[0;34;47m";
inline constexpr std::string_view kMagentaOnWhite          = "\x1b[0;35;47m";
inline constexpr std::string_view kWhiteOnRed              = "\x1b[0;37;41m";
inline constexpr std::string_view kBrightWhiteOnRed        = "\x1b[0;1;37;41m";
inline constexpr std::string_view kBrightYellowOnRed       = "\x1b[0;1;33;41m";
inline constexpr std::string_view kWhiteOnBlue             = "\x1b[0;37;44m";
inline constexpr std::string_view kBrightWhiteOnBlue       = "\x1b[0;1;37;44m";
inline constexpr std::string_view kBrightYellowOnMagenta   = "\x1b[0;1;33;45m";
// clang-format on

}  // namespace palette
