#include "dynamo/sigv4.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <initializer_list>

namespace quorlet {

namespace {

using Digest = std::array<unsigned char, 32>;

constexpr char kHexDigits[] = "0123456789abcdef";

std::string hex(const unsigned char* data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 0xf];
  }
  return out;
}

// OpenSSL 3 looks a digest up by name, under a lock that every signing thread shares, each time
// one is used through EVP_sha256() (HMAC() looks up two things); so SHA-256 is fetched once, and
// each thread keeps a digest context to reuse.
const EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

EVP_MD_CTX* digestContext() {
  struct Owned {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Owned() { EVP_MD_CTX_free(context); }
  };
  thread_local Owned owned;
  return owned.context;
}

// SHA-256 of the concatenation of `parts`.
Digest sha256Of(std::initializer_list<std::string_view> parts) {
  EVP_MD_CTX* context = digestContext();
  EVP_DigestInit_ex(context, sha256(), nullptr);
  for (std::string_view part : parts) EVP_DigestUpdate(context, part.data(), part.size());
  Digest out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, out.data(), &length);
  return out;
}

std::string_view bytes(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

std::string sha256Hex(std::string_view data) {
  const Digest digest = sha256Of({data});
  return hex(digest.data(), digest.size());
}

// HMAC-SHA-256 (RFC 2104) over the fetched digest.
Digest hmac(const unsigned char* key, size_t keySize, std::string_view data) {
  constexpr size_t kBlock = 64;
  std::array<unsigned char, kBlock> inner{};
  std::array<unsigned char, kBlock> outer{};
  if (keySize > kBlock) {
    const Digest hashed = sha256Of({bytes(key, keySize)});
    std::copy(hashed.begin(), hashed.end(), inner.begin());
  } else {
    std::copy(key, key + keySize, inner.begin());
  }
  outer = inner;
  for (size_t i = 0; i < kBlock; ++i) {
    inner[i] ^= 0x36;
    outer[i] ^= 0x5c;
  }
  const Digest innerHash = sha256Of({bytes(inner.data(), kBlock), data});
  Digest out = sha256Of({bytes(outer.data(), kBlock), bytes(innerHash.data(), innerHash.size())});
  OPENSSL_cleanse(inner.data(), kBlock);
  OPENSSL_cleanse(outer.data(), kBlock);
  return out;
}

Digest hmac(const Digest& key, std::string_view data) {
  return hmac(key.data(), key.size(), data);
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Percent-encodes every byte outside the unreserved set except the segment separators.
std::string canonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (isUnreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 0xf];
    }
  }
  return out;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return out;
}

// Leading and trailing blanks go, and every run of blanks inside collapses into one.
std::string trimmedValue(std::string_view value) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::string out;
  out.reserve(value.size());
  bool pendingBlank = false;
  for (char c : value) {
    if (isBlank(c)) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return out;
}

std::string amzDate(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
  return buffer;
}

// The secret only ever feeds the key derivation; the copy holding it is wiped afterwards.
Digest signingKey(std::string_view secretAccessKey, std::string_view day, std::string_view region,
                  std::string_view service) {
  std::string secretKey = "AWS4";
  secretKey += secretAccessKey;
  Digest key =
      hmac(reinterpret_cast<const unsigned char*>(secretKey.data()), secretKey.size(), day);
  OPENSSL_cleanse(secretKey.data(), secretKey.size());
  key = hmac(key, region);
  key = hmac(key, service);
  return hmac(key, "aws4_request");
}

}  // namespace

SigningKeyCache::~SigningKeyCache() {
  OPENSSL_cleanse(secret_.data(), secret_.size());
  OPENSSL_cleanse(key_.data(), key_.size());
}

SigningKeyCache::Key SigningKeyCache::keyFor(std::string_view secretAccessKey, std::string_view day,
                                             std::string_view region, std::string_view service) {
  MutexLock lock(mutex_);
  if (!filled_ || secret_ != secretAccessKey || day_ != day || region_ != region ||
      service_ != service) {
    OPENSSL_cleanse(secret_.data(), secret_.size());
    secret_.assign(secretAccessKey);
    day_.assign(day);
    region_.assign(region);
    service_.assign(service);
    key_ = signingKey(secretAccessKey, day, region, service);
    filled_ = true;
  }
  return key_;
}

HttpHeaders signRequest(const Credentials& credentials, std::string_view region,
                        std::string_view service, const SigningRequest& request,
                        std::chrono::system_clock::time_point now, SigningKeyCache* keys) {
  const std::string date = amzDate(now);
  const std::string_view day = std::string_view(date).substr(0, 8);

  // Name and value of every signed header; repeated names are joined with commas.
  std::vector<std::pair<std::string, std::string>> signedHeaders;
  signedHeaders.emplace_back("host", trimmedValue(request.host));
  signedHeaders.emplace_back("x-amz-date", date);
  if (!credentials.sessionToken.empty()) {
    signedHeaders.emplace_back("x-amz-security-token", trimmedValue(credentials.sessionToken));
  }
  if (request.headers != nullptr) {
    for (const auto& [name, value] : *request.headers) {
      signedHeaders.emplace_back(lowerCase(name), trimmedValue(value));
    }
  }
  std::stable_sort(signedHeaders.begin(), signedHeaders.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string canonicalHeaders;
  std::string signedNames;
  for (size_t i = 0; i < signedHeaders.size(); ++i) {
    const auto& [name, value] = signedHeaders[i];
    if (i > 0 && signedHeaders[i - 1].first == name) {
      canonicalHeaders.back() = ',';
      canonicalHeaders += value;
      canonicalHeaders += '\n';
      continue;
    }
    if (!signedNames.empty()) signedNames += ';';
    signedNames += name;
    canonicalHeaders += name;
    canonicalHeaders += ':';
    canonicalHeaders += value;
    canonicalHeaders += '\n';
  }

  std::string canonicalRequest;
  canonicalRequest.reserve(256 + canonicalHeaders.size());
  canonicalRequest += request.method;
  canonicalRequest += '\n';
  canonicalRequest += canonicalPath(request.path);
  canonicalRequest += '\n';
  canonicalRequest += request.query;
  canonicalRequest += '\n';
  canonicalRequest += canonicalHeaders;
  canonicalRequest += '\n';
  canonicalRequest += signedNames;
  canonicalRequest += '\n';
  canonicalRequest += sha256Hex(request.payload);

  std::string scope;
  scope += day;
  scope += '/';
  scope += region;
  scope += '/';
  scope += service;
  scope += "/aws4_request";

  std::string stringToSign = "AWS4-HMAC-SHA256\n";
  stringToSign += date;
  stringToSign += '\n';
  stringToSign += scope;
  stringToSign += '\n';
  stringToSign += sha256Hex(canonicalRequest);

  Digest key = keys != nullptr ? keys->keyFor(credentials.secretAccessKey, day, region, service)
                               : signingKey(credentials.secretAccessKey, day, region, service);
  const Digest signature = hmac(key, stringToSign);
  OPENSSL_cleanse(key.data(), key.size());

  std::string authorization = "AWS4-HMAC-SHA256 Credential=";
  authorization += credentials.accessKeyId;
  authorization += '/';
  authorization += scope;
  authorization += ", SignedHeaders=";
  authorization += signedNames;
  authorization += ", Signature=";
  authorization += hex(signature.data(), signature.size());

  HttpHeaders out;
  out.emplace_back("X-Amz-Date", date);
  if (!credentials.sessionToken.empty()) {
    out.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
  }
  out.emplace_back("Authorization", std::move(authorization));
  return out;
}

}  // namespace quorlet
