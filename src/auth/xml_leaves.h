#pragma once

// Reads the small XML answers of STS: every leaf element's text by its path from the root, e.g.
// "AssumeRoleResponse/AssumeRoleResult/Credentials/AccessKeyId". Built on expat, so character
// references, CDATA and comments are handled as XML says; documents with a DOCTYPE are refused
// (no answer of the service has one, and entity definitions are a way to blow up memory).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quorlet {

// Path -> the text of each leaf element at that path, in document order (one entry unless the
// element repeats). Element names are taken as written, prefixes included.
using XmlLeaves = std::map<std::string, std::vector<std::string>, std::less<>>;

// The error text is a predicate about the document, e.g. "is not valid XML (mismatched
// tag at line 3, column 4)", and never quotes its content.
Result<XmlLeaves> readXmlLeaves(std::string_view document);

}  // namespace quorlet
