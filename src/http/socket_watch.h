#pragma once

// The epoll set of an event loop, kept in step with what libcurl asks to watch, with as few
// epoll_ctl calls as that allows.
//
// libcurl stops watching a connection's socket when its request ends and watches it again when
// the next request on that connection starts: on a busy pool that is two epoll_ctl calls per
// request, about a third of a request's system calls. Here a socket that libcurl no longer wants
// stays in the set as it was; asking for it again with the same events costs nothing. If such a
// socket reports an event meanwhile (the server closed an idle connection), the loop drops it from
// the set then (`wanted` is false for it), as it would have been all along.
//
// Only sockets named by `owned` are kept that way: the loop opens and closes those itself (and
// calls `closed` before closing one), so it knows when a number stops meaning that socket. Any
// other socket is taken out of the set as soon as libcurl no longer wants it.
//
// Not thread-safe: the loop's thread alone uses it.

#include <cstdint>
#include <vector>

namespace quorlet {

class SocketWatch {
 public:
  // `epoll` is the set to keep; it must outlive this object.
  explicit SocketWatch(int epoll) : epoll_(epoll) {}

  // `fd` is a socket the loop opened and will report with `closed` before it closes it.
  void owned(int fd);
  // libcurl wants `fd` watched for `events` (EPOLLIN, EPOLLOUT or both).
  void want(int fd, uint32_t events);
  // libcurl no longer wants `fd` watched.
  void unwant(int fd);
  // Whether libcurl wants `fd` watched now. An event on a socket it does not want is not for it:
  // call drop.
  bool wanted(int fd) const;
  // Takes `fd` out of the set now.
  void drop(int fd);
  // `fd` is about to be closed (closing takes it out of the set); forget it.
  void closed(int fd);

 private:
  struct Entry {
    bool owned = false;
    bool inSet = false;
    bool wanted = false;
    uint32_t events = 0;  // as registered, while inSet
  };
  Entry& at(int fd);

  const int epoll_;
  std::vector<Entry> entries_;  // by descriptor
};

}  // namespace quorlet
