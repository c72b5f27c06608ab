#include "auth/xml_leaves.h"

#include <expat.h>
#include <fmt/format.h>

#include <memory>

namespace quorlet {
namespace {

constexpr size_t kMaxDocumentBytes = 1 << 20;

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Expat calls back into this while parsing.
struct Reader {
  XML_Parser parser = nullptr;
  XmlLeaves leaves;
  std::string path;
  std::vector<size_t> pathLengths;  // path's length before each open element was appended
  std::string text;                 // character data of the innermost open element
  bool hasChildElement = false;     // whether the innermost open element has an element inside
  bool doctype = false;
};

void onStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* reader = static_cast<Reader*>(data);
  reader->pathLengths.push_back(reader->path.size());
  if (!reader->path.empty()) reader->path += '/';
  reader->path += name;
  reader->text.clear();
  reader->hasChildElement = false;
}

void onEnd(void* data, const XML_Char* /*name*/) {
  auto* reader = static_cast<Reader*>(data);
  if (!reader->hasChildElement) reader->leaves[reader->path].push_back(reader->text);
  reader->text.clear();
  reader->path.resize(reader->pathLengths.back());
  reader->pathLengths.pop_back();
  // The element that just closed sits inside its parent.
  reader->hasChildElement = true;
}

void onText(void* data, const XML_Char* text, int length) {
  auto* reader = static_cast<Reader*>(data);
  reader->text.append(text, static_cast<size_t>(length));
}

void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* reader = static_cast<Reader*>(data);
  reader->doctype = true;
  XML_StopParser(reader->parser, XML_FALSE);
}

}  // namespace

Result<XmlLeaves> readXmlLeaves(std::string_view document) {
  if (document.size() > kMaxDocumentBytes) return fail(ErrorCode::InvalidInput, "is too large");
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return fail(ErrorCode::Other, "could not be parsed (no memory for the XML parser)");
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  const XML_Status status =
      XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
  if (reader.doctype) return fail(ErrorCode::InvalidInput, "has a DOCTYPE");
  if (status != XML_STATUS_OK) {
    return fail(ErrorCode::InvalidInput,
                fmt::format("is not valid XML ({} at line {}, column {})",
                            XML_ErrorString(XML_GetErrorCode(parser.get())),
                            XML_GetCurrentLineNumber(parser.get()),
                            XML_GetCurrentColumnNumber(parser.get())));
  }
  return std::move(reader.leaves);
}

}  // namespace quorlet
