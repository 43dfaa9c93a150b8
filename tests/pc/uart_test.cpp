// The serial side of the machine over a line in memory: the UARTs' addresses and registers,
// the divisor reaching the line, bytes received at the machine's points of contact, the receive
// FIFO that never overruns, the interrupt through OUT2 and the controller's mask, the modem
// lines and loop-back.
#include <gtest/gtest.h>

#include <string>

#include "pc/pc.h"
#include "pc/serial.h"

namespace {

class QuietPlatform final : public pc::Platform {
 public:
  void Idle(pc::Pc&, std::span<pollfd>, int) override {}
  bool RunShell(pc::Pc&) override { return false; }
};

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kCom1Vector = 0x0C;
constexpr uint8_t kIrq4 = 0x10;

struct Machine {
  pc::FakeClock clock{pc::LocalDateTime{2026, 12, 21, 10, 0, 0, 0}};
  QuietPlatform platform;
  pc::Pc pc{clock, platform};
  pc::MemoryLine* line = nullptr;
  std::string handled;  // bytes the installed handler read
  int interrupts = 0;

  Machine() {
    auto memory = std::make_unique<pc::MemoryLine>();
    line = memory.get();
    pc::InstallSerialPorts(pc, std::move(memory));
  }
  uint8_t In(uint16_t port) { return pc.io.In(port); }
  void Out(uint16_t port, uint8_t value) { pc.io.Out(port, value); }
  // A receive handler on COM1's vector that empties the UART and acknowledges.
  void InstallHandler() {
    pc.vectors.Set(kCom1Vector, [this] {
      ++interrupts;
      while (In(kCom1 + 5) & 0x01) handled.push_back(static_cast<char>(In(kCom1)));
      Out(0x20, 0x20);
    });
  }
  // COM1 as a driver opens it: FIFO on, DTR RTS OUT2, received-data interrupt, IRQ 4 open.
  void OpenCom1() {
    Out(kCom1 + 2, 0xC1);
    Out(kCom1 + 4, 0x0B);
    Out(kCom1 + 1, 0x01);
    Out(0x21, In(0x21) & ~kIrq4);
  }
};

TEST(SerialPorts, AUartAnswersAtEachStandardAddressAndNothingElsewhere) {
  struct Case {
    uint16_t base;
    bool uart;
  } cases[] = {{0x3F8, true},  {0x2F8, true},  {0x3E8, true},  {0x2E8, true},
               {0x3E0, false}, {0x2E0, false}, {0x100, false}, {0x3F0, false}};
  Machine m;
  for (const Case& c : cases) {
    const bool allFF = m.In(c.base) == 0xFF && m.In(c.base + 5) == 0xFF && m.In(c.base + 3) == 0xFF;
    EXPECT_EQ(!allFF, c.uart) << std::hex << c.base;
  }
  // At rest: nothing received, the transmitter empty, DTR and RTS as the BBS left them.
  EXPECT_EQ(m.In(kCom1 + 5), 0x60);
  EXPECT_EQ(m.In(kCom1 + 4), 0x03);
  EXPECT_EQ(m.In(kCom1 + 2), 0x01);  // no interrupt pending, FIFO off
  EXPECT_EQ(m.In(0x21), 0xB8);
}

TEST(SerialPorts, TheDivisorAndLineControlSetTheLine) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    int32_t bitsPerSecond;
    int dataBits;
    pc::LineParity parity;
    int stopBits;
  } cases[] = {
      {3, 0x03, 38400, 8, pc::LineParity::None, 1}, {48, 0x03, 2400, 8, pc::LineParity::None, 1},
      {6, 0x1A, 19200, 7, pc::LineParity::Even, 1}, {1, 0x07, 115200, 8, pc::LineParity::None, 2},
      {12, 0x0A, 9600, 7, pc::LineParity::Odd, 1},  {0, 0x03, 0, 8, pc::LineParity::None, 1},
  };
  for (const Case& c : cases) {
    Machine m;
    m.OpenCom1();
    m.Out(kCom1 + 3, 0x80);
    m.Out(kCom1, static_cast<uint8_t>(c.divisor & 0xFF));
    m.Out(kCom1 + 1, static_cast<uint8_t>(c.divisor >> 8));
    EXPECT_EQ(m.In(kCom1), c.divisor & 0xFF) << "the latch reads back";
    m.Out(kCom1 + 3, c.lcr);
    EXPECT_EQ(m.pc.serial->Port(0).Divisor(), c.divisor);
    const pc::LineSettings& s = m.line->Settings();
    EXPECT_EQ(s.BitsPerSecond, c.bitsPerSecond) << c.divisor;
    EXPECT_EQ(s.DataBits, c.dataBits) << c.divisor;
    EXPECT_EQ(s.Parity, c.parity) << c.divisor;
    EXPECT_EQ(s.StopBits, c.stopBits) << c.divisor;
    EXPECT_EQ(m.In(kCom1 + 1), 0x01) << "with the latch closed offset 1 is the interrupt enable";
  }
}

