#include "http/curl_transport.h"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "flow/thread_start.h"
#include "http/socket_watch.h"

namespace quorlet {

// What the loop's members hold. In a namespace of its own rather than an anonymous one: a class
// with external linkage (the loop) may not hold types that have none.
namespace curl_transport_internal {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// One request, from sendAsync until its `done` runs.
struct Job {
  HttpRequest request;
  HttpDone done;
  TimePoint deadline;
};

// A libcurl easy handle of the pool, with what its current request collects. Handles are reused
// request after request (their buffers keep their capacity); only the loop's thread touches them.
struct Transfer {
  CURL* curl = nullptr;
  SocketWatch* watch = nullptr;  // the loop's, for the sockets this handle opens and closes
  bool running = false;
  size_t activeIndex = 0;  // where in the loop's list of active transfers, while running
  Job job;
  // The request's header lines and the list libcurl reads them from, built in place.
  std::vector<std::string> headerLines;
  std::vector<curl_slist> headerList;
  HttpResponse response;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  // The TLS handshake watch (see watchHandshakes): nothing to watch once settled.
  bool handshakeSettled = false;
  std::vector<curl_socket_t> opened;  // sockets opened for this request and still open
  std::optional<TimePoint> tcpConnected;
};

// A task set for a moment, held by the loop until that moment.
struct Timer {
  TimePoint when;
  uint64_t order;  // keeps timers of the same moment in the order they were set
  TimerQueue::Task task;
};

}  // namespace curl_transport_internal

namespace {

using curl_transport_internal::Job;
using curl_transport_internal::SteadyClock;
using curl_transport_internal::TimePoint;
using curl_transport_internal::Timer;
using curl_transport_internal::Transfer;

// libcurl's own start-up is not thread-safe and must happen once per process, before any handle.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kExpectContinueMs = 1000;
constexpr std::chrono::seconds kTlsHandshakeLimit{10};
// How often the loop looks at handshakes in progress when nothing else wakes it.
constexpr std::chrono::milliseconds kHandshakeWatch{250};
// A Content-Length up to this size reserves the body's buffer at once; a larger one grows it as
// the bytes arrive, so that a lying header cannot make the client allocate gigabytes.
constexpr size_t kMaxReservedBody = 64 << 20;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool isContentLength(std::string_view name) {
  constexpr std::string_view kName = "content-length";
  return name.size() == kName.size() &&
         std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

int64_t clampTimeLimitMs(int64_t ms) {
  return std::clamp<int64_t>(ms, 0, kMaxTimeLimitMs);
}

HttpFailure makeFailure(std::string text, bool transient) {
  HttpFailure failure;
  failure.text = std::move(text);
  failure.transient = transient;
  return failure;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  t->watch->owned(fd);
  if (t->running) t->opened.push_back(fd);
  return fd;
}

// A connection keeps the close callback of the handle that opened it, so `user` is that
// long-lived handle, whatever request it runs now.
int onCloseSocket(void* user, curl_socket_t fd) {
  auto* t = static_cast<Transfer*>(user);
  std::erase(t->opened, fd);
  t->watch->closed(fd);
  return close(fd);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line = trim(std::string_view(data, size * count));
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim answer (100 Continue) came before; keep only the last block.
    t->response.headers.clear();
    t->response.reason.clear();
    const auto first = line.find(' ');
    if (first != std::string_view::npos) {
      const auto second = line.find(' ', first + 1);
      if (second != std::string_view::npos)
        t->response.reason = std::string(line.substr(second + 1));
    }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (isContentLength(name)) {
      size_t length = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (error == std::errc() && end == value.data() + value.size() &&
          length <= kMaxReservedBody) {
        t->response.body.reserve(length);
      }
    }
    t->response.headers.emplace_back(std::string(name), std::string(value));
  }
  return size * count;
}

bool isTransient(CURLcode code, std::string_view detail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    case CURLE_SSL_CONNECT_ERROR:
      // A handshake cut by a reset peer is as transient as any other reset connection.
      return detail.find("reset") != std::string_view::npos ||
             detail.find("SSL_ERROR_SYSCALL") != std::string_view::npos;
    default:
      return false;
  }
}

// The outcome of a transfer that libcurl ended with `code`.
HttpResult outcome(Transfer& t, CURLcode code) {
  if (code == CURLE_OK) return std::move(t.response);
  HttpFailure failure = makeFailure(curl_easy_strerror(code), false);
  const std::string_view detail(t.errorBuffer);
  if (!detail.empty() && detail != failure.text) {
    failure.text += ": ";
    failure.text += detail;
  }
  failure.transient = isTransient(code, detail);
  if (t.response.status > 0) {
    failure.status = t.response.status;
    failure.headers = std::move(t.response.headers);
  }
  return tl::unexpected(std::move(failure));
}

// For a min-heap of timers: the earliest on top.
bool later(const Timer& a, const Timer& b) {
  return a.when != b.when ? a.when > b.when : a.order > b.order;
}

// Milliseconds from `now` until `when`, rounded up so that a wake-up never comes early.
long millisUntil(TimePoint now, TimePoint when) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<long>(std::min<int64_t>(ms, kMaxTimeLimitMs));
}

}  // namespace

