// quorlet-bench-http-floor: what the lookups of a check cost the client when nothing but libcurl
// and the kernel handle them.
//
// Sends the lookups a check of `--items` items would send (GetItem of each key, or BatchGetItem
// of `--batch` keys at a time), `--in-flight` at once over as many keep-alive connections,
// through libcurl's multi interface in its plainest loop, and prints the process's user + system
// CPU per request and per item. The answers are received and dropped: no signing (the requests
// carry a fixed Authorization header, which neither the synthetic endpoint nor DynamoDB Local
// verifies), no parsing, no comparison. bench/throughput runs it beside each set, so that a set's
// CPU per item can be read against what the transport alone costs on the same machine.
//
//   quorlet-bench-http-floor --url URL --table T --access-key K --items N
//                            [--in-flight 8] [--batch 1]
//
// Keys are pk = "item-%09d" for 0..N-1, as both benchmark back ends hold them. Exits 1 when any
// request failed or was answered with a status other than 200.
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::string url;
  std::string table;
  std::string accessKey;
  long items = 0;
  long inFlight = 8;
  long batch = 1;
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "quorlet-bench-http-floor: %s\n"
               "usage: quorlet-bench-http-floor --url URL --table T --access-key K --items N "
               "[--in-flight N] [--batch N]\n",
               problem);
  std::exit(2);
}

long positive(const char* name, const char* text, long most) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > most) {
    usage(
        (std::string(name) + " must be a whole number from 1 to " + std::to_string(most)).c_str());
  }
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) usage("every option takes a value");
    const char* value = argv[++i];
    if (flag == "--url") {
      o.url = value;
    } else if (flag == "--table") {
      o.table = value;
    } else if (flag == "--access-key") {
      o.accessKey = value;
    } else if (flag == "--items") {
      o.items = positive("--items", value, 1'000'000'000);
    } else if (flag == "--in-flight") {
      o.inFlight = positive("--in-flight", value, 4096);
    } else if (flag == "--batch") {
      o.batch = positive("--batch", value, 100);
    } else {
      usage("unknown option");
    }
  }
  if (o.url.empty() || o.table.empty() || o.accessKey.empty() || o.items == 0) {
    usage("--url, --table, --access-key and --items are required");
  }
  return o;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The table and key names come from the command line of a benchmark script; they need no JSON
// escaping, and one that would is refused rather than sent broken.
bool plain(const std::string& text) {
  for (const char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string key(long n) {
  char text[64];
  std::snprintf(text, sizeof text, "{\"pk\":{\"S\":\"item-%09ld\"}}", n);
  return text;
}

// The body of the lookup of items [first, first + count).
std::string body(const Options& o, long first, long count) {
  std::string out;
  if (o.batch == 1) {
    out = "{\"TableName\":\"" + o.table + "\",\"Key\":" + key(first) + "}";
    return out;
  }
  out = "{\"RequestItems\":{\"" + o.table + "\":{\"Keys\":[";
  for (long n = first; n < first + count; ++n) {
    if (n > first) out += ',';
    out += key(n);
  }
  out += "]}}}";
  return out;
}

size_t drop(char*, size_t size, size_t count, void*) {
  return size * count;
}

struct Slot {
  CURL* curl = nullptr;
  std::string body;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (!plain(o.table) || !plain(o.accessKey)) usage("--table and --access-key must be plain text");
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    std::fprintf(stderr, "quorlet-bench-http-floor: libcurl did not start\n");
    return 1;
  }
  const std::string target = o.batch == 1 ? "X-Amz-Target: DynamoDB_20120810.GetItem"
                                          : "X-Amz-Target: DynamoDB_20120810.BatchGetItem";
  const std::string authorization =
      "Authorization: AWS4-HMAC-SHA256 Credential=" + o.accessKey +
      "/20260101/us-east-1/dynamodb/aws4_request, SignedHeaders=content-type;host;x-amz-date;"
      "x-amz-target, Signature=" +
      std::string(64, '0');
  curl_slist* headers = nullptr;
  for (const std::string& h :
       {std::string("Content-Type: application/x-amz-json-1.0"), target,
        std::string("X-Amz-Date: 20260101T000000Z"), authorization, std::string("Expect:")}) {
    headers = curl_slist_append(headers, h.c_str());
  }

  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, o.inFlight);
  std::vector<Slot> slots(static_cast<size_t>(o.inFlight));
  for (Slot& slot : slots) {
    slot.curl = curl_easy_init();
    curl_easy_setopt(slot.curl, CURLOPT_URL, o.url.c_str());
    curl_easy_setopt(slot.curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(slot.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(slot.curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(slot.curl, CURLOPT_WRITEFUNCTION, drop);
    curl_easy_setopt(slot.curl, CURLOPT_PRIVATE, &slot);
  }

  long next = 0;  // the first item not yet sent
  long requests = 0;
  long failed = 0;
  long out = 0;  // requests in flight
  auto send = [&](Slot& slot) {
    const long count = std::min(o.batch, o.items - next);
    slot.body = body(o, next, count);
    next += count;
    curl_easy_setopt(slot.curl, CURLOPT_POSTFIELDS, slot.body.c_str());
    curl_easy_setopt(slot.curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(slot.body.size()));
    curl_multi_add_handle(multi, slot.curl);
    ++requests;
    ++out;
  };

  const double before = cpuSeconds();
  for (Slot& slot : slots) {
    if (next < o.items) send(slot);
  }
  while (out > 0) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      std::fprintf(stderr, "quorlet-bench-http-floor: the multi handle failed\n");
      return 1;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slot));
      long status = 0;
      curl_easy_getinfo(slot->curl, CURLINFO_RESPONSE_CODE, &status);
      if (message->data.result != CURLE_OK || status != 200) ++failed;
      curl_multi_remove_handle(multi, slot->curl);
      --out;
      if (next < o.items) send(*slot);
    }
    if (out > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double cpu = cpuSeconds() - before;

  for (Slot& slot : slots) curl_easy_cleanup(slot.curl);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  curl_global_cleanup();

  std::printf("requests=%ld failed=%ld cpu_us_per_request=%.1f cpu_us_per_item=%.2f\n", requests,
              failed, cpu * 1e6 / static_cast<double>(requests),
              cpu * 1e6 / static_cast<double>(o.items));
  return failed == 0 ? 0 : 1;
}
