#include "http/socket_watch.h"

#include <sys/epoll.h>

namespace quorlet {

SocketWatch::Entry& SocketWatch::at(int fd) {
  const auto index = static_cast<size_t>(fd);
  if (index >= entries_.size()) entries_.resize(index + 1);
  return entries_[index];
}

void SocketWatch::owned(int fd) {
  if (fd < 0) return;
  at(fd) = Entry{true, false, false, 0};
}

void SocketWatch::want(int fd, uint32_t events) {
  if (fd < 0) return;
  Entry& entry = at(fd);
  entry.wanted = true;
  if (entry.inSet && entry.events == events) return;
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (entry.inSet && epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0) {
    entry.events = events;
    return;
  }
  // Not in the set, or no longer (closed behind this object's back): add it.
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
  }
  entry.inSet = true;
  entry.events = events;
}

void SocketWatch::unwant(int fd) {
  if (fd < 0) return;
  Entry& entry = at(fd);
  entry.wanted = false;
  if (!entry.owned) drop(fd);
}

bool SocketWatch::wanted(int fd) const {
  const auto index = static_cast<size_t>(fd);
  return fd >= 0 && index < entries_.size() && entries_[index].wanted;
}

void SocketWatch::drop(int fd) {
  if (fd < 0) return;
  Entry& entry = at(fd);
  // The socket may be closed already, which took it out of the set: nothing to undo then.
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  entry.inSet = false;
  entry.wanted = false;
}

void SocketWatch::closed(int fd) {
  if (fd < 0) return;
  at(fd) = Entry{};
}

}  // namespace quorlet
