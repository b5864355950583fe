#include "base/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace quibrel {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesExactlyOnceWhateverPathTheOwnerTakes) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  // Given away, it stays open; closed early, the owner reports it and does nothing more.
  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  { UniqueFd kept(raw); EXPECT_EQ(kept.Release(), raw); }
  EXPECT_TRUE(IsOpen(raw));
  UniqueFd closing(raw);
  EXPECT_TRUE(closing.Close());
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_FALSE(closing.Close());

  // Taking a new descriptor closes the one held.
  const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd holder(a);
  holder.Reset(b);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_TRUE(IsOpen(b));
}

}  // namespace
}  // namespace quibrel
