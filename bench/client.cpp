// The client's own CPU per lookup.
//
// BM_GetItemRoundTrip and BM_BatchGetItemRoundTrip: build, sign and send a GetItem (or a
// BatchGetItem of 100 keys), then check the CRC and parse the answer, through a transport that
// answers at once from memory: everything but the network.
//
// BM_LoopbackGetItem: the same lookups over HTTP on loopback against the synthetic endpoint
// (build/quorlet-bench-endpoint, started by the benchmark), 20,000 per iteration with the given
// number in flight. "cpu_us_per_item" is this process's user + system CPU (every thread, the
// event loop's included) per lookup; the endpoint's own CPU is not counted.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "dynamo/http_dynamo_client.h"
#include "http/curl_transport.h"

extern char** environ;

namespace {

using namespace quorlet;

// An item of about 1 KB with nested map, list and set, like the throughput benchmark's.
std::string itemJson(int i) {
  std::string pk = std::to_string(i);
  pk.insert(0, 9 - pk.size(), '0');
  std::string out = R"({"pk":{"S":"item-)" + pk + R"("},"n":{"N":")" + std::to_string(i * 10) +
                    R"("},"name":{"S":"A customer name that is reasonably long"},)";
  out += R"("active":{"BOOL":true},"tags":{"SS":["red","green","blue","gift"]},)";
  out += R"("scores":{"NS":["1","2.5","-3","4E10"]},)";
  out += R"("address":{"M":{"street":{"S":"1 Long Road"},"city":{"S":"Lisbon"},)"
         R"("zip":{"N":"12345"},"geo":{"L":[{"N":"51.5072"},{"N":"-0.1276"}]}}},)";
  out += R"("history":{"L":[)";
  for (int j = 0; j < 6; ++j) {
    if (j > 0) out += ',';
    out += R"({"M":{"at":{"N":"17000000)" + std::to_string(j) +
           R"("},"what":{"S":"an event of some kind"},"ok":{"BOOL":false}}})";
  }
  out += R"(]},"pad":{"S":")" + std::string(300, 'x') + R"("}})";
  return out;
}

AttributeMap keyOf(int i) {
  std::string pk = std::to_string(i);
  pk.insert(0, 9 - pk.size(), '0');
  AttributeValue value;
  value.emplaceS() = "item-" + pk;
  return {{"pk", std::move(value)}};
}

HttpResponse answerWith(std::string body) {
  HttpResponse response;
  response.status = 200;
  response.reason = "OK";
  const auto crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()),
                         static_cast<uInt>(body.size()));
  response.headers = {{"x-amzn-RequestId", "0f2a3b4c-5d6e-7f80-91a2-b3c4d5e6f708"},
                      {"Content-Type", "application/x-amz-json-1.0"},
                      {"Content-Length", std::to_string(body.size())},
                      {"Date", "Tue, 15 Dec 2026 10:00:00 GMT"},
                      {"X-Amz-Crc32", std::to_string(crc)}};
  response.body = std::move(body);
  return response;
}

// Answers every request at once with the same response, as a fresh copy (a real transport
// makes a fresh one too).
class CannedTransport final : public HttpTransport {
 public:
  explicit CannedTransport(HttpResponse response) : response_(std::move(response)) {}
  void sendAsync(HttpRequest request, HttpDone done) override {
    benchmark::DoNotOptimize(request);
    done(response_);
  }

 private:
  const HttpResponse response_;
};

// Timers are never needed: nothing fails.
class NoTimers final : public TimerQueue {
 public:
  void runAt(Clock::TimePoint, Task task) override { task(); }
};

