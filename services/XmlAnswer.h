#pragma once
// Reading the XML answer files of the service clients safely.

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace norvane {

// Deepest element nesting TinyXML reaches on this text: every element, an
// empty one too, is one level below its parent; comments, CDATA,
// declarations, other "<!" and "<?" constructs and quoted attribute values
// are skipped exactly where the parser skips them, and the scan stops where
// the parser would stop with an error. The text is read up to its first NUL,
// as the parser reads it.
int XmlNestingDepth(const std::string& text);

// Limits of an answer the parser is given. TinyXML recurses once per level
// and looks up every attribute among the earlier ones of its element, so
// deep nesting overflows the stack and long attribute lists take quadratic
// time; every node costs an allocation or two. The service answers are a
// few hundred bytes with a few dozen elements.
inline constexpr int kMaxXmlAnswerDepth = 64;
inline constexpr int kMaxXmlAttributes = 32;
inline constexpr int kMaxXmlNodes = 1000;  // elements, attributes, comments, declarations, ...
inline constexpr size_t kMaxXmlAnswerBytes = 64u * 1024;

// Parses an answer text into doc after checking the limits above. Valid
// UTF-8 is read as UTF-8, anything else byte by byte (so that a stray lead
// byte cannot swallow the markup after it). 0 on success with a root
// element that is not an HTML page, -1 otherwise.
int ParseXmlAnswer(const std::string& text, TiXmlDocument& doc);

// Loads an answer file into doc: not empty, at most kMaxXmlAnswerBytes, then
// ParseXmlAnswer. 0 on success, -1 otherwise.
int LoadXmlAnswerFile(const std::string& path, TiXmlDocument& doc);

// C atoi over an element text: leading blanks and a sign, digits up to the
// first other character, 0 when none (null included); saturates at the int
// range instead of overflowing.
int AtoiText(const char* text);

// True when AtoiText finds a number in text (at least one digit after the
// optional blanks and sign): an empty or non-numeric result is no answer.
bool HasNumber(const char* text);

}  // namespace norvane
