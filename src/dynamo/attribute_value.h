#pragma once

// The wire form of DynamoDB items: an attribute value with the members the service sent (S, N,
// B, BOOL, NULL, M, L, SS, NS and BS), exactly as it sent them. A member that the response
// carried is present even when its content is empty. Numbers keep their decimal text and binaries
// their bytes, so a key taken from a Scan page goes back to GetItem unchanged.
//
// The service sends exactly one member per value, and that one is held in place: a value is a
// tag and one payload (56 bytes), since items are queued by the thousand. A value that carries
// several members (only a broken answer has one) keeps each further member in a value of its
// own, chained behind the first; every reader sees all of them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorlet {

class AttributeValue;
struct Attribute;

// Attribute name to attribute value, in the order the response listed them. Items carry few
// attributes, so lookups by name are linear scans.
using AttributeMap = std::vector<Attribute>;

class AttributeValue {
 public:
  // The members, in the order in which they are written and shown.
  enum class Member : uint8_t { S, N, B, Bool, Null, M, L, SS, NS, BS };

  AttributeValue() = default;
  AttributeValue(const AttributeValue& other);
  AttributeValue& operator=(const AttributeValue& other);
  AttributeValue(AttributeValue&&) noexcept = default;
  AttributeValue& operator=(AttributeValue&&) noexcept = default;
  ~AttributeValue() = default;

  // A member's content, or nullptr when the value does not carry that member.
  const std::string* s() const { return find<std::string>(Member::S); }
  const std::string* n() const { return find<std::string>(Member::N); }  // decimal text as sent
  const std::string* b() const { return find<std::string>(Member::B); }  // raw (decoded) bytes
  const bool* boolean() const { return find<bool>(Member::Bool); }
  const bool* null() const { return find<bool>(Member::Null); }
  const AttributeMap* m() const { return find<AttributeMap>(Member::M); }
  const std::vector<AttributeValue>* l() const {
    return find<std::vector<AttributeValue>>(Member::L);
  }
  const std::vector<std::string>* ss() const { return find<std::vector<std::string>>(Member::SS); }
  const std::vector<std::string>* ns() const { return find<std::vector<std::string>>(Member::NS); }
  // Raw bytes of each member.
  const std::vector<std::string>* bs() const { return find<std::vector<std::string>>(Member::BS); }

  // The same, to change in place.
  std::string* s() { return mutableFind<std::string>(Member::S); }
  std::string* n() { return mutableFind<std::string>(Member::N); }
  std::string* b() { return mutableFind<std::string>(Member::B); }
  bool* boolean() { return mutableFind<bool>(Member::Bool); }
  bool* null() { return mutableFind<bool>(Member::Null); }
  AttributeMap* m() { return mutableFind<AttributeMap>(Member::M); }
  std::vector<AttributeValue>* l() { return mutableFind<std::vector<AttributeValue>>(Member::L); }
  std::vector<std::string>* ss() { return mutableFind<std::vector<std::string>>(Member::SS); }
  std::vector<std::string>* ns() { return mutableFind<std::vector<std::string>>(Member::NS); }
  std::vector<std::string>* bs() { return mutableFind<std::vector<std::string>>(Member::BS); }

  // Makes the value carry the member with empty content, replacing that member's content if it
  // carried it already (the value's other members stay), and returns the content to fill in.
  std::string& emplaceS() { return emplace<std::string>(Member::S); }
  std::string& emplaceN() { return emplace<std::string>(Member::N); }
  std::string& emplaceB() { return emplace<std::string>(Member::B); }
  bool& emplaceBool() { return emplace<bool>(Member::Bool); }
  bool& emplaceNull() { return emplace<bool>(Member::Null); }
  AttributeMap& emplaceM() { return emplace<AttributeMap>(Member::M); }
  std::vector<AttributeValue>& emplaceL() {
    return emplace<std::vector<AttributeValue>>(Member::L);
  }
  std::vector<std::string>& emplaceSS() { return emplace<std::vector<std::string>>(Member::SS); }
  std::vector<std::string>& emplaceNS() { return emplace<std::vector<std::string>>(Member::NS); }
  std::vector<std::string>& emplaceBS() { return emplace<std::vector<std::string>>(Member::BS); }

  // The same for S and N, with their text given: the string is built once, at its size.
  std::string& emplaceS(std::string_view text) { return emplace<std::string>(Member::S, text); }
  std::string& emplaceN(std::string_view text) { return emplace<std::string>(Member::N, text); }

  // No member at all (the wire reader takes such a value; the service never sends one).
  bool empty() const { return payload_.index() == 0; }
  // Exactly one member, which member() names.
  bool single() const { return !empty() && !more_; }
  Member member() const { return member_; }
  // The further members of a value that carries several, or nullptr.
  const AttributeValue* more() const { return more_.get(); }

  // Equal when both carry the same members with the same contents.
  friend bool operator==(const AttributeValue& a, const AttributeValue& b);

 private:
  // One alternative per content type: S, N and B share the text; BOOL and NULL the flag; SS, NS
  // and BS the list of texts. Empty: no member.
  using Payload = std::variant<std::monostate, std::string, bool, AttributeMap,
                               std::vector<AttributeValue>, std::vector<std::string>>;

  template <typename T>
  const T* find(Member which) const {
    for (const AttributeValue* v = this; v != nullptr; v = v->more_.get()) {
      if (v->member_ == which && !v->empty()) return std::get_if<T>(&v->payload_);
    }
    return nullptr;
  }

  template <typename T>
  T* mutableFind(Member which) {
    return const_cast<T*>(static_cast<const AttributeValue*>(this)->find<T>(which));
  }

  template <typename T, typename... Args>
  T& emplace(Member which, Args&&... args) {
    // The first member, as nearly every value has only one: no chain to walk.
    if (empty()) {
      member_ = which;
      return payload_.emplace<T>(std::forward<Args>(args)...);
    }
    AttributeValue* v = this;
    while (!v->empty() && v->member_ != which) {
      if (!v->more_) v->more_ = std::make_unique<AttributeValue>();
      v = v->more_.get();
    }
    v->member_ = which;
    return v->payload_.emplace<T>(std::forward<Args>(args)...);
  }

  Payload payload_;
  Member member_ = Member::S;  // what payload_ holds, unless it is empty
  std::unique_ptr<AttributeValue> more_;
};

// One entry of an AttributeMap, shaped like std::pair (first, second), which cannot hold a type
// that is still incomplete where the map is declared.
struct Attribute {
  std::string first;
  AttributeValue second;

  bool operator==(const Attribute&) const = default;
};

// The value stored under `name`, or nullptr.
const AttributeValue* findAttribute(const AttributeMap& map, std::string_view name);

// Whether `item` (a whole item or a key) carries every attribute of `key` with an identical wire
// value, in whatever order. Two keys are the same key when each holds the other.
bool holdsKey(const AttributeMap& item, const AttributeMap& key);

// A text rendering of an attribute map that shows every attribute's name, member type and value,
// used in debug lines and in the "_raw" key of records whose key could not be decoded.
std::string renderAttributeMap(const AttributeMap& map);

}  // namespace quorlet
