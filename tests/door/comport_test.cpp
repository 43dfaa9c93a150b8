// The serial port driver on the machine's UARTs: the port table, the presence test, the
// divisor, the receive ring filled by the interrupt, the carrier test before every send and
// read, closing with DTR kept, hanging up, and the start-up step that opens the port.
#include "door/comport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "door/gettime.h"
#include "door/initdoor.h"
#include "door/keys.h"
#include "pc/serial.h"
#include "support/bare.h"

namespace {

constexpr const char* kLostCarrier = "Lost Carrier!";

// A remote call on a line in memory.
struct Call {
  rig::BareDoor bare;
  // Not owned: the line belongs to the machine's serial ports once they are installed, so this
  // pointer is good only while `bare` lives.
  pc::MemoryLine* line = nullptr;

  Call() {
    auto memory = std::make_unique<pc::MemoryLine>();
    // The pointer has to be taken before the move below, which leaves `memory` null.
    line = memory.get();
    pc::InstallSerialPorts(bare.Machine, std::move(memory));
    bare.door.State.LocalMode = 0;
    bare.door.State.Graphics = 1;
  }
  Door& door() { return bare.door; }
  pc::Uart& Com1() { return bare.Machine.serial->Port(0); }
  // Port 0x21 is the mask register of the interrupt controller. A set bit blocks its interrupt
  // line, so opening a port clears a bit and closing it sets the bit again.
  uint8_t Mask() { return bare.Machine.io.In(0x21); }
  // Opens COM1 and sets no parity and 8 data bits. A failed ASSERT returns from this helper alone,
  // and the calling test runs on.
  void OpenCom1(int32_t rate = 38400) {
    ASSERT_EQ(ComOpen(door(), 0, rate, 4, 0x3F8), 0);
    ASSERT_EQ(ComSetLine(door(), 0, 8), 0);
  }
  // Empties the receive ring. ComReadByte answers -1 when nothing is left, and the 16-bit result
  // keeps a received 0xFF (255) apart from that -1.
  std::string ReadAll() {
    std::string bytes;
    for (int16_t b = ComReadByte(door()); b >= 0; b = ComReadByte(door()))
      bytes.push_back(static_cast<char>(b));
    return bytes;
  }
};

// The divisor is 115200 / rate in whole numbers: 38400 gives 3 and 300 gives 384. A rate of 0 or
// one above 115200 gives 0, and for those the expected line speed is 0 as well, which also keeps
// the check from dividing by zero.
TEST(ComSetLine, TheRateGivesTheDivisor) {
  struct Case {
    int32_t rate;
    uint16_t divisor;
  } cases[] = {{38400, 3}, {2400, 48}, {19200, 6}, {115200, 1},
               {9600, 12}, {300, 384}, {0, 0},     {230400, 0}};
  for (const Case& c : cases) {
    Call call;
    call.OpenCom1(c.rate);
    EXPECT_EQ(call.Com1().Divisor(), c.divisor) << c.rate;
    EXPECT_EQ(call.Com1().ReadLcr(), 0x03) << "8 data bits, no parity, one stop bit, latch closed";
    EXPECT_EQ(call.line->Settings().BitsPerSecond, c.divisor ? 115200 / c.divisor : 0) << c.rate;
  }
}

// The low two bits of the line control register hold the data bits less 5, so 8 gives 0x03. In
// 0x1A, 7 data bits give 0x02, parity enable adds 0x08 and even parity 0x10. Refused settings
// return 2, and their lcr column is not compared.
TEST(ComSetLine, ParityAndDataBits) {
  struct Case {
    int16_t parity, dataBits, result;
    uint8_t lcr;
  } cases[] = {{0, 8, 0, 0x03}, {1, 7, 0, 0x1A}, {0, 5, 0, 0x00},
               {2, 8, 2, 0},    {0, 9, 2, 0},    {0, 4, 2, 0}};
  for (const Case& c : cases) {
    Call call;
    ASSERT_EQ(ComOpen(call.door(), 0, 2400, 0, 0), 0);
    EXPECT_EQ(ComSetLine(call.door(), c.parity, c.dataBits), c.result)
        << c.parity << " " << c.dataBits;
    if (c.result == 0) {
      EXPECT_EQ(call.Com1().ReadLcr(), c.lcr);
    }
  }
}

TEST(ComOpen, ThePortTableChoosesAddressVectorAndMaskBit) {
  struct Case {
    int16_t index, irq, address;
    uint16_t base;
    int16_t vector;
    uint8_t maskBit;
  } cases[] = {
      {0, 9, 0x100, 0x3F8, 0x0C, 0x10},  // COM1 and COM2 ignore the configuration
      {1, 5, 0x3E8, 0x2F8, 0x0B, 0x08}, {2, 5, 0x3E8, 0x3E8, 0x0D, 0x20},
      {3, 7, 0x2E8, 0x2E8, 0x0F, 0x80}, {2, 2, 0x2E8, 0x2E8, 0x0A, 0x04},
  };
  for (const Case& c : cases) {
    Call call;
    ASSERT_EQ(ComOpen(call.door(), c.index, 2400, c.irq, c.address), 0) << c.index;
    const ComPort& com = call.door().Com;
    EXPECT_EQ(com.BaseAddress, c.base);
    EXPECT_EQ(com.InterruptVector, c.vector);
    EXPECT_EQ(com.MaskBit, c.maskBit);
    EXPECT_EQ(call.Mask(), 0xB8 & ~c.maskBit) << "only the port's line is opened";
    EXPECT_TRUE(call.bare.Machine.vectors.Get(c.vector)) << "the receive handler is installed";
    pc::IoBus& io = call.bare.Machine.io;
    EXPECT_EQ(io.In(c.base + 4), 0x0B) << "DTR, RTS and OUT2";
    EXPECT_EQ(io.In(c.base + 1), 0x01) << "interrupt on received data";
    // Reading base + 2 gives the interrupt identification register, whose top two bits are both
    // set while the FIFOs are enabled. The mask leaves out the bits for the pending interrupt.
    EXPECT_EQ(io.In(c.base + 2) & 0xC0, 0xC0) << "FIFO on";
    // The caller's bytes reach the ring through the line the door opened.
    call.line->Push("ok");
    EXPECT_EQ(call.ReadAll(), "ok") << c.index;
  }
}

// The bad interrupt lines and the bad address are tried on indexes 2 and 3, since COM1 and COM2
// would ignore them. A refusal must leave nothing half done: the mask keeps its starting value and
// no port is connected to the line.
TEST(ComOpen, RefusesAPortItCannotUse) {
  struct Case {
    const char* name;
    int16_t index, irq, address;
  } cases[] = {
      {"interrupt line 9", 2, 9, 0x3E8},
      {"interrupt line 1", 3, 1, 0x2E8},
      {"port index 4", 4, 4, 0x3F8},
      {"port index -1", -1, 4, 0x3F8},
      {"nothing answers at 3E0h", 2, 5, 0x3E0},
  };
  for (const Case& c : cases) {
    Call call;
    EXPECT_EQ(ComOpen(call.door(), c.index, 2400, c.irq, c.address), 1) << c.name;
    EXPECT_FALSE(call.door().Com.Opened) << c.name;
    EXPECT_EQ(call.Mask(), 0xB8) << c.name;
    EXPECT_EQ(call.bare.Machine.serial->Connected(), nullptr) << c.name;
  }
}

TEST(ComClose, KeepsDtrAndPutsTheVectorAndMaskBack) {
  Call call;
  bool before = false;
  // This handler must be in place before the port is opened, since what ComClose puts back is the
  // handler that ComOpen found. Raising the vector after the close shows by the flag which one is
  // there.
  call.bare.Machine.vectors.Set(0x0C, [&before] { before = true; });
  call.OpenCom1();
  ComClose(call.door());
  EXPECT_FALSE(call.door().Com.Opened);
  EXPECT_EQ(call.Mask(), 0xB8);
  call.bare.Machine.vectors.Raise(0x0C);
  EXPECT_TRUE(before) << "the vector from before the door";
  EXPECT_EQ(call.Com1().ReadIer(), 0);
  EXPECT_TRUE(call.line->Dtr());
  EXPECT_TRUE(call.line->Modem().CarrierDetect) << "the caller is still online";
  ComSendString(call.door(), "after");
  EXPECT_EQ(call.line->Sent(), "") << "nothing is sent on a closed port";
}

// DTR is bit 0 of the modem control register, so 0x0B becomes 0x0A while RTS and OUT2 stay on.
// Raising DTR again restores the register; whether the carrier returns is not tested.
TEST(ComSetDtr, DroppingDtrHangsUp) {
  Call call;
  call.OpenCom1();
  ComSetDtr(call.door(), 0);
  EXPECT_FALSE(call.line->Dtr());
  EXPECT_FALSE(call.line->Modem().CarrierDetect);
  EXPECT_EQ(call.Com1().ReadMcr(), 0x0A);
  ComSetDtr(call.door(), 1);
  EXPECT_EQ(call.Com1().ReadMcr(), 0x0B);
}

TEST(ReceiveRing, KeepsTheOldest2399UnreadBytesInOrder) {
  Call call;
  call.OpenCom1();
  std::string burst;
  // The letters repeat after 26 bytes, so a byte lost, doubled or out of order shows up in the
  // comparison. 2399 unread bytes are all the ring takes, and nothing may be read before the next
  // push or there would be room for it.
  for (int i = 0; i < 2399; ++i) burst.push_back(static_cast<char>('A' + i % 26));
  call.line->Push(burst);
  call.line->Push("dropped");  // the ring is full: these are lost, the unread ones stay
  EXPECT_EQ(call.ReadAll(), burst);
  // Room again, across the end of the ring.
  call.line->Push("after");
  EXPECT_EQ(call.ReadAll(), "after");
}

TEST(ReceiveRing, FlushEmptiesIt) {
  Call call;
  call.OpenCom1();
  call.line->Push("typed ahead");
  EXPECT_EQ(ComRxEmpty(call.door()), 0);
  ComFlush(call.door());
  EXPECT_EQ(ComRxEmpty(call.door()), 1);
  EXPECT_EQ(ComReadByte(call.door()), -1);
  // A byte that arrives after the flush must come out alone, which shows that the old bytes are
  // gone and that receiving still works.
  call.line->Push("x");
  EXPECT_EQ(call.ReadAll(), "x");
}

TEST(ComPeekAny, ALocalKeyFirstThenTheNextByteNeitherTaken) {
  struct Case {
    const char* name;
    uint16_t key;  // 0: none
    const char* received;
    int16_t peek;
  } cases[] = {
      {"local key before the line", pc::AsciiKey('q'), "b", 'q'},
      {"extended key", pc::ExtendedKey(pc::scan::F1), "", 256 + 0x3B},
      {"received byte", 0, "b", 'b'},
      {"nothing", 0, "", 0},
  };
  for (const Case& c : cases) {
    Call call;
    call.OpenCom1();
    if (c.key != 0) call.bare.Machine.keyboard.Push(c.key);
    call.line->Push(c.received);
    call.bare.Machine.Idle();  // the byte is received at the door's wait
    EXPECT_EQ(ComPeekAny(call.door()), c.peek) << c.name;
    // The peek must leave both sources as they were: the key is still waiting in the keyboard, and
    // the read that follows still gets the received byte.
    EXPECT_EQ(call.bare.Machine.keyboard.KeyAvailable(), c.key != 0) << c.name;
    EXPECT_EQ(call.ReadAll(), c.received) << c.name;
  }
}

TEST(ComSend, BytesGoOutAsTheyAre) {
  Call call;
  ComSendString(call.door(), "before");
  call.OpenCom1();
  // The length of 6 has to be given because the text holds a zero byte; without it the string
  // would end after "\x1b[2J". The zero and 0xFF must reach the line unchanged, and the "before"
  // sent while the port was closed must not appear.
  ComSendString(call.door(), std::string("\x1b[2J\0\xFF", 6));
  ComSendByte(call.door(), 'X');
  ComSendString(call.door(), "");
  EXPECT_EQ(call.line->Sent(), std::string("\x1b[2J\0\xFF", 6) + "X");
}

TEST(CarrierTest, ALostCarrierEndsTheDoorFromEverySendAndRead) {
  struct Case {
    const char* name;
    void (*use)(Door&);
  } cases[] = {
      {"ComSendString", [](Door& d) { ComSendString(d, "text"); }},
      {"ComSendByte", [](Door& d) { ComSendByte(d, 'x'); }},
      {"ComReadByte", [](Door& d) { ComReadByte(d); }},
      {"ComRxEmpty, as a key wait polls it", [](Door& d) { ComRxEmpty(d); }},
  };
  for (const Case& c : cases) {
    Call call;
    call.OpenCom1();
    // A byte is left waiting so that the cases also show that a lost carrier ends the door
    // although there is something to read.
    call.line->Push("unread");
    call.line->DropCarrier();
    // Run gives 0 when the door ends itself and -1 when the step simply returns, as the
    // InitComPort tests expect of a port that opens.
    EXPECT_EQ(call.bare.Run(c.use), 0) << c.name;
    EXPECT_NE(call.bare.ScreenText().find(kLostCarrier), std::string::npos) << c.name;
    EXPECT_EQ(call.line->Sent(), "") << c.name;
    // The door has gone over to local mode and closed the port, so its parting message appears on
    // the local screen and not on the line. DTR stays up because closing the port does not drop
    // it.
    EXPECT_EQ(call.door().State.LocalMode, 1) << c.name;
    EXPECT_FALSE(call.door().Com.Opened) << c.name;
    EXPECT_TRUE(call.line->Dtr()) << c.name;
  }
}

TEST(CarrierTest, ClearToSendHeldBackFor60SecondsIsALostLine) {
  Call call;
  call.OpenCom1();
  call.line->SetClearToSend(false);
  const int32_t start = GetTime(call.door());
  EXPECT_EQ(call.bare.Run([](Door& d) { ComSendString(d, "held"); }), 0);
  // The lower bound catches a send that gives up early and the upper one a send that waits on. The
  // extra second allows for a start time read partway through a second.
  EXPECT_GE(GetTime(call.door()) - start, 60);
  EXPECT_LE(GetTime(call.door()) - start, 61);
  EXPECT_EQ(call.line->Sent(), "");
  EXPECT_NE(call.bare.ScreenText().find(kLostCarrier), std::string::npos);
}

TEST(InitComPort, OpensThePortOfTheDropFileAt8N1) {
  Call call;
  call.door().State.PortNumber = 1;
  call.door().State.DteRate = 19200;
  EXPECT_EQ(call.bare.Run([](Door& d) { InitComPort(d, 9, 0); }), -1);
  EXPECT_TRUE(call.door().Com.Opened);
  EXPECT_EQ(call.bare.Machine.serial->Connected(), &call.Com1());
  EXPECT_EQ(call.Com1().Divisor(), 6);
  EXPECT_EQ(call.line->Sent(), "\x1b[2J");
  EXPECT_NE(call.bare.Row(24).find_first_not_of(' '), std::string::npos) << "the status line";
}

TEST(InitComPort, ALocalLoginNeverTouchesAUart) {
  Call call;
  call.door().State.LocalMode = 1;
  // Port number 0 would become index -1, which ComOpen refuses, so the result of -1 from Run shows
  // that no port was asked for. The Z written to the screen next is there to show that it gets
  // cleared.
  call.door().State.PortNumber = 0;
  call.bare.Machine.video.WriteCharKeepAttr('Z');
  EXPECT_EQ(call.bare.Run([](Door& d) { InitComPort(d, 4, 0x3F8); }), -1);
  EXPECT_EQ(call.bare.Machine.serial->Connected(), nullptr);
  EXPECT_EQ(call.Mask(), 0xB8);
  EXPECT_EQ(call.line->Sent(), "");
  EXPECT_EQ(call.bare.Row(1).find('Z'), std::string::npos) << "the screen is cleared";
  EXPECT_NE(call.bare.Row(24).find_first_not_of(' '), std::string::npos) << "the status line";
}

TEST(InitComPort, APortThatCannotBeUsedEndsTheDoor) {
  struct Case {
    const char* name;
    int16_t portNumber, irq, address;
  } cases[] = {
      {"COM3 on interrupt line 9", 3, 9, 0x3E8},
      {"COM3 where nothing answers", 3, 5, 0x3E0},
      {"COM5", 5, 4, 0x3F8},
  };
  for (const Case& c : cases) {
    Call call;
    call.door().State.PortNumber = c.portNumber;
    call.door().State.DteRate = 38400;
    const int16_t irq = c.irq, address = c.address;
    // The time is taken before the run because the door shows its message and waits inside it.
    // Local mode is expected afterwards, so nothing is sent through a port that could not be
    // opened.
    const int32_t start = GetTime(call.door());
    EXPECT_EQ(call.bare.Run([irq, address](Door& d) { InitComPort(d, irq, address); }), 0)
        << c.name;
    EXPECT_NE(call.bare.ScreenText().find("Could Not Initialize Communications Port!"),
              std::string::npos)
        << c.name;
    EXPECT_EQ(call.door().State.LocalMode, 1) << c.name;
    EXPECT_EQ(call.line->Sent(), "") << c.name;
    EXPECT_GE(GetTime(call.door()) - start, 5) << c.name << ": the message stays five seconds";
  }
}

// A platform whose idle does nothing and which runs no shell. The next test builds its own
// machine, which has to outlive the door, and needs no more than this.
class QuietPlatform final : public pc::Platform {
 public:
  void Idle(pc::Pc&, std::span<pollfd>, int) override {}
  bool RunShell(pc::Pc&) override { return false; }
};

TEST(ComPort, ADoorThatGoesWithItsPortOpenTakesItsHandlerAlong) {
  // The clock and the platform are declared before the machine that is given them, so they are
  // destroyed after it.
  pc::FakeClock clock(pc::LocalDateTime{2026, 12, 21, 10, 0, 0, 0});
  QuietPlatform platform;
  pc::Pc machine(clock, platform);
  auto memory = std::make_unique<pc::MemoryLine>();
  pc::MemoryLine* line = memory.get();
  pc::InstallSerialPorts(machine, std::move(memory));
  {
    Door door(machine);
    ASSERT_EQ(ComOpen(door, 0, 38400, 4, 0x3F8), 0);
  }
  // No handler was installed before the door opened the port, so the vector must be empty again
  // once the inner block has destroyed the door. A handler left behind would run on a dead Door at
  // the push below.
  EXPECT_FALSE(machine.vectors.Get(0x0C));
  EXPECT_EQ(machine.io.In(0x21), 0xB8);
  line->Push("late");  // no handler of the gone door runs
  EXPECT_TRUE(line->Dtr());
}

TEST(SocketCall, TheCallerTypesTheDoorAnswersAndLogOffHangsUp) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int caller = fds[1];
  {
    rig::BareDoor bare;
    pc::InstallSerialPorts(bare.Machine, std::make_unique<pc::FdLine>(fds[0], fds[0]));
    Door& door = bare.door;
    door.State.LocalMode = 0;
    ASSERT_EQ(ComOpen(door, 0, 38400, 4, 0x3F8), 0);
    ASSERT_EQ(ComSetLine(door, 0, 8), 0);
    // The caller's end of the socket pair is fds[1] and the door's is fds[0]. These bytes stay in
    // the socket until the door waits, so the ring is still empty on the next line and the first
    // key fetch returns 0.
    ASSERT_EQ(::write(caller, "hi", 2), 2);
    EXPECT_EQ(ComRxEmpty(door), 1) << "the bytes are on the line until the door's next wait";
    EXPECT_EQ(GetKey(door), 0);  // the key fetch finds nothing and waits
    // The caller typed small letters; the key fetch returns them as capitals.
    EXPECT_EQ(GetKey(door), 'H');
    EXPECT_EQ(GetKey(door), 'I');
    ComSendString(door, "ok");
    // Sent bytes may be held in the line until it is flushed. Without this call the blocking recv
    // below could wait for them without end.
    bare.Machine.FlushLine();  // as the door does before every wait
    char answer[2];
    ASSERT_EQ(::recv(caller, answer, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(answer, 2), "ok");
    // Closing the port leaves DTR up, so the hang-up has to be made first, while the port is open.
    // The caller then reads 0 bytes, the end of the stream, before the test closes its
    // descriptors.
    ComSetDtr(door, 0);
    ComClose(door);
    char byte;
    EXPECT_EQ(::read(caller, &byte, 1), 0) << "hung up";
  }
  ::close(fds[0]);
  ::close(caller);
}

// The line may hold the bytes of a screen for one write, but never while the door waits: a key
// fetch that finds nothing puts them on the line before it gives up the processor.
TEST(SocketCall, NothingSentIsHeldWhileTheDoorWaitsForAKey) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  {
    rig::BareDoor bare;
    pc::InstallSerialPorts(bare.Machine, std::make_unique<pc::FdLine>(fds[0], fds[0]));
    Door& door = bare.door;
    door.State.LocalMode = 0;
    ASSERT_EQ(ComOpen(door, 0, 38400, 4, 0x3F8), 0);
    const std::string screen(6000, 'x');
    ComSendString(door, screen);
    ComSendString(door, "Command : ");
    EXPECT_EQ(GetKey(door), 0);
    std::string got(screen.size() + 10, '\0');
    // MSG_DONTWAIT makes the read come back short or fail if the line still holds bytes, so the
    // full 6010 prove that the key fetch had already put the whole screen and prompt on the
    // socket.
    ASSERT_EQ(::recv(fds[1], got.data(), got.size(), MSG_WAITALL | MSG_DONTWAIT),
              static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, screen + "Command : ");
    ComClose(door);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SocketCall, ACallerWhoHangsUpEndsTheKeyWait) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  {
    rig::BareDoor bare;
    pc::InstallSerialPorts(bare.Machine, std::make_unique<pc::FdLine>(fds[0], fds[0]));
    bare.door.State.LocalMode = 0;
    ASSERT_EQ(ComOpen(bare.door, 0, 38400, 4, 0x3F8), 0);
    ::close(fds[1]);
    // The key wait's next look at the line after its wait sees the end of the call.
    EXPECT_EQ(bare.Run([](Door& d) {
      // The first fetch finds nothing and waits, and a later one sees that the caller has gone.
      // Should none of the three end the door, Run would not return 0.
      for (int i = 0; i < 3; ++i) GetKey(d);
    }),
              0);
    EXPECT_NE(bare.ScreenText().find(kLostCarrier), std::string::npos);
  }
  ::close(fds[0]);
}