TEST(SerialPorts, TheInterruptNeedsItsEnableBitOut2AndAnOpenLine) {
  struct Case {
    const char* name;
    uint8_t ier, mcr, maskBitsCleared;
    bool delivered;
  } cases[] = {
      {"all three", 0x01, 0x0B, kIrq4, true},
      {"received-data interrupt off", 0x00, 0x0B, kIrq4, false},
      {"OUT2 off", 0x01, 0x03, kIrq4, false},
      {"line masked", 0x01, 0x0B, 0, false},
      {"only another line open", 0x01, 0x0B, 0x08, false},
  };
  for (const Case& c : cases) {
    Machine m;
    m.InstallHandler();
    m.Out(kCom1 + 4, 0x0B);  // the door's port: OUT2 connects the line to COM1
    m.Out(kCom1 + 4, c.mcr);
    m.Out(kCom1 + 1, c.ier);
    m.Out(0x21, m.In(0x21) & ~c.maskBitsCleared);
    m.line->Push("A");
    m.pc.Idle();
    EXPECT_EQ(m.interrupts > 0, c.delivered) << c.name;
    EXPECT_EQ(m.handled, c.delivered ? "A" : "") << c.name;
    EXPECT_EQ(m.pc.serial->Controller().EndOfInterrupts() > 0, c.delivered) << c.name;
  }
}

TEST(SerialPorts, BytesArriveAtTheNextPointOfContactInOrder) {
  struct Case {
    const char* name;
    void (*contact)(Machine&);
  } cases[] = {
      {"idle wait", [](Machine& m) { m.pc.Idle(); }},
      {"sleep", [](Machine& m) { m.pc.SleepMs(1); }},
      {"the shell", [](Machine& m) { m.pc.RunShell(); }},
      {"line status read", [](Machine& m) { m.In(kCom1 + 5); }},
      {"modem status read", [](Machine& m) { m.In(kCom1 + 6); }},
      {"interrupt identification read", [](Machine& m) { m.In(kCom1 + 2); }},
      {"receive buffer read", [](Machine& m) { m.In(kCom1); }},
  };
  for (const Case& c : cases) {
    Machine m;
    m.InstallHandler();
    m.OpenCom1();
    m.line->Push("first ");
    m.line->Push("second");
    m.Out(kCom1 + 7, 0);  // a write is not a point of contact
    m.In(kCom1 + 4);      // nor a read of another register
    EXPECT_EQ(m.handled, "") << c.name;
    c.contact(m);
    EXPECT_EQ(m.handled, "first second") << c.name;
  }
}

TEST(SerialPorts, AnInterruptWaitingWhileTheLineIsMaskedComesWhenItIsUnmasked) {
  Machine m;
  m.InstallHandler();
  m.Out(kCom1 + 2, 0xC1);
  m.Out(kCom1 + 4, 0x0B);
  m.Out(kCom1 + 1, 0x01);
  m.line->Push("early");
  EXPECT_EQ(m.In(kCom1 + 2) & 0x0F, 0x04) << "received data pending";
  EXPECT_EQ(m.handled, "");
  m.Out(0x21, m.In(0x21) & ~kIrq4);
  EXPECT_EQ(m.handled, "early");
}

