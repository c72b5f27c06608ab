// The epoll set follows what libcurl wants watched: sockets the loop owns stay in the set between
// requests, any other leaves it at once, and a closed socket's number starts afresh.
#include "http/socket_watch.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

using quorlet::SocketWatch;

class SocketWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(epoll_, 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
  }
  void TearDown() override {
    for (int fd : pair_) {
      if (fd >= 0) close(fd);
    }
    close(epoll_);
  }

  // Whether `fd` is in the set, asked of the kernel: adding it again fails only if it is.
  bool inSet(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      return false;
    }
    return errno == EEXIST;
  }

  // The descriptors that report an event now.
  std::vector<int> ready() {
    epoll_event events[8];
    const int count = epoll_wait(epoll_, events, 8, 0);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(events[i].data.fd);
    return fds;
  }

  int epoll_ = -1;
  int pair_[2] = {-1, -1};
};

TEST_F(SocketWatchTest, OwnedSocketStaysInTheSetBetweenRequests) {
  SocketWatch watch(epoll_);
  const int fd = pair_[0];
  watch.owned(fd);
  watch.want(fd, EPOLLIN);
  EXPECT_TRUE(watch.wanted(fd));
  EXPECT_TRUE(inSet(fd));
  watch.unwant(fd);
  EXPECT_FALSE(watch.wanted(fd));
  EXPECT_TRUE(inSet(fd));
  // The peer writes while nobody wants the socket: the event shows, and the loop drops it.
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  EXPECT_EQ(ready(), std::vector<int>{fd});
  watch.drop(fd);
  EXPECT_FALSE(inSet(fd));
  EXPECT_TRUE(ready().empty());
  // Wanted again: back in the set, with its events.
  watch.want(fd, EPOLLIN);
  EXPECT_EQ(ready(), std::vector<int>{fd});
  watch.want(fd, EPOLLOUT);
  EXPECT_EQ(ready(), std::vector<int>{fd});  // writable now, whatever it holds to read
}

TEST_F(SocketWatchTest, SocketNotOwnedLeavesTheSetAtOnce) {
  SocketWatch watch(epoll_);
  const int fd = pair_[0];
  watch.want(fd, EPOLLIN);
  EXPECT_TRUE(inSet(fd));
  watch.unwant(fd);
  EXPECT_FALSE(inSet(fd));
  EXPECT_FALSE(watch.wanted(fd));
}

// Closing takes a socket out of the set; a new socket under the same number must be added anew,
// even when it is wanted with the events the old one had.
TEST_F(SocketWatchTest, ClosedNumberIsAddedAnewForTheNextSocket) {
  SocketWatch watch(epoll_);
  const int fd = pair_[0];
  watch.owned(fd);
  watch.want(fd, EPOLLIN);
  watch.unwant(fd);
  watch.closed(fd);
  close(fd);
  close(pair_[1]);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
  ASSERT_EQ(pair_[0], fd) << "the kernel hands out the lowest free number";
  watch.owned(pair_[0]);
  watch.want(pair_[0], EPOLLIN);
  EXPECT_TRUE(inSet(pair_[0]));
  ASSERT_EQ(write(pair_[1], "x", 1), 1);
  EXPECT_EQ(ready(), std::vector<int>{pair_[0]});
}

}  // namespace
