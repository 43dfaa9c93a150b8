// The idle wait's set of descriptors: each wait reports what poll would report of the list it
// is given, however the list changed since the last wait.
#include "pc/waitset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

namespace {

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    Read = pc::UniqueFd(fds[0]);
    Write = pc::UniqueFd(fds[1]);
  }
  void Put() const { EXPECT_EQ(::write(Write.Get(), "x", 1), 1); }
  void Take() const {
    char byte;
    EXPECT_EQ(::read(Read.Get(), &byte, 1), 1);
  }
  pc::UniqueFd Read, Write;
};

// The revents of each entry after one wait that does not block.
std::vector<short> Wait(pc::WaitSet& set, std::vector<pollfd> fds) {
  set.Wait(fds, 0, nullptr);
  std::vector<short> seen;
  for (const pollfd& fd : fds) seen.push_back(fd.revents);
  return seen;
}

TEST(WaitSet, ReportsTheListItIsGivenEvenWhenTheListChanged) {
  pc::WaitSet set;
  Pipe a, b, c;
  b.Put();
  const short in = POLLIN;
  // Each wait in turn, on the same set: the set follows the list.
  EXPECT_EQ(Wait(set, {{a.Read.Get(), in, 0}, {b.Read.Get(), in, 0}}),
            (std::vector<short>{0, POLLIN}));
  // The same descriptors, in the other order.
  EXPECT_EQ(Wait(set, {{b.Read.Get(), in, 0}, {a.Read.Get(), in, 0}}),
            (std::vector<short>{POLLIN, 0}));
  // One left out for this wait (fd -1), one more after it, then the first asked for nothing.
  c.Put();
  EXPECT_EQ(Wait(set, {{-1, in, 0}, {a.Read.Get(), in, 0}, {c.Read.Get(), in, 0}}),
            (std::vector<short>{0, 0, POLLIN}));
  EXPECT_EQ(Wait(set, {{b.Read.Get(), 0, 0}, {c.Read.Get(), in, 0}}),
            (std::vector<short>{0, POLLIN}));
  // The same descriptor in the same place, now asked for input.
  EXPECT_EQ(Wait(set, {{b.Read.Get(), in, 0}, {c.Read.Get(), in, 0}}),
            (std::vector<short>{POLLIN, POLLIN}));
  // Back to the first list: b is watched for input again.
  c.Take();
  EXPECT_EQ(Wait(set, {{a.Read.Get(), in, 0}, {b.Read.Get(), in, 0}}),
            (std::vector<short>{0, POLLIN}));
  // A hang-up is reported whatever was asked, as poll reports it.
  b.Take();
  a.Write.Reset();
  EXPECT_EQ(Wait(set, {{a.Read.Get(), in, 0}, {b.Read.Get(), in, 0}}),
            (std::vector<short>{POLLHUP, 0}));
}

TEST(WaitSet, WaitsForTheFirstEventOrTheTimeAndTellsAClosedDescriptor) {
  pc::WaitSet set;
  Pipe a;
  std::array<pollfd, 1> fds{{{a.Read.Get(), POLLIN, 0}}};
  EXPECT_EQ(set.Wait(fds, 20, nullptr), 0);
  EXPECT_EQ(fds[0].revents, 0);
  a.Put();
  EXPECT_EQ(set.Wait(fds, 60000, nullptr), 1);
  EXPECT_EQ(fds[0].revents, POLLIN);
  // A descriptor that is not open: reported as poll reports it, not waited on forever.
  const int closed = ::dup(a.Read.Get());
  ::close(closed);
  std::array<pollfd, 2> withClosed{{{closed, POLLIN, 0}, {a.Read.Get(), POLLIN, 0}}};
  EXPECT_EQ(set.Wait(withClosed, 60000, nullptr), 2);
  EXPECT_EQ(withClosed[0].revents, POLLNVAL);
  EXPECT_EQ(withClosed[1].revents, POLLIN);
}

TEST(WaitSet, ADescriptorClosedAndItsNumberTakenAgainIsWatchedAfterForget) {
  pc::WaitSet set;
  auto first = std::make_unique<Pipe>();
  const int number = first->Read.Get();
  EXPECT_EQ(Wait(set, {{number, POLLIN, 0}}), (std::vector<short>{0}));
  first.reset();
  Pipe second;  // the lowest numbers free: the first's
  ASSERT_EQ(second.Read.Get(), number);
  set.Forget();
  second.Put();
  std::array<pollfd, 1> fds{{{number, POLLIN, 0}}};
  EXPECT_EQ(set.Wait(fds, 2000, nullptr), 1);
  EXPECT_EQ(fds[0].revents, POLLIN);
}

}  // namespace
