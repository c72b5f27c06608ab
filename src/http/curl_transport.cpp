#include "http/curl_transport.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace quorlet {
namespace {

// libcurl's own start-up is not thread-safe and must happen once per process, before any handle.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kExpectContinueMs = 1000;
constexpr std::chrono::seconds kTlsHandshakeLimit{10};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer;

// One handle of the pool. Only the thread that holds the handle touches it: libcurl opens and
// closes the sockets of the handle's connection inside calls on this handle.
struct PooledHandle {
  CURL* curl = nullptr;
  Transfer* current = nullptr;  // the transfer running on the handle, if any
};

// What one transfer collects; lives on the calling thread's stack for the length of the request.
struct Transfer {
  PooledHandle* handle = nullptr;
  HttpResponse response;
  bool tlsHandshakeTimedOut = false;
  bool https = false;
  std::vector<curl_socket_t> opened;  // sockets opened for this transfer and still open
  std::optional<std::chrono::steady_clock::time_point> tcpConnected;
};

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* handle = static_cast<PooledHandle*>(user);
  const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
  if (fd != CURL_SOCKET_BAD && handle->current != nullptr) handle->current->opened.push_back(fd);
  return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
  auto* handle = static_cast<PooledHandle*>(user);
  if (handle->current != nullptr) std::erase(handle->current->opened, fd);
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
    t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

// libcurl has no time limit of its own for the TLS handshake: CURLOPT_CONNECTTIMEOUT_MS bounds
// the TCP connect and the handshake together, and its connect time is known only once both are
// done. So the pool opens the sockets itself, and the progress callback, which libcurl calls many
// times a second while a transfer waits (during the handshake too), notes when one of this
// transfer's new sockets has connected and ends the transfer once the handshake has run for more
// than 10 seconds after that. A reused connection opens no socket and is never cut.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->https || t->opened.empty()) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!t->tcpConnected) {
    for (const curl_socket_t fd : t->opened) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        t->tcpConnected = now;
        break;
      }
    }
    return 0;
  }
  curl_off_t handshakeDoneUs = 0;
  curl_easy_getinfo(t->handle->curl, CURLINFO_APPCONNECT_TIME_T, &handshakeDoneUs);
  if (handshakeDoneUs > 0) return 0;
  if (now - *t->tcpConnected > kTlsHandshakeLimit) {
    t->tlsHandshakeTimedOut = true;
    return 1;
  }
  return 0;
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

}  // namespace

namespace {
// A pool without a single connection would make every caller wait for ever.
CurlSettings atLeastOneConnection(CurlSettings settings) {
  settings.maxConnections = std::max<int64_t>(settings.maxConnections, 1);
  return settings;
}
}  // namespace

CurlTransport::CurlTransport(CurlSettings settings) : settings_(atLeastOneConnection(settings)) {
  initCurlOnce();
}

CurlTransport::~CurlTransport() {
  for (void* entry : idle_) {
    auto* handle = static_cast<PooledHandle*>(entry);
    curl_easy_cleanup(handle->curl);  // closes its sockets through onCloseSocket
    delete handle;
  }
}

void* CurlTransport::acquire(std::chrono::steady_clock::time_point deadline, bool& timedOut) {
  std::unique_lock lock(mutex_);
  timedOut =
      !available_.wait_until(lock, deadline, [&] { return inFlight_ < settings_.maxConnections; });
  if (timedOut) return nullptr;
  ++inFlight_;
  if (!idle_.empty()) {
    void* handle = idle_.back();
    idle_.pop_back();
    return handle;
  }
  lock.unlock();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  return new PooledHandle{curl, nullptr};
}

void CurlTransport::release(void* handle) {
  {
    std::lock_guard lock(mutex_);
    if (handle != nullptr) idle_.push_back(handle);
    --inFlight_;
  }
  available_.notify_one();
}

HttpResult CurlTransport::send(const HttpRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::milliseconds(settings_.requestTimeoutMs);
  bool timedOut = false;
  auto* handle = static_cast<PooledHandle*>(acquire(deadline, timedOut));
  if (timedOut) {
    // Every connection stayed busy for the whole time limit: a time-out like any other.
    HttpFailure failure;
    failure.text = "Timeout was reached: no free connection within the request time limit";
    failure.transient = true;
    return tl::unexpected(std::move(failure));
  }
  if (handle == nullptr) {
    release(nullptr);
    HttpFailure failure;
    failure.text = "Out of memory: cannot create a transfer handle";
    return tl::unexpected(std::move(failure));
  }
  // What is left of the time limit after waiting for the handle (at least 1 ms, since 0 would
  // mean no limit to libcurl).
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  const long remainingMs =
      static_cast<long>(std::max<int64_t>(1, settings_.requestTimeoutMs - waited));
  CURL* curl = handle->curl;
  // Options are set afresh for every request; resetting keeps the handle's live connection.
  curl_easy_reset(curl);

  Transfer transfer;
  transfer.handle = handle;
  handle->current = &transfer;
  transfer.https = request.url.rfind("https://", 0) == 0;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // Any other method is sent with its name in place of POST, and the body as POST sends it.
    if (request.method != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Straight to the endpoint whatever http_proxy, HTTPS_PROXY, ALL_PROXY or NO_PROXY say.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, remainingMs);
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueMs);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  // One connection per handle: the pool's handle count is then its connection count.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
  if (settings_.insecureSkipVerify) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, handle);
  // A connection keeps the close callback it was opened with, so its data is the long-lived handle.
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, handle);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // The handle must not keep pointers into this frame once it goes back to the pool.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  handle->current = nullptr;
  release(handle);

  if (code != CURLE_OK) {
    HttpFailure failure;
    if (transfer.tlsHandshakeTimedOut) {
      failure.text = "Timeout was reached: TLS handshake timeout";
      failure.transient = true;
      return tl::unexpected(std::move(failure));
    }
    failure.text = curl_easy_strerror(code);
    const std::string_view detail(errorBuffer);
    if (!detail.empty() && detail != failure.text) {
      failure.text += ": ";
      failure.text += detail;
    }
    failure.transient = isTransient(code, detail);
    if (transfer.response.status > 0) {
      failure.status = transfer.response.status;
      failure.headers = std::move(transfer.response.headers);
    }
    return tl::unexpected(std::move(failure));
  }
  return std::move(transfer.response);
}

}  // namespace quorlet