std::unique_ptr<HttpDynamoClient> makeClient(HttpTransport& transport, TimerQueue& timers,
                                             Clock& clock, const std::string& endpoint) {
  DynamoClientSettings settings;
  settings.credentials = {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  settings.region = "eu-west-1";
  settings.endpointUrl = endpoint;
  return std::move(*makeHttpDynamoClient(settings, transport, timers, clock));
}

void BM_GetItemRoundTrip(benchmark::State& state) {
  CannedTransport transport(answerWith(R"({"Item":)" + itemJson(42) + "}"));
  NoTimers timers;
  SystemClock clock;
  auto client = makeClient(transport, timers, clock, "https://dynamodb.eu-west-1.amazonaws.com");
  GetItemRequest request;
  request.tableName = "orders";
  request.key = keyOf(42);
  for (auto _ : state) {
    client->getItemAsync(
        request, [](Result<GetItemResponse> response) { benchmark::DoNotOptimize(response); });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetItemRoundTrip);

void BM_BatchGetItemRoundTrip(benchmark::State& state) {
  std::string body = R"({"Responses":{"orders":[)";
  BatchGetRequest request;
  request.tableName = "orders";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) body += ',';
    body += itemJson(i);
    request.keys.push_back(keyOf(i));
  }
  body += R"(]},"UnprocessedKeys":{}})";
  CannedTransport transport(answerWith(std::move(body)));
  NoTimers timers;
  SystemClock clock;
  auto client = makeClient(transport, timers, clock, "https://dynamodb.eu-west-1.amazonaws.com");
  for (auto _ : state) {
    client->batchGetItemAsync(
        request, [](Result<BatchGetResponse> response) { benchmark::DoNotOptimize(response); });
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_BatchGetItemRoundTrip);

// The synthetic endpoint as a child process, stopped when this object goes.
class Endpoint {
 public:
  Endpoint() {
    const auto binary =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quorlet-bench-endpoint";
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string path = binary.string();
    std::string items = "--items=1000000";
    char* argv[] = {path.data(), items.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.rfind("PORT=", 0) == 0) url_ = "http://127.0.0.1:" + line.substr(5);
  }
  ~Endpoint() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// One endpoint for every benchmark, started by the first.
const Endpoint& syntheticEndpoint() {
  static Endpoint endpoint;
  return endpoint;
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_LoopbackGetItem(benchmark::State& state) {
  const Endpoint& endpoint = syntheticEndpoint();
  if (endpoint.url().empty()) {
    state.SkipWithError("build/quorlet-bench-endpoint did not start");
    return;
  }
  const int inFlight = static_cast<int>(state.range(0));
  constexpr int kLookups = 20000;
  CurlSettings curl;
  curl.maxConnections = inFlight;
  curl.requestTimeoutMs = 30000;
  curl.connectTimeoutMs = 10000;
  CurlTransport transport(curl);
  SystemClock clock;
  auto client = makeClient(transport, transport, clock, endpoint.url());

  double cpu = 0;
  for (auto _ : state) {
    std::mutex mutex;  // guards sent and answered
    std::condition_variable finished;
    int sent = 0;
    int answered = 0;
    int failed = 0;
    std::function<void()> next;
    // Each answer sends the next lookup, so that `inFlight` stay in flight.
    next = [&] {
      int n;
      {
        std::lock_guard lock(mutex);
        if (sent == kLookups) return;
        n = sent++;
      }
      GetItemRequest request;
      request.tableName = "orders";
      request.key = keyOf(n % 1000000);
      client->getItemAsync(request, [&](Result<GetItemResponse> response) {
        next();
        // Last: once the count is complete, the waiting thread may end the iteration.
        std::lock_guard lock(mutex);
        if (!response || !response->item) ++failed;
        if (++answered == kLookups) finished.notify_all();
      });
    };
    const double before = processCpuSeconds();
    for (int i = 0; i < inFlight; ++i) next();
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return answered == kLookups; });
    cpu += processCpuSeconds() - before;
    if (failed > 0) state.SkipWithError("lookups failed");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["cpu_us_per_item"] =
      benchmark::Counter(cpu * 1e6 / (static_cast<double>(state.iterations()) * kLookups));
}
// The same lookups from `threads` threads that each wait for their lookup's answer (the
// synchronous getItem): what a caller pays for handing each request to the event loop and
// waiting for it.
void BM_LoopbackGetItemBlocking(benchmark::State& state) {
  const Endpoint& endpoint = syntheticEndpoint();
  if (endpoint.url().empty()) {
    state.SkipWithError("build/quorlet-bench-endpoint did not start");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  constexpr int kLookups = 20000;
  CurlSettings curl;
  curl.maxConnections = threads;
  curl.requestTimeoutMs = 30000;
  curl.connectTimeoutMs = 10000;
  CurlTransport transport(curl);
  SystemClock clock;
  auto client = makeClient(transport, transport, clock, endpoint.url());
  double cpu = 0;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const double before = processCpuSeconds();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int n = next++; n < kLookups; n = next++) {
          auto response = client->getItem("orders", keyOf(n % 1000000));
          if (!response || !response->item) ++failed;
        }
      });
    }
    for (auto& worker : workers) worker.join();
    cpu += processCpuSeconds() - before;
    if (failed > 0) state.SkipWithError("lookups failed");
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["cpu_us_per_item"] =
      benchmark::Counter(cpu * 1e6 / (static_cast<double>(state.iterations()) * kLookups));
}
BENCHMARK(BM_LoopbackGetItemBlocking)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_LoopbackGetItem)
    ->Arg(8)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