class CurlTransport::Loop {
 public:
  explicit Loop(CurlSettings settings);
  ~Loop();

  void submit(HttpRequest request, HttpDone done);
  void schedule(TimePoint when, TimerQueue::Task task);

  // Ends the loop's thread; requests handed over from then on fail at once. Then, once every
  // loop of the transport has stopped, cancelEverything ends what is left.
  void stop();
  void cancelEverything();

  bool onLoopThread() const;
  // The error of a thread that could not be started: the loop is then stopped from the start.
  const Status& started() const { return started_; }
  // Requests handed to this loop whose `done` has not run yet (read without a lock: a hint for
  // choosing a loop).
  int64_t load() const { return load_.load(std::memory_order_relaxed); }
  bool hasFreeConnection() const { return load() < settings_.maxConnections; }

 private:
  void run();
  // Moves what other threads handed over into the loop's own queues; false once stopping.
  bool takeIncoming();
  void runDueTimers(TimePoint now);
  void failExpiredWaiters(TimePoint now);
  void startWaiting(TimePoint now);
  void start(Job job, TimePoint now);
  void collectFinished();
  void watchHandshakes(TimePoint now);
  long waitTimeoutMs(TimePoint now) const;
  // Waits for socket events (or the wake-up) up to `timeoutMs` and hands them to libcurl.
  void waitAndServe(long timeoutMs);
  void wake();

  // libcurl's socket interface: which sockets to watch for what, and when to call it again.
  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* loop, void* assigned);
  static int onTimeout(CURLM* multi, long timeoutMs, void* loop);
  void finish(Transfer* t, HttpResult result);
  Transfer* idleTransfer();
  // Ends a request that was counted in load_.
  void complete(Job& job, HttpResult result);

  const CurlSettings settings_;
  CURLM* const multi_;
  // The loop sleeps in epoll_wait on libcurl's sockets and on wakeFd_, which other threads
  // write to when they hand work over.
  const int epoll_;
  const int wakeFd_;
  SocketWatch watch_{epoll_};  // the loop's thread alone uses it

  // Guards what other threads hand to the loop.
  Mutex mutex_;
  std::vector<Job> incoming_ QUORLET_GUARDED_BY(mutex_);
  std::vector<Timer> incomingTimers_ QUORLET_GUARDED_BY(mutex_);
  bool stopping_ QUORLET_GUARDED_BY(mutex_) = false;

  std::atomic<int64_t> load_{0};

  // Touched only by the loop's thread (and by the destructor once the thread has ended).
  std::deque<Job> waiting_;    // for a free connection, in arrival order
  std::vector<Timer> timers_;  // a min-heap by `later`
  uint64_t timerOrder_ = 0;
  std::vector<Transfer*> active_;  // in the multi handle
  std::vector<Transfer*> idle_;
  std::vector<std::unique_ptr<Transfer>> transfers_;  // every handle ever made
  std::optional<TimePoint> curlDue_;                  // when libcurl wants its time-outs looked at

  Status started_;  // set in the constructor, read-only afterwards
  std::thread thread_;
};

