/*
 * Builds real clients and runs the child processes that the integration tests talk to. A test
 * seeds the fixture tables, starts a FaultServer, posts rules to it, points a client from
 * makeClient at its url() and reads back through log() what arrived. Rules, log and reset travel
 * over libcurl requests of their own, so the client under test takes no part in them. Callers must
 * check ok() and a null client before going on.
 */
#pragma once

// Shared pieces of the client's integration tests: the emulator's address, the fixture tables
// (seeded with the AWS SDK for JavaScript, never with our own client) and the fault-injecting
// endpoint (tests/fault/server.mjs) run as a child process.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "dynamo/dynamo_client.h"
#include "dynamo/http_dynamo_client.h"
#include "http/curl_transport.h"

// POSIX leaves this declaration to the program; posix_spawnp below passes it on so that node
// starts with the test's own environment.
extern char** environ;

namespace harness {

using namespace quorlet;

inline AttributeValue text(std::string value) {
  AttributeValue v;
  v.emplaceS() = std::move(value);
  return v;
}

inline const char* kAccessKeyId = "quorletclient";
inline const char* kSecretAccessKey = "quorletclientsecret";

// The emulator's address from DDB_ENDPOINT; empty (and the test failed) when unset.
inline std::string ddbEndpoint() {
  const char* value = std::getenv("DDB_ENDPOINT");
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << "DDB_ENDPOINT is not set: start DynamoDB Local with "
                     "'eval \"$(scripts/dynamodb-local start)\"' and export DDB_ENDPOINT";
    return {};
  }
  return value;
}

// Reads standard output to its end before pclose, so the command cannot stall on a full pipe;
// pclose then waits for it to exit. `status` receives the wait status, not a bare exit code, or -1
// when the pipe could not be opened.
inline std::string runCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// Creates the fixture tables once per emulator; later calls return quickly. `report` receives the
// script's JSON line (what the AWS SDK for JavaScript reads back from the emulator).
inline ::testing::AssertionResult seedFixtures(const std::string& endpoint,
                                               std::string* report = nullptr) {
  int status = 0;
  const std::string out = runCommand("NODE_NO_WARNINGS=1 node '" QUORLET_SOURCE_DIR
                                     "/tests/tools/seed-client-fixtures.mjs' --endpoint '" +
                                         endpoint + "'",
                                     &status);
  if (status != 0) return ::testing::AssertionFailure() << "seeding failed: " << out;
  if (report != nullptr) *report = out;
  return ::testing::AssertionSuccess();
}

struct ClientSettings {
  int64_t maxConnections = 4;
  int ioThreads = 1;
  int64_t requestTimeoutMs = 5000;
  int64_t connectTimeoutMs = 1000;
  std::string sessionToken;
  std::string region;  // empty: the client's default
  bool insecureSkipVerify = false;
  // Retries come after the first attempt, so 3 allows four requests in all.
  int maxRetries = 3;
  bool adaptiveRate = false;
};

// A client over a connection pool of its own; the pool lives as long as the client.
inline std::shared_ptr<DynamoClient> makeClient(const std::string& endpoint,
                                                const ClientSettings& settings = {},
                                                const std::string& accessKeyId = kAccessKeyId) {
  static SystemClock clock;
  // Keeps the transport together with the client that sends through it. Members are destroyed in
  // reverse order, so the client goes first; swapping them would reverse that.
  struct Connection {
    explicit Connection(const CurlSettings& curl) : transport(curl) {}
    CurlTransport transport;
    std::unique_ptr<HttpDynamoClient> client;
  };
  CurlSettings curl;
  curl.insecureSkipVerify = settings.insecureSkipVerify;
  curl.maxConnections = settings.maxConnections;
  curl.ioThreads = settings.ioThreads;
  curl.requestTimeoutMs = settings.requestTimeoutMs;
  curl.connectTimeoutMs = settings.connectTimeoutMs;
  auto connection = std::make_shared<Connection>(curl);
  DynamoClientSettings client;
  client.credentials = {accessKeyId, kSecretAccessKey, settings.sessionToken};
  client.region = settings.region;
  client.endpointUrl = endpoint;
  client.maxRetries = settings.maxRetries;
  client.adaptiveRate = settings.adaptiveRate;
  // The waits between attempts are timers of the transport's own event loop.
  auto made = makeHttpDynamoClient(client, connection->transport, connection->transport, clock);
  EXPECT_TRUE(made) << (made ? "" : made.error().message);
  if (!made) return nullptr;
  connection->client = std::move(*made);
  // An aliasing pointer: callers see a DynamoClient, but the count belongs to the whole
  // Connection, so the transport stays until the last copy is gone.
  return std::shared_ptr<DynamoClient>(connection, connection->client.get());
}

