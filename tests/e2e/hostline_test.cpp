// The host's side of a call's bytes: telnet options and commands, IAC, line ends, the code
// page 437 / UTF-8 translation with the ANSI.SYS clear screen, and the terminal's cursor
// reports.
#include <gtest/gtest.h>

#include <string>

#include "host/hostcharset.h"
#include "host/hosttelnet.h"
#include "host/hostterminal.h"

namespace {

// Typed as char because the streams are std::string, and a plain 255 in a braced list of char
// would not compile where char is signed.
constexpr char kIac = '\xFF', kDont = '\xFE', kDo = '\xFD', kWont = '\xFC', kWill = '\xFB',
               kSb = '\xFA', kSe = '\xF0';

// Takes a list and not a literal so that zero bytes, such as option 0, stay in the string; a C
// string would end at the first one.
std::string Bytes(std::initializer_list<char> bytes) {
  return std::string(bytes);
}

// Compared byte for byte, so the order of the offers counts too. Echo (1) is offered but not asked
// of the caller, while 3 and 0 go both ways.
TEST(Telnet, GreetingOffersEchoSuppressGoAheadAndBinaryAndAsksForThem) {
  host::TelnetCodec telnet;
  EXPECT_EQ(telnet.Greeting(), Bytes({kIac, kWill, 3, kIac, kWill, 1, kIac, kWill, 0,  //
                                      kIac, kDo, 3, kIac, kDo, 0}));
}

struct NegotiationCase {
  const char* Name;
  std::string FromCaller;
  std::string Replies;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure in
// place of raw telnet bytes.
void PrintTo(const NegotiationCase& c, std::ostream* os) {
  *os << c.Name;
}

class TelnetNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

// The greeting comes first because the codec then has offers outstanding: DO 1 is an agreement to
// one of them and not a new request. Negotiation carries no data, so Decode must return nothing.
TEST_P(TelnetNegotiation, AnswersOnlyWhatChangesAnOption) {
  host::TelnetCodec telnet;
  telnet.Greeting();
  std::string replies;
  EXPECT_EQ(telnet.Decode(GetParam().FromCaller, replies), "");
  EXPECT_EQ(replies, GetParam().Replies);
}

// An answer is due only when an option's state changes, which keeps two ends from answering each
// other for ever. DONT 1 straight after the greeting gets silence, but DO 1 followed by DONT 1
// gets a single WONT 1. WILL 1 is refused although the host itself offers echo, since the two
// directions are separate.
INSTANTIATE_TEST_SUITE_P(
    Options, TelnetNegotiation,
    ::testing::Values(
        NegotiationCase{"AgreementsToOffersNeedNoAnswer",
                        Bytes({kIac, kDo, 1, kIac, kDo, 3, kIac, kWill, 0, kIac, kWill, 3}), ""},
        NegotiationCase{"UnknownRequestsAreRefused",
                        Bytes({kIac, kDo, 24, kIac, kWill, 31, kIac, kWill, 1}),
                        Bytes({kIac, kWont, 24, kIac, kDont, 31, kIac, kDont, 1})},
        NegotiationCase{"ARefusalOfAnOfferIsTakenSilently", Bytes({kIac, kDont, 1, kIac, kWont, 0}),
                        ""},
        NegotiationCase{"ARefusalAfterAgreementIsAcknowledged",
                        Bytes({kIac, kDo, 1, kIac, kDont, 1}), Bytes({kIac, kWont, 1})},
        NegotiationCase{"ARepeatedAgreementIsNotAnswered",
                        Bytes({kIac, kDo, 1, kIac, kDo, 1, kIac, kDo, 1}), ""}),
    [](const auto& info) { return std::string(info.param.Name); });

struct DecodeCase {
  const char* Name;
  std::string FromCaller;
  std::string Data;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.Name;
}

class TelnetDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TelnetDecode, GivesTheDoorTheCallersDataAlone) {
  host::TelnetCodec telnet;
  std::string replies;
  std::string data;
  // Byte by byte too: every command may be split across two reads.
  for (char c : GetParam().FromCaller) data += telnet.Decode(std::string(1, c), replies);
  EXPECT_EQ(data, GetParam().Data);
  // A fresh codec, because the first one carries its parse state from call to call.
  host::TelnetCodec whole;
  EXPECT_EQ(whole.Decode(GetParam().FromCaller, replies), GetParam().Data);
}

// PlainText ends in a CR that must come out although nothing follows it. So the codec cannot hold
// a CR back to look for its partner; it has to remember the CR and drop a LF or NUL that comes
// next. The CrNul literal is written in two pieces because "\02" would be read as one octal
// escape, and its length is given because of the NUL inside.
INSTANTIATE_TEST_SUITE_P(
    Data, TelnetDecode,
    ::testing::Values(DecodeCase{"PlainText", "t\r", "t\r"},
                      DecodeCase{"DoubledIacIsOneByte", Bytes({'a', kIac, kIac, 'b'}),
                                 Bytes({'a', kIac, 'b'})},
                      DecodeCase{"CommandsAreTakenOut",
                                 Bytes({'a', kIac, '\xF1', 'b', kIac, '\xF6', 'c'}), "abc"},
                      DecodeCase{"SubnegotiationIsTakenOut",
                                 Bytes({'a', kIac, kSb, 31, 0, 80, 0, 24, kIac, kSe, 'b'}), "ab"},
                      DecodeCase{"IacIacInsideASubnegotiationDoesNotEndIt",
                                 Bytes({kIac, kSb, 24, kIac, kIac, 'x', kIac, kSe, 'y'}), "y"},
                      DecodeCase{"CrLfIsOneCr", "1\r\n2", "1\r2"},
                      DecodeCase{"CrNulIsOneCr",
                                 std::string("1\r\0"
                                             "2",
                                             4),
                                 "1\r2"},
                      DecodeCase{"ALoneLfIsACr", "1\n2", "1\r2"},
                      DecodeCase{"TwoEntersAreTwoCrs", "\r\n\r\n", "\r\r"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Telnet, EncodeDoublesIacAndSendsCrNulUntilTheCallerTakesBinary) {
  host::TelnetCodec telnet;
  telnet.Greeting();
  // Has a CR before LF, a CR before another character and a CR at the very end. Without binary the
  // first stays as it is, the second gets a NUL, and the third must wait for the next call to be
  // decided.
  const std::string text = Bytes({'a', kIac, 'b', '\r', '\n', 'c', '\r', 'd', '\r'});
  EXPECT_EQ(telnet.Encode(text),
            Bytes({'a', kIac, kIac, 'b', '\r', '\n', 'c', '\r', '\0', 'd', '\r'}));
  // The pending CR of the last piece gets its NUL with the next.
  EXPECT_EQ(telnet.Encode("e"), std::string("\0e", 2));
  std::string replies;
  // The caller's agreement to the greeting's offer of option 0. From then on a bare CR goes out
  // unchanged, but IAC is still doubled.
  telnet.Decode(Bytes({kIac, kDo, 0}), replies);
  EXPECT_TRUE(telnet.BinaryToCaller());
  EXPECT_EQ(telnet.Encode(text), Bytes({'a', kIac, kIac, 'b', '\r', '\n', 'c', '\r', 'd', '\r'}));
}

// The offer alone counts as echoing: HostEchoes is true before the caller has answered and turns
// false only on the DONT.
TEST(Telnet, TheHostEchoesUnlessTheCallerRefuses) {
  host::TelnetCodec telnet;
  telnet.Greeting();
  EXPECT_TRUE(telnet.HostEchoes());
  std::string replies;
  telnet.Decode(Bytes({kIac, kDont, 1}), replies);
  EXPECT_FALSE(telnet.HostEchoes());
}

// Code page 437 has glyphs for the low bytes too, so the translation must choose. ESC, CR, LF, BS,
// BEL, TAB and FF pass as controls, which is why 0x0D stays a CR among the glyphs below.
TEST(Charset, Cp437GlyphsAsUtf8WithTheTerminalsControlsKept) {
  EXPECT_EQ(host::Cp437ToTerminal("\x1b[0;1;33mA\r\n\b\a\t\f"), "\x1b[0;1;33mA\r\n\b\a\t\f");
  // The glyphs of the other control bytes: a sun, a male sign, a musical note.
  EXPECT_EQ(host::Cp437ToTerminal("\x0F\x0B\x0D\x0E"), "\u263C\u2642\r\u266B");
  EXPECT_EQ(host::Cp437ToTerminal("\xDB\xB3\xC9\xCD\xBB"), "\u2588\u2502\u2554\u2550\u2557");
  EXPECT_EQ(host::Cp437ToTerminal("\x03\x04\x05\x06"), "\u2665\u2666\u2663\u2660");
  EXPECT_EQ(host::Cp437ToTerminal("\x81\x7F\xFA"), "\u00FC\u2302\u00B7");
}

// The home sequence is added right after the J that completes a clear. The unfinished "\x1b[2" is
// passed on at once, so the filter must remember how far it has matched for the J of the next
// call. A second ESC starts the match afresh, and "\x1b[2K" gets nothing added.
TEST(Charset, ClearScreenAlsoHomesTheCursorEvenWhenSplit) {
  host::ClearScreenHome home;
  EXPECT_EQ(home.Filter("a\x1b[2Jb"), "a\x1b[2J\x1b[Hb");
  EXPECT_EQ(home.Filter("\x1b[2"), "\x1b[2");
  EXPECT_EQ(home.Filter("J"), "J\x1b[H");
  EXPECT_EQ(home.Filter("\x1b\x1b[2J\x1b[2K"), "\x1b\x1b[2J\x1b[H\x1b[2K");
}

struct Utf8Case {
  const char* Name;
  std::string FromCaller;
  std::string Cp437;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << c.Name;
}

class Utf8Input : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Input, ReachesTheDoorAsCodePage437) {
  host::Utf8ToCp437 whole;
  EXPECT_EQ(whole.Decode(GetParam().FromCaller), GetParam().Cp437);
  // One decoder for all the single bytes: it has to keep an unfinished sequence between calls.
  host::Utf8ToCp437 split;
  std::string bytes;
  for (char c : GetParam().FromCaller) bytes += split.Decode(std::string(1, c));
  EXPECT_EQ(bytes, GetParam().Cp437);
}

// One question mark stands for a whole character, so the three bytes of U+20AC and the four of
// U+1F600 give two. The heart becomes one as well, since its code page byte is 3, a control byte.
// In the broken sequence 0xC3 lacks its second byte, yet the A after it is kept.
INSTANTIATE_TEST_SUITE_P(Characters, Utf8Input,
                         ::testing::Values(Utf8Case{"Ascii", "Q\r", "Q\r"},
                                           Utf8Case{"AccentedLetters", "J\u00FCrgen \u00C9",
                                                    "J\x81rgen \x90"},
                                           Utf8Case{"BoxDrawing", "\u2554\u2550", "\xC9\xCD"},
                                           Utf8Case{"NotInTheCodePage", "\u20AC\U0001F600", "??"},
                                           Utf8Case{"ControlGlyphsStayText", "\u2665", "?"},
                                           Utf8Case{"BrokenSequence",
                                                    "\xC3"
                                                    "A\xFF",
                                                    "?A?"}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct ProbeCase {
  const char* Name;
  std::string FromCaller;
  std::string Rest;  // what the caller sent besides the reports
  // True once two reports have been taken; Utf8 can be true only then.
  bool Answered;
  bool Utf8;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.Name;
}

class TerminalReports : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(TerminalReports, AreTakenOutAndTellWhatTheTerminalShows) {
  const ProbeCase& c = GetParam();
  host::TerminalProbe whole;
  EXPECT_EQ(whole.Take(c.FromCaller), c.Rest);
  EXPECT_EQ(whole.Answered(), c.Answered);
  EXPECT_EQ(whole.Utf8(), c.Utf8);
  // Byte by byte too: a report may come in pieces.
  host::TerminalProbe split;
  std::string rest;
  for (char ch : c.FromCaller) rest += split.Take(std::string(1, ch));
  EXPECT_EQ(rest, c.Rest);
  EXPECT_EQ(split.Utf8(), c.Utf8);
}

// Utf8 hangs on how far the cursor moved between the two reports: column 1 to 2 is one column, so
// the bytes were drawn as one character; 1 to 3 is two. Bytes that start like a report must be
// held until they prove to be one, and then come back whole if they are not, as "\x1b[12;x" does.
// After the second report the probe passes everything through.
INSTANTIATE_TEST_SUITE_P(
    Reports, TerminalReports,
    ::testing::Values(
        ProbeCase{"OneColumnIsUtf8", "\x1b[5;1R\x1b[5;2R", "", true, true},
        ProbeCase{"TwoColumnsAreBytesShownAsGlyphs", "\x1b[5;1R\x1b[5;3R", "", true, false},
        ProbeCase{"AWrappedLineTellsNothingOfUtf8", "\x1b[5;80R\x1b[6;1R", "", true, false},
        ProbeCase{"KeysAroundTheReportsStay", "J\x1b[1;1Ro\x1b[1;2Rhn", "John", true, true},
        ProbeCase{"AnArrowKeyIsNoReport", "\x1b[A\x1b[1;1R", "\x1b[A", false, false},
        ProbeCase{"ABrokenReportIsTheCallersBytes", "\x1b[12;x\x1b\x1b[1;1R", "\x1b[12;x\x1b",
                  false, false},
        ProbeCase{"AfterTwoReportsNothingMoreIsTaken", "\x1b[1;1R\x1b[1;2R\x1b[1;3R", "\x1b[1;3R",
                  true, true},
        ProbeCase{"NoReport", "Ann\r", "Ann\r", false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
