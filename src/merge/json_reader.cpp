#include "merge/json_reader.h"

#include <simdjson.h>

namespace quorlet {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

tl::unexpected<Error> jsonError(error_code e) {
  return fail(ErrorCode::InvalidInput, simdjson::error_message(e));
}

// Reads every value below `value`, so that any malformed part of it shows (the on-demand parser
// checks only what it is asked for).
error_code walk(od::value value) {
  od::json_type type;
  if (auto e = value.type().get(type)) return e;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto e = value.get_object().get(object)) return e;
      for (auto field : object) {
        std::string_view name;
        od::value member;
        if (auto e = field.unescaped_key().get(name)) return e;
        if (auto e = field.value().get(member)) return e;
        if (auto e = walk(member)) return e;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::array: {
      od::array array;
      if (auto e = value.get_array().get(array)) return e;
      for (auto element : array) {
        od::value item;
        if (auto e = element.get(item)) return e;
        if (auto e = walk(item)) return e;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      // As a double: a report writes large whole numbers in plain digits (1e20 as 1 and twenty
      // zeros), which no 64-bit integer holds.
      double ignored;
      return value.get_double().get(ignored);
    }
    case od::json_type::string: {
      std::string_view ignored;
      return value.get_string().get(ignored);
    }
    case od::json_type::boolean: {
      bool ignored;
      return value.get_bool().get(ignored);
    }
    case od::json_type::null: {
      bool null = false;
      if (auto e = value.is_null().get(null)) return e;
      return null ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

std::string_view trimEnd(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// The JSON text of `value`, consuming it.
simdjson::simdjson_result<std::string_view> rawText(od::value value) {
  od::json_type type;
  if (auto e = value.type().get(type)) return e;
  if (type == od::json_type::object) {
    od::object object;
    if (auto e = value.get_object().get(object)) return e;
    return object.raw_json();
  }
  if (type == od::json_type::array) {
    od::array array;
    if (auto e = value.get_array().get(array)) return e;
    return array.raw_json();
  }
  return trimEnd(value.raw_json_token());
}

}  // namespace

const JsonMember* findMember(const std::vector<JsonMember>& members, std::string_view name) {
  for (const auto& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

struct JsonReader::Impl {
  od::parser parser;
  std::string padded;  // the text being parsed, followed by the padding the parser reads into

  simdjson::padded_string_view load(std::string_view text) {
    padded.assign(text);
    padded.append(simdjson::SIMDJSON_PADDING, ' ');
    return simdjson::padded_string_view(padded.data(), text.size(), padded.size());
  }
};

JsonReader::JsonReader() : impl_(std::make_unique<Impl>()) {}
JsonReader::~JsonReader() = default;

Result<std::vector<JsonMember>> JsonReader::members(std::string_view text) {
  auto input = impl_->load(text);
  {
    od::document doc;
    if (auto e = impl_->parser.iterate(input).get(doc)) return jsonError(e);
    od::value root;
    if (auto e = doc.get_value().get(root)) return jsonError(e);
    od::json_type type;
    if (auto e = root.type().get(type)) return jsonError(e);
    if (type != od::json_type::object) return fail(ErrorCode::InvalidInput, "not a JSON object");
    if (auto e = walk(root)) return jsonError(e);
    // The location past the last token is out of bounds: anything else is trailing text.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      return jsonError(simdjson::TRAILING_CONTENT);
    }
  }
  // Well formed: a second pass takes each member's text.
  std::vector<JsonMember> out;
  od::document doc;
  od::object object;
  if (auto e = impl_->parser.iterate(input).get(doc)) return jsonError(e);
  if (auto e = doc.get_object().get(object)) return jsonError(e);
  for (auto field : object) {
    std::string_view name;
    od::value value;
    std::string_view raw;
    if (auto e = field.unescaped_key().get(name)) return jsonError(e);
    JsonMember member{std::string(name), {}};
    if (auto e = field.value().get(value)) return jsonError(e);
    if (auto e = rawText(value).get(raw)) return jsonError(e);
    // Views into the parser's copy become views into the caller's text.
    member.raw = text.substr(static_cast<size_t>(raw.data() - impl_->padded.data()), raw.size());
    out.push_back(std::move(member));
  }
  return out;
}

Result<std::string> JsonReader::text(std::string_view raw) {
  od::document doc;
  std::string_view value;
  if (auto e = impl_->parser.iterate(impl_->load(raw)).get(doc)) return jsonError(e);
  if (auto e = doc.get_string().get(value)) return jsonError(e);
  return std::string(value);
}

Result<int64_t> JsonReader::integer(std::string_view raw) {
  od::document doc;
  int64_t value = 0;
  if (auto e = impl_->parser.iterate(impl_->load(raw)).get(doc)) return jsonError(e);
  if (auto e = doc.get_int64().get(value)) return jsonError(e);
  return value;
}

Result<double> JsonReader::number(std::string_view raw) {
  od::document doc;
  double value = 0;
  if (auto e = impl_->parser.iterate(impl_->load(raw)).get(doc)) return jsonError(e);
  if (auto e = doc.get_double().get(value)) return jsonError(e);
  return value;
}

Result<bool> JsonReader::boolean(std::string_view raw) {
  od::document doc;
  bool value = false;
  if (auto e = impl_->parser.iterate(impl_->load(raw)).get(doc)) return jsonError(e);
  if (auto e = doc.get_bool().get(value)) return jsonError(e);
  return value;
}

}  // namespace quorlet
