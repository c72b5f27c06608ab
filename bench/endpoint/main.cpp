// quorlet-bench-endpoint: a synthetic DynamoDB endpoint that answers from generated items, fast
// enough that a client beside it on the same machine meets its own limits first. See
// options.cpp for the command line and bench/throughput for the benchmark that drives it.

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>

#include "dynamo_api.h"
#include "http_server.h"
#include "items.h"
#include "options.h"

namespace {

class DynamoHandler : public RequestHandler {
 public:
  DynamoHandler(const ItemSet& items, ApiSettings settings, OperationCounters& counters)
      : api_(items, std::move(settings), counters) {}
  int handle(std::string_view target, std::string_view body, std::string& out) override {
    return api_.answer(target, body, out);
  }

 private:
  DynamoApi api_;
};

// A thousand and more connections need more descriptors than the usual soft limit of 1024.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool helpAsked = false;
  const auto options = parseOptions(argc, argv, helpAsked);
  if (!options) return helpAsked ? 0 : 2;

  raiseDescriptorLimit();
  // Every thread started from here on inherits the mask, so only sigwait below sees these.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const ItemSet items(options->items, options->itemBytes, options->peerTable, options->diffEvery,
                      options->missingEvery);
  ReadCapacity capacity(options->readUnitsPerSecond);
  ApiSettings api{options->unprocessedEvery, options->lsis, options->peerSegmentShift, &capacity};
  OperationCounters counters;
  HttpServer server(options->threads, std::chrono::milliseconds(options->latencyMs),
                    [&] { return std::make_unique<DynamoHandler>(items, api, counters); });
  std::string error;
  const uint16_t port = server.listen(options->port, error);
  if (port == 0) {
    std::fprintf(stderr, "quorlet-bench-endpoint: %s\n", error.c_str());
    return 1;
  }
  server.start();
  std::printf("PORT=%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  return 0;
}