// A plain HTTP exchange with the fault server's control API.
inline std::string controlRequest(const std::string& url, const std::string& method,
                                  const std::string& body = "") {
  CURL* curl = curl_easy_init();
  std::string out;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // With --tls the server shows a self-signed certificate, which these control requests have to
  // accept.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the text, so `body` must stay alive until
    // curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  }
  // The unary plus turns the lambda into the plain function pointer that a variadic call needs.
  // Returning fewer bytes than were handed over would make libcurl abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // An HTTP error status still gives CURLE_OK, and its body is returned; only a failed transfer is
  // reported here.
  EXPECT_EQ(code, CURLE_OK) << url;
  return out;
}

struct LoggedRequest {
  double t = 0;  // ms
  std::string op;
  std::string body;
  std::string action;
  int64_t inFlight = 0;
  std::map<std::string, std::string> headers;
};

// The fault-injecting endpoint as a child process, stopped when this object goes.
class FaultServer {
 public:
  // `flags`: "--tls" or "--stall" (see tests/fault/server.mjs).
  explicit FaultServer(const std::string& upstream, std::vector<std::string> flags = {})
      : tls_(std::find(flags.begin(), flags.end(), "--tls") != flags.end()) {
    int fds[2];
    // On failure port_ stays 0 and pid_ stays -1, so ok() is false and the destructor has nothing
    // to stop.
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string script = QUORLET_SOURCE_DIR "/tests/fault/server.mjs";
    std::vector<std::string> args = {"node", script};
    if (!upstream.empty()) {
      args.push_back("--upstream");
      args.push_back(upstream);
    }
    for (auto& flag : flags) args.push_back(flag);
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must be complete before this loop and
    // outlive the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before the read loop: while it is open, a child that
    // exits without printing a line would never bring the end of file, and the loop would wait for
    // ever.
    close(fds[1]);
    // The first line is "PORT <n>".
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    // "PORT 4123" gives 4123; a first line without the prefix leaves 0, which ok() reports as a
    // failed start.
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  }
  ~FaultServer() {
    // kill with -1 would signal every process the user may signal, so this check matters. waitpid
    // then blocks until the child has ended, and reaps it.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  bool ok() const { return port_ > 0; }
  std::string url() const {
    // Only --tls changes the scheme; with --stall the address is still http, and the TLS test
    // swaps the scheme itself.
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }

  void reset() { controlRequest(url() + "/__fault/reset", "POST"); }
  void addRules(const std::string& json) { controlRequest(url() + "/__fault/rules", "POST", json); }

  std::vector<LoggedRequest> log() {
    const std::string text = controlRequest(url() + "/__fault/log", "GET");
    std::vector<LoggedRequest> out;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc) != simdjson::SUCCESS) {
      ADD_FAILURE() << "bad log: " << text;
      return out;
    }
    for (simdjson::dom::object entry : doc.get_array()) {
      LoggedRequest r;
      // These conversions throw when a field is missing or has another type, whereas a header
      // value that is not a string is left out. The string views point into the parser's memory,
      // so the texts are copied.
      r.t = double(entry["t"]);
      r.op = std::string(std::string_view(entry["op"]));
      r.body = std::string(std::string_view(entry["body"]));
      r.action = std::string(std::string_view(entry["action"]));
      r.inFlight = int64_t(entry["inFlight"]);
      for (auto [key, value] : simdjson::dom::object(entry["headers"])) {
        std::string_view v;
        if (value.get_string().get(v) == simdjson::SUCCESS) r.headers[std::string(key)] = v;
      }
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
inline int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace harness
