// The port space: each port answers from the device that claims it, whatever was read before,
// and a port nobody claims reads FFh.
#include "pc/iobus.h"

#include <gtest/gtest.h>

namespace {

// A device that answers every read with its own mark and keeps the last write.
class Marked final : public pc::IoDevice {
 public:
  explicit Marked(uint8_t mark) : mark_(mark) {}
  uint8_t In(uint16_t) override { return mark_; }
  void Out(uint16_t port, uint8_t value) override { written = {port, value}; }
  std::pair<uint16_t, uint8_t> written{0, 0};

 private:
  uint8_t mark_;
};

TEST(IoBus, EachPortAnswersFromItsOwnDeviceWhateverCameBefore) {
  pc::IoBus bus;
  Marked a(0xA1), b(0xB2);
  bus.Map(0x3F8, 8, &a);
  bus.Map(0x2F8, 8, &b);
  // By turns, at the edges of each range and right past them.
  const std::pair<uint16_t, uint8_t> reads[] = {
      {0x3F8, 0xA1}, {0x3FF, 0xA1}, {0x400, 0xFF}, {0x2F8, 0xB2}, {0x3FE, 0xA1},
      {0x2FF, 0xB2}, {0x300, 0xFF}, {0x3F7, 0xFF}, {0x3F9, 0xA1}, {0x2F7, 0xFF}};
  for (const auto& [port, answer] : reads) EXPECT_EQ(bus.In(port), answer) << std::hex << port;
  bus.Out(0x3FD, 1);
  bus.Out(0x2F9, 2);
  bus.Out(0x400, 3);  // nobody's
  EXPECT_EQ(a.written, (std::pair<uint16_t, uint8_t>{0x3FD, 1}));
  EXPECT_EQ(b.written, (std::pair<uint16_t, uint8_t>{0x2F9, 2}));
}

TEST(IoBus, APortClaimedTwiceAnswersFromTheFirstEvenRightAfterTheSecond) {
  pc::IoBus bus;
  Marked first(0x11), second(0x22);
  bus.Map(0x10, 16, &first);
  bus.Map(0x18, 16, &second);
  EXPECT_EQ(bus.In(0x20), 0x22);  // the second's alone
  EXPECT_EQ(bus.In(0x18), 0x11);  // both claim it
  EXPECT_EQ(bus.In(0x27), 0x22);
  bus.Out(0x1F, 5);
  EXPECT_EQ(first.written, (std::pair<uint16_t, uint8_t>{0x1F, 5}));
}

}  // namespace
