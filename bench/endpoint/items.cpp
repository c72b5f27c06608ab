#include "items.h"

#include <array>
#include <charconv>

namespace {

// A cheap, well-mixed hash (splitmix64) so that neighbouring items do not look alike.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

constexpr std::array<std::string_view, 8> kCities = {"Lisbon", "Oslo",  "Kyoto", "Quito",
                                                     "Perth",  "Accra", "Lima",  "Tallinn"};
constexpr std::array<std::string_view, 6> kEvents = {"created", "paid",     "packed",
                                                     "shipped", "returned", "reviewed"};
constexpr std::array<std::string_view, 10> kTags = {"red",  "green",   "blue", "gift", "sale",
                                                    "bulk", "fragile", "eco",  "new",  "vip"};

// 61 letters, a prime, so that neighbouring items' padding starts at other letters.
constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";
constexpr size_t kPaddingPeriod = kAlphabet.size();
constexpr size_t kPaddingChunk = 1 << 16;
constexpr std::string_view kPadOpen = R"(,"pad":{"S":")";
constexpr std::string_view kPadClose = R"("})";

}  // namespace

ItemSet::ItemSet(uint64_t count, uint64_t itemBytes, std::string peerTable, uint64_t diffEvery,
                 uint64_t missingEvery)
    : count_(count),
      itemBytes_(itemBytes),
      peerTable_(std::move(peerTable)),
      diffEvery_(diffEvery),
      missingEvery_(missingEvery) {
  padding_.reserve(kPaddingChunk + kPaddingPeriod);
  for (size_t i = 0; i < kPaddingChunk + kPaddingPeriod; ++i) {
    padding_ += kAlphabet[i % kPaddingPeriod];
  }
}

bool ItemSet::exists(uint64_t i, bool peer) const {
  if (i >= count_) return false;
  return !(peer && missingEvery_ > 0 && (i + 1) % missingEvery_ == 0);
}

bool ItemSet::differs(uint64_t i, bool peer) const {
  return peer && diffEvery_ > 0 && (i + 1) % diffEvery_ == 0;
}

uint64_t ItemSet::countIn(bool peer) const {
  if (!peer || missingEvery_ == 0) return count_;
  return count_ - count_ / missingEvery_;
}

uint64_t ItemSet::numberN(uint64_t i, bool peer) const {
  return i * 10 + (differs(i, peer) ? 1 : 0);
}

std::optional<uint64_t> ItemSet::indexOf(std::string_view keyText) const {
  constexpr std::string_view kPrefix = "item-";
  if (!keyText.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = keyText.substr(kPrefix.size());
  if (digits.size() < 9 || digits.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Only the canonical text names an item: "item-0000000042" is not item 42.
  if (digits.size() > 9 && digits.front() == '0') return std::nullopt;
  if (value >= count_) return std::nullopt;
  return value;
}

namespace {

// Plain appends: item rendering is most of the endpoint's own work, and fmt's general
// formatting costs several times more than these for the same text.
void appendNumber(std::string& out, uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendPadded(std::string& out, uint64_t value, size_t width) {
  char digits[20];
  const size_t n =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (n < width) out.append(width - n, '0');
  out.append(digits, n);
}

void appendKeyText(std::string& out, uint64_t i) {
  out += R"({"pk":{"S":"item-)";
  appendPadded(out, i, 9);
  out += R"("})";
}

}  // namespace

void ItemSet::appendKey(std::string& out, uint64_t i) const {
  appendKeyText(out, i);
  out += '}';
}

void ItemSet::appendIndexKey(std::string& out, uint64_t i, bool peer) const {
  appendKeyText(out, i);
  out += R"(,"n":{"N":")";
  appendNumber(out, numberN(i, peer));
  out += R"("}})";
}

// About 600 bytes of varied attributes (numbers, a boolean, a nested map, a list of maps, a
// string set and a number set), then a padding string that brings the item to itemBytes.
void ItemSet::appendItem(std::string& out, uint64_t i, bool peer) const {
  const size_t start = out.size();
  const uint64_t h = mix(i);
  const auto text = [&](std::string_view s) { out.append(s); };
  const auto number = [&](uint64_t v) { appendNumber(out, v); };
  const auto flag = [&](bool b) { out += b ? "true" : "false"; };

  appendKeyText(out, i);
  text(R"(,"n":{"N":")");
  number(numberN(i, peer));
  text(R"("},"price":{"N":")");
  number(h % 1000);
  out += '.';
  appendPadded(out, (h >> 10) % 100, 2);
  text(R"("},"active":{"BOOL":)");
  flag((h >> 20) % 4 != 0);
  text(R"(},"title":{"S":"Synthetic item )");
  number(i);
  text(R"( of the benchmark table"},"address":{"M":{"street":{"S":")");
  number(1 + h % 300);
  text(R"( Long Road"},"city":{"S":")");
  text(kCities[(h >> 8) % kCities.size()]);
  text(R"("},"zip":{"N":")");
  number(10000 + (h >> 12) % 90000);
  text(R"("},"geo":{"M":{"lat":{"N":")");
  number((h >> 24) % 90);
  out += '.';
  appendPadded(out, (h >> 32) % 10000, 4);
  text(R"("},"lon":{"N":"-)");
  number((h >> 40) % 180);
  out += '.';
  appendPadded(out, (h >> 48) % 10000, 4);
  text(R"("}}}}},"events":{"L":[)");
  for (uint64_t e = 0; e < 4; ++e) {
    if (e > 0) out += ',';
    text(R"({"M":{"at":{"N":")");
    number(1'700'000'000 + i * 60 + e * 7);
    text(R"("},"what":{"S":")");
    text(kEvents[(h + e) % kEvents.size()]);
    text(R"("},"ok":{"BOOL":)");
    flag((h >> e) & 1);
    text("}}}");
  }
  // Three distinct tags: a set holds no duplicates.
  const uint64_t t = h % kTags.size();
  text(R"(]},"tags":{"SS":[")");
  text(kTags[t]);
  text(R"(",")");
  text(kTags[(t + 3) % kTags.size()]);
  text(R"(",")");
  text(kTags[(t + 7) % kTags.size()]);
  text(R"("]},"scores":{"NS":[")");
  number(h % 97);
  text(R"(",")");
  number((h >> 7) % 89);
  text(R"(.5","-)");
  number(1 + (h >> 14) % 83);  // never "-0", which would equal the first member
  text(R"("]})");

  const size_t written = out.size() - start + 1;  // with the closing brace
  const size_t frame = kPadOpen.size() + kPadClose.size();
  if (itemBytes_ > written + frame) {
    size_t remaining = itemBytes_ - written - frame;
    out.reserve(out.size() + remaining + frame + 1);
    out += kPadOpen;
    size_t offset = i % kPaddingPeriod;
    while (remaining > 0) {
      const size_t n = std::min(remaining, kPaddingChunk);
      out.append(padding_, offset, n);
      remaining -= n;
      offset = (offset + n) % kPaddingPeriod;
    }
    out += kPadClose;
  }
  out += '}';
}