namespace {
// The loop that runs on this thread, if any: work handed over from the loop's own callbacks
// goes straight into its queues.
thread_local const void* tCurrentLoop = nullptr;
}  // namespace

CurlTransport::Loop::Loop(CurlSettings settings)
    : settings_(settings),
      multi_(curl_multi_init()),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  const long connections = static_cast<long>(settings_.maxConnections);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, connections);
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimeout);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = wakeFd_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &wake);
  auto thread = startThread("I/O", [this] { run(); });
  if (!thread) {
    // Requests and timers handed to it are refused at once rather than waiting for ever.
    started_ = tl::unexpected(thread.error());
    stopping_ = true;
    return;
  }
  thread_ = std::move(*thread);
}

CurlTransport::Loop::~Loop() {
  stop();
  cancelEverything();
  curl_multi_cleanup(multi_);  // closes the idle connections through onCloseSocket
  for (auto& t : transfers_) curl_easy_cleanup(t->curl);
  close(wakeFd_);
  close(epoll_);
}

void CurlTransport::Loop::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

void CurlTransport::Loop::wake() {
  const uint64_t one = 1;
  // A full counter already wakes the loop, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

int CurlTransport::Loop::onSocket(CURL*, curl_socket_t fd, int what, void* loop, void*) {
  auto* self = static_cast<Loop*>(loop);
  if (what == CURL_POLL_REMOVE) {
    self->watch_.unwant(fd);
  } else {
    self->watch_.want(
        fd, (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u));
  }
  return 0;
}

int CurlTransport::Loop::onTimeout(CURLM*, long timeoutMs, void* loop) {
  auto* self = static_cast<Loop*>(loop);
  if (timeoutMs < 0) {
    self->curlDue_.reset();
  } else {
    self->curlDue_ = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  }
  return 0;
}

bool CurlTransport::Loop::onLoopThread() const {
  return tCurrentLoop == this;
}

void CurlTransport::Loop::submit(HttpRequest request, HttpDone done) {
  // The time limit runs from here: waiting for a free connection is part of it.
  const auto limit = std::chrono::milliseconds(clampTimeLimitMs(settings_.requestTimeoutMs));
  Job job{std::move(request), std::move(done), SteadyClock::now() + limit};
  if (onLoopThread()) {
    load_.fetch_add(1, std::memory_order_relaxed);
    waiting_.push_back(std::move(job));
    return;
  }
  bool accepted = false;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    if (!stopping_) {
      // The loop takes everything handed over at once, so only the first hand-over since then
      // needs to wake it.
      wake = incoming_.empty() && incomingTimers_.empty();
      incoming_.push_back(std::move(job));
      load_.fetch_add(1, std::memory_order_relaxed);
      accepted = true;
    }
  }
  if (!accepted) {
    job.done(tl::unexpected(makeFailure("Request canceled: the HTTP transport is closing", false)));
    return;
  }
  if (wake) this->wake();
}

void CurlTransport::Loop::schedule(TimePoint when, TimerQueue::Task task) {
  if (onLoopThread()) {
    timers_.push_back(Timer{when, timerOrder_++, std::move(task)});
    std::push_heap(timers_.begin(), timers_.end(), later);
    return;
  }
  bool wake = false;
  {
    MutexLock lock(mutex_);
    if (stopping_) return;
    wake = incoming_.empty() && incomingTimers_.empty();
    incomingTimers_.push_back(Timer{when, 0, std::move(task)});
  }
  if (wake) this->wake();
}

