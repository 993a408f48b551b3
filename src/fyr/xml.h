#pragma once
// The small XML layer of the reply and request codecs: a checked parse of a reply document,
// field readers that match element names whatever their namespace prefix, and strict text
// escaping for request bodies. Only the codec sources include this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "assist/error.h"
#include "fyr/model.h"

namespace fyr::xml {

// The element name without its namespace prefix.
std::string_view localName(const pugi::xml_node& node);

// Parses body (which must be UTF-8) into doc and returns its root element; when root is not
// empty, the root element must have that name.
assist::Result<pugi::xml_node> parseDocument(std::string_view body, std::string_view root, pugi::xml_document& doc);

// The child elements of parent named name, in document order.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name);

// Reads the fields of one element; a field whose element is absent keeps its value, a repeated
// element sets it in turn (the last one wins). The first bad text is kept as the error.
class Fields {
 public:
  explicit Fields(pugi::xml_node node) : node_(node) {}
  Fields& text(std::string_view name, std::string& dst);
  Fields& integer(std::string_view name, int& dst);
  Fields& integer(std::string_view name, int64_t& dst);
  Fields& boolean(std::string_view name, bool& dst);
  // RFC 3339; an empty element leaves the time unset.
  Fields& time(std::string_view name, std::optional<TimePoint>& dst);
  // Ok, or the first decoding error.
  assist::Status status() const { return status_; }

 private:
  void fail(std::string_view name, std::string_view what, std::string_view text);
  pugi::xml_node node_;
  assist::Status status_;
};

// The character data directly inside node (text and CDATA; nested elements skipped).
std::string charData(const pugi::xml_node& node);

// Appends text escaped for element content; fails on a character an XML document cannot carry
// (control characters other than tab and line breaks, U+FFFE, U+FFFF, invalid UTF-8).
assist::Status appendEscaped(std::string& out, std::string_view text);

}  // namespace fyr::xml