// In a child process, since a signal stays with the process: the program's start takes the
// hang-up signals, the caller's line is in use, the BBS signals, and the door's next look at
// the line ends it as a lost carrier.
void SignalDuringACall(int sig) {
  int fds[2];
  // The exit codes tell the failures apart: 3 for the socket pair, 4 for the port, 1 for a door
  // that did not end as a lost carrier. _exit leaves at once, without the exit handlers and static
  // destructors of the test program.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) _exit(3);
  pc::InstallHangUpSignals();
  rig::BareDoor bare;
  pc::InstallSerialPorts(bare.Machine, std::make_unique<pc::FdLine>(fds[0], fds[0]));
  bare.door.State.LocalMode = 0;
  if (ComOpen(bare.door, 0, 38400, 4, 0x3F8) != 0) _exit(4);
  ::raise(sig);
  // The signal by itself does not end the process here; the door notices it when this call tests
  // the carrier.
  const int code = bare.Run([](Door& d) { ComRxEmpty(d); });
  _exit(code == 0 && bare.ScreenText().find(kLostCarrier) != std::string::npos ? 0 : 1);
}

TEST(HangUpSignals, EndTheCallAsALostCarrierWithExitCode0) {
  // In this style the child starts the test program afresh and runs just this test up to the
  // EXPECT_EXIT, instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGHUP, SIGTERM}) {
    EXPECT_EXIT(SignalDuringACall(sig), testing::ExitedWithCode(0), "") << sig;
  }
}

// Only the program's start takes the signals: the machine and its line alone leave them as they
// are.
TEST(HangUpSignals, WithoutTheProgramsStartTheyEndTheProgramAsAlways) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // InstallHangUpSignals is not called here, so SIGTERM keeps its default action and kills the
  // child at the raise. If it did not, the _exit(0) after it would end the child normally and the
  // test would fail.
  EXPECT_EXIT(
      {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) _exit(3);
        rig::BareDoor bare;
        pc::InstallSerialPorts(bare.Machine, std::make_unique<pc::FdLine>(fds[0], fds[0]));
        if (ComOpen(bare.door, 0, 38400, 4, 0x3F8) != 0) _exit(4);
        ::raise(SIGTERM);
        _exit(0);
      },
      testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
