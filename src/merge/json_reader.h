#pragma once

// What the merge needs from the JSON texts of a report: an object's members as the texts they
// were written as (so that they can be copied byte for byte), and the values of single texts,
// integers and booleans.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorlet {

// One member of a JSON object: its name and its value's JSON text.
struct JsonMember {
  std::string name;      // unescaped
  std::string_view raw;  // points into the text that was parsed
};

// The member named `name`, or none.
const JsonMember* findMember(const std::vector<JsonMember>& members, std::string_view name);

// Owns the parser and its buffers, which grow to the longest text parsed and are kept for the
// next one. Not safe for concurrent use: one reader per thread.
class JsonReader {
 public:
  JsonReader();
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // Checks that `text` is one JSON object, with every value inside it well formed and nothing
  // after it, and returns its members in order. Their raw texts point into `text`.
  Result<std::vector<JsonMember>> members(std::string_view text);

  // The value of a JSON text `raw` that must be a string, an integer, a boolean or any number.
  Result<std::string> text(std::string_view raw);
  Result<int64_t> integer(std::string_view raw);
  Result<bool> boolean(std::string_view raw);
  Result<double> number(std::string_view raw);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlet
