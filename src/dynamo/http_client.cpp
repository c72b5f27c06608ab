#include "dynamo/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace {

// libcurl's own start-up is not thread-safe and must happen once per process, before any handle.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kExpectContinueMs = 1000;
constexpr curl_off_t kTlsHandshakeLimitUs = 10'000'000;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What one transfer collects; lives on the calling thread's stack for the length of the request.
struct Transfer {
  CURL* curl = nullptr;
  HttpResponse response;
  bool tlsHandshakeTimedOut = false;
  bool https = false;
  std::chrono::steady_clock::time_point started;
};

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
// the TCP connect and the handshake together. The progress callback, which libcurl calls about
// once a second while a transfer waits (during the handshake too), ends a handshake that has run
// for more than 10 seconds after the TCP connection was made. A reused connection reports no
// connect time, so it is never cut.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->https) return 0;
  curl_off_t connectedUs = 0;
  curl_off_t handshakeDoneUs = 0;
  curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connectedUs);
  curl_easy_getinfo(t->curl, CURLINFO_APPCONNECT_TIME_T, &handshakeDoneUs);
  if (connectedUs <= 0 || handshakeDoneUs > 0) return 0;
  const auto elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - t->started)
                             .count();
  if (elapsedUs - connectedUs > kTlsHandshakeLimitUs) {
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

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

HttpClient::HttpClient(HttpSettings settings) : settings_(settings) {
  initCurlOnce();
  if (settings_.maxConnections < 1) const_cast<HttpSettings&>(settings_).maxConnections = 1;
}

HttpClient::~HttpClient() {
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* HttpClient::acquire() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [&] { return inFlight_ < settings_.maxConnections; });
  ++inFlight_;
  if (!idle_.empty()) {
    void* handle = idle_.back();
    idle_.pop_back();
    return handle;
  }
  lock.unlock();
  return curl_easy_init();
}

void HttpClient::release(void* handle) {
  {
    std::lock_guard lock(mutex_);
    if (handle != nullptr) idle_.push_back(handle);
    --inFlight_;
  }
  available_.notify_one();
}

HttpResult HttpClient::post(const HttpRequest& request) {
  CURL* curl = static_cast<CURL*>(acquire());
  if (curl == nullptr) {
    release(nullptr);
    return tl::unexpected(HttpFailure{"Out of memory: cannot create a transfer handle", false});
  }
  // Options are set afresh for every request; resetting keeps the handle's live connection.
  curl_easy_reset(curl);

  Transfer transfer;
  transfer.curl = curl;
  transfer.https = request.url.rfind("https://", 0) == 0;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Straight to the endpoint whatever http_proxy, HTTPS_PROXY, ALL_PROXY or NO_PROXY say.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeoutMs));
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

  transfer.started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  // The handle must not keep pointers into this frame once it goes back to the pool.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  release(curl);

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
    return tl::unexpected(std::move(failure));
  }
  return std::move(transfer.response);
}
