#pragma once
// Reading the XML answer files of the service clients safely.

#include <string>

class TiXmlDocument;

namespace norvane {

// Deepest element nesting of an XML text (comments, CDATA, declarations and
// quoted attribute values skipped).
int XmlNestingDepth(const std::string& text);

// Loads an answer file into doc after checking that it is not empty, not
// larger than the HTTP client keeps, and not nested deeper than
// kMaxXmlAnswerDepth (the parser recurses per level). 0 on success with a
// root element, -1 otherwise.
inline constexpr int kMaxXmlAnswerDepth = 64;
int LoadXmlAnswerFile(const std::string& path, TiXmlDocument& doc);

// C atoi over an element text: leading blanks and a sign, digits up to the
// first other character, 0 when none (null included); saturates at the int
// range instead of overflowing.
int AtoiText(const char* text);

}  // namespace norvane