void CurlTransport::Loop::run() {
  tCurrentLoop = this;
  while (takeIncoming()) {
    TimePoint now = SteadyClock::now();
    runDueTimers(now);
    // A request that finds a free connection starts even at the end of its time limit (with 1 ms
    // left); only one that is still waiting then has timed out.
    startWaiting(now);
    failExpiredWaiters(now);
    if (curlDue_ && *curlDue_ <= now) {
      curlDue_.reset();
      int running = 0;
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    collectFinished();
    now = SteadyClock::now();
    watchHandshakes(now);
    waitAndServe(waitTimeoutMs(now));
    collectFinished();
  }
  tCurrentLoop = nullptr;
}

void CurlTransport::Loop::waitAndServe(long timeoutMs) {
  std::array<epoll_event, 64> events;
  const int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                               static_cast<int>(timeoutMs));
  for (int i = 0; i < ready; ++i) {
    const int fd = events[i].data.fd;
    if (fd == wakeFd_) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
      continue;
    }
    if (!watch_.wanted(fd)) {
      // An idle connection of the pool, kept in the set between its requests: whatever it
      // reports (typically the server closing it) is for libcurl to find when it reuses it.
      watch_.drop(fd);
      continue;
    }
    const uint32_t what = events[i].events;
    const int flags = (what & EPOLLIN ? CURL_CSELECT_IN : 0) |
                      (what & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                      (what & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
    int running = 0;
    curl_multi_socket_action(multi_, fd, flags, &running);
  }
}

bool CurlTransport::Loop::takeIncoming() {
  std::vector<Job> jobs;
  std::vector<Timer> timers;
  {
    MutexLock lock(mutex_);
    if (stopping_) return false;
    jobs.swap(incoming_);
    timers.swap(incomingTimers_);
  }
  for (Job& job : jobs) waiting_.push_back(std::move(job));
  for (Timer& timer : timers) {
    timer.order = timerOrder_++;
    timers_.push_back(std::move(timer));
    std::push_heap(timers_.begin(), timers_.end(), later);
  }
  return true;
}

void CurlTransport::Loop::runDueTimers(TimePoint now) {
  // Only the timers due now: one that sets another for the same moment runs it next time round,
  // so the loop still serves its transfers in between.
  std::vector<TimerQueue::Task> due;
  while (!timers_.empty() && timers_.front().when <= now) {
    std::pop_heap(timers_.begin(), timers_.end(), later);
    due.push_back(std::move(timers_.back().task));
    timers_.pop_back();
  }
  for (auto& task : due) task();
}

void CurlTransport::Loop::failExpiredWaiters(TimePoint now) {
  // Every request of one transport has the same time limit, so the oldest expire first.
  while (!waiting_.empty() && waiting_.front().deadline <= now) {
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    // Every connection stayed busy for the whole time limit: a time-out like any other.
    complete(job,
             tl::unexpected(makeFailure(
                 "Timeout was reached: no free connection within the request time limit", true)));
  }
}

void CurlTransport::Loop::startWaiting(TimePoint now) {
  while (!waiting_.empty() && static_cast<int64_t>(active_.size()) < settings_.maxConnections) {
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    start(std::move(job), now);
  }
}

Transfer* CurlTransport::Loop::idleTransfer() {
  if (!idle_.empty()) {
    Transfer* t = idle_.back();
    idle_.pop_back();
    return t;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  auto owned = std::make_unique<Transfer>();
  Transfer* t = owned.get();
  t->curl = curl;
  transfers_.push_back(std::move(owned));
  // What stays the same for every request of the handle is set once.
  t->watch = &watch_;
  curl_easy_setopt(curl, CURLOPT_PRIVATE, t);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Straight to the endpoint whatever http_proxy, HTTPS_PROXY, ALL_PROXY or NO_PROXY say.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(clampTimeLimitMs(settings_.connectTimeoutMs)));
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueMs);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  if (settings_.insecureSkipVerify) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t->errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, t);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, t);
  return t;
}