TEST(SerialPorts, AFullFifoHoldsTheLineBackAndLosesNothing) {
  struct Case {
    uint8_t fcr;
    size_t fifoBytes;
  } cases[] = {{0xC1, 16}, {0x00, 1}};
  std::string burst;
  for (int i = 0; i < 40; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  for (const Case& c : cases) {
    Machine m;
    m.Out(kCom1 + 2, c.fcr);
    m.Out(kCom1 + 4, 0x0B);  // connected, but the interrupt is off: a polling reader
    m.line->Push(burst);
    EXPECT_EQ(m.In(kCom1 + 2) & 0xC0, c.fcr & 0xC0);
    std::string read;
    while (m.In(kCom1 + 5) & 0x01) read.push_back(static_cast<char>(m.In(kCom1)));
    EXPECT_EQ(read, burst) << c.fifoBytes;
    EXPECT_EQ(m.In(kCom1 + 5) & 0x02, 0) << "no overrun";
  }
}

TEST(SerialPorts, BytesBeforeThePortIsOpenedWaitOnTheLine) {
  Machine m;
  m.InstallHandler();
  m.line->Push("typed ahead");
  EXPECT_EQ(m.pc.serial->Connected(), nullptr);
  EXPECT_EQ(m.In(kCom1 + 5) & 0x01, 0);
  m.OpenCom1();
  EXPECT_EQ(m.pc.serial->Connected(), &m.pc.serial->Port(0));
  m.pc.Idle();
  EXPECT_EQ(m.handled, "typed ahead");
}

TEST(SerialPorts, EveryPortSendsOntoTheLine) {
  Machine m;
  m.OpenCom1();
  m.Out(kCom1, 'H');
  m.Out(0x2F8, 'i');
  EXPECT_EQ(m.line->Sent(), "Hi");
  EXPECT_EQ(m.In(kCom1 + 5) & 0x60, 0x60) << "the transmitter is empty again at once";
}

TEST(SerialPorts, ModemStatusShowsTheLineAndWhatChanged) {
  Machine m;
  m.OpenCom1();
  EXPECT_EQ(m.In(kCom1 + 6), 0xB0 | 0x0B) << "carrier, DSR, CTS, each new since reset";
  EXPECT_EQ(m.In(kCom1 + 6), 0xB0);
  m.line->SetClearToSend(false);
  EXPECT_EQ(m.In(kCom1 + 6), 0xA1);
  m.line->DropCarrier();
  EXPECT_EQ(m.In(kCom1 + 6), 0x28);
}

TEST(SerialPorts, DtrFollowsTheConnectedPortOnly) {
  Machine m;
  m.OpenCom1();
  m.Out(0x2F8 + 4, 0x00);  // another port lets go of its DTR
  EXPECT_TRUE(m.line->Dtr());
  m.Out(kCom1 + 4, 0x0A);  // the door's port drops DTR: the line hangs up
  EXPECT_FALSE(m.line->Dtr());
  EXPECT_TRUE(m.line->Rts());
  EXPECT_EQ(m.In(kCom1 + 6) & 0x80, 0);
}

TEST(SerialPorts, LoopBackTurnsTheOutputsIntoInputsAndKeepsTheLineOut) {
  Machine m;
  m.OpenCom1();
  m.Out(kCom1 + 4, 0x10 | 0x01 | 0x08);            // loop, DTR, OUT2
  EXPECT_EQ(m.In(kCom1 + 6) & 0xF0, 0x20 | 0x80);  // DSR from DTR, DCD from OUT2
  m.Out(kCom1, 'x');
  EXPECT_EQ(m.In(kCom1 + 5) & 0x01, 0x01);
  EXPECT_EQ(m.In(kCom1), 'x');
  EXPECT_EQ(m.line->Sent(), "");
  EXPECT_TRUE(m.line->Dtr()) << "the line keeps its DTR while the UART is looped";
}

TEST(SerialPorts, ScratchRegisterKeepsItsByte) {
  Machine m;
  m.Out(0x2E8 + 7, 0x5A);
  EXPECT_EQ(m.In(0x2E8 + 7), 0x5A);
}

}  // namespace