void CurlTransport::Loop::start(Job job, TimePoint now) {
  Transfer* t = idleTransfer();
  if (t == nullptr) {
    complete(job,
             tl::unexpected(makeFailure("Out of memory: cannot create a transfer handle", false)));
    return;
  }
  t->job = std::move(job);
  t->running = true;
  t->response = HttpResponse{};
  t->errorBuffer[0] = '\0';
  t->opened.clear();
  t->tcpConnected.reset();
  const HttpRequest& request = t->job.request;
  t->handshakeSettled = request.url.rfind("https://", 0) != 0;

  // The header list points into strings the handle keeps, so that steady traffic allocates
  // nothing here.
  const size_t count = request.headers.size();
  if (t->headerLines.size() < count) t->headerLines.resize(count);
  t->headerList.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::string& line = t->headerLines[i];
    const auto& [name, value] = request.headers[i];
    line.assign(name);
    line += ": ";
    line += value;
    t->headerList[i].data = line.data();
    t->headerList[i].next = i + 1 < count ? &t->headerList[i + 1] : nullptr;
  }

  CURL* curl = t->curl;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (request.method == "GET") {
    // No body left over from the handle's previous request (setting it makes a POST, so first).
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // Any other method is sent with its name in place of POST, and the body as POST sends it.
    curl_easy_setopt(
        curl, CURLOPT_CUSTOMREQUEST,
        request.method == "POST" ? static_cast<const char*>(nullptr) : request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, count > 0 ? t->headerList.data() : nullptr);
  // What is left of the time limit after waiting for a connection (at least 1 ms, since 0 would
  // mean no limit to libcurl).
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->job.deadline - now);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count())));

  if (const CURLMcode added = curl_multi_add_handle(multi_, curl); added != CURLM_OK) {
    Job failed = std::move(t->job);
    t->running = false;
    idle_.push_back(t);
    complete(failed, tl::unexpected(makeFailure(curl_multi_strerror(added), false)));
    return;
  }
  t->activeIndex = active_.size();
  active_.push_back(t);
}

void CurlTransport::Loop::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* user = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
    auto* t = static_cast<Transfer*>(user);
    const CURLcode code = message->data.result;  // read before the handle leaves the multi
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response.status);
    finish(t, outcome(*t, code));
  }
}

// libcurl has no time limit of its own for the TLS handshake: CURLOPT_CONNECTTIMEOUT_MS bounds
// the TCP connect and the handshake together, and its connect time is known only once both are
// done. So the pool opens the sockets itself, and the loop notes when one of a request's new
// sockets has connected and ends the request once the handshake has run for more than 10
// seconds after that. A reused connection opens no socket and is never cut.
void CurlTransport::Loop::watchHandshakes(TimePoint now) {
  std::vector<Transfer*> cut;
  for (Transfer* t : active_) {
    if (t->handshakeSettled || t->opened.empty()) continue;
    if (!t->tcpConnected) {
      for (const curl_socket_t fd : t->opened) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
          t->tcpConnected = now;
          break;
        }
      }
      continue;
    }
    curl_off_t handshakeDoneUs = 0;
    curl_easy_getinfo(t->curl, CURLINFO_APPCONNECT_TIME_T, &handshakeDoneUs);
    if (handshakeDoneUs > 0) {
      t->handshakeSettled = true;
    } else if (now - *t->tcpConnected > kTlsHandshakeLimit) {
      cut.push_back(t);
    }
  }
  for (Transfer* t : cut) {
    finish(t, tl::unexpected(makeFailure("Timeout was reached: TLS handshake timeout", true)));
  }
}

void CurlTransport::Loop::finish(Transfer* t, HttpResult result) {
  // Removing a handle whose request is not over closes its connection.
  curl_multi_remove_handle(multi_, t->curl);
  active_[t->activeIndex] = active_.back();
  active_[t->activeIndex]->activeIndex = t->activeIndex;
  active_.pop_back();
  Job job = std::move(t->job);
  t->running = false;
  t->opened.clear();
  idle_.push_back(t);
  complete(job, std::move(result));
}

void CurlTransport::Loop::complete(Job& job, HttpResult result) {
  load_.fetch_sub(1, std::memory_order_relaxed);
  job.done(std::move(result));
}

long CurlTransport::Loop::waitTimeoutMs(TimePoint now) const {
  // Requests that can start now, or timers set by the callbacks that just ran, leave no time to
  // sleep.
  if (!waiting_.empty() && static_cast<int64_t>(active_.size()) < settings_.maxConnections) {
    return 0;
  }
  long timeout = curlDue_ ? millisUntil(now, *curlDue_) : kMaxTimeLimitMs;
  if (!timers_.empty()) timeout = std::min(timeout, millisUntil(now, timers_.front().when));
  if (!waiting_.empty()) timeout = std::min(timeout, millisUntil(now, waiting_.front().deadline));
  for (const Transfer* t : active_) {
    if (!t->handshakeSettled) {
      timeout = std::min<long>(timeout, kHandshakeWatch.count());
      break;
    }
  }
  return timeout;
}

void CurlTransport::Loop::cancelEverything() {
  std::vector<Job> cancelled;
  for (Transfer* t : active_) {
    curl_multi_remove_handle(multi_, t->curl);
    t->running = false;
    cancelled.push_back(std::move(t->job));
  }
  active_.clear();
  for (Job& job : waiting_) cancelled.push_back(std::move(job));
  waiting_.clear();
  {
    MutexLock lock(mutex_);
    for (Job& job : incoming_) cancelled.push_back(std::move(job));
    incoming_.clear();
    incomingTimers_.clear();
  }
  timers_.clear();
  for (Job& job : cancelled) {
    complete(job,
             tl::unexpected(makeFailure("Request canceled: the HTTP transport is closing", false)));
  }
}

CurlTransport::CurlTransport(CurlSettings settings) {
  initCurlOnce();
  // A pool without a single connection would make every request wait for ever, and so would a
  // loop without one.
  settings.maxConnections = std::max<int64_t>(settings.maxConnections, 1);
  const int64_t loops = std::clamp<int64_t>(settings.ioThreads, 1, settings.maxConnections);
  for (int64_t i = 0; i < loops; ++i) {
    CurlSettings share = settings;
    share.maxConnections = settings.maxConnections / loops + (i < settings.maxConnections % loops);
    loops_.push_back(std::make_unique<Loop>(share));
  }
}

Status CurlTransport::started() const {
  for (const auto& loop : loops_) {
    if (!loop->started()) return loop->started();
  }
  return {};
}

CurlTransport::Loop& CurlTransport::pick() {
  if (loops_.size() == 1) return *loops_.front();
  Loop* least = nullptr;
  for (const auto& loop : loops_) {
    if (loop->onLoopThread() && loop->hasFreeConnection()) return *loop;
    if (least == nullptr || loop->load() < least->load()) least = loop.get();
  }
  return *least;
}

CurlTransport::~CurlTransport() {
  // Every loop stops before any ends its requests: a `done` that sends again then fails at once,
  // on a transport whose loops all still exist, instead of reaching one already destroyed.
  for (auto& loop : loops_) loop->stop();
  for (auto& loop : loops_) loop->cancelEverything();
}

void CurlTransport::sendAsync(HttpRequest request, HttpDone done) {
  pick().submit(std::move(request), std::move(done));
}

void CurlTransport::runAt(Clock::TimePoint when, Task task) {
  loops_.front()->schedule(when, std::move(task));
}

}  // namespace quorlet
