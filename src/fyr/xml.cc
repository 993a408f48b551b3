/*
 * Turns XML replies into plain C++ values and escapes text for XML requests. parseDocument fills
 * the caller's pugi document and returns its root; that node, and those found through it, point
 * into the document, which must therefore outlive them and a Fields built on one. Fields calls can
 * be chained: each finds children by local name, joins their character data, converts it and
 * stores the result. Bad text does not stop the chain, so status() has to be asked after the last
 * read.
 */
#include "fyr/xml.h"

#include <charconv>

#include "assist/strings.h"
#include "fyr/util.h"

namespace fyr::xml {

namespace {

// Blank text counts as 0, so an empty element overwrites the destination. from_chars accepts a
// minus but no plus, which is why the plus is stripped by hand: "+5" gives 5, while "+" and "+-5"
// are refused. out is written only on success.
template <class Int>
bool parseInteger(std::string_view text, Int& out) {
  text = assist::TrimSpace(text);
  if (text.empty()) {
    out = 0;
    return true;
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return false;
  }
  Int v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end test refuses trailing text such as "12a"; a number too large for Int arrives here as
  // an error code, not as a wrapped value.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

bool parseBoolean(std::string_view text, bool& out) {
  text = assist::TrimSpace(text);
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"", "0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    // The comma expression stores the value and then returns true for "recognised", so a
    // recognised false returns true as well.
    if (text == t) return out = true, true;
  }
  for (auto f : kFalse) {
    if (text == f) return out = false, true;
  }
  return false;
}

}  // namespace

std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// pugixml parses its own copy of body, so only doc has to outlive the returned node.
assist::Result<pugi::xml_node> parseDocument(std::string_view body, std::string_view root, pugi::xml_document& doc) {
  if (!assist::isValidUtf8(body)) return assist::fail("XML syntax error: invalid UTF-8");
  // Blank text is kept: a key made only of blanks is a real key.
  pugi::xml_parse_result parsed =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    return assist::fail("XML syntax error: " + std::string(parsed.description()) + " at offset " +
                        std::to_string(parsed.offset));
  }
  pugi::xml_node element = doc.document_element();
  if (!element) return assist::fail("XML syntax error: no root element");
  if (!root.empty() && localName(element) != root) {
    return assist::fail("expected element type <" + std::string(root) + "> but have <" + std::string(localName(element)) +
                        ">");
  }
  return element;
}

std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && localName(child) == name) out.push_back(child);
  }
  return out;
}

// One value can be spread over several nodes: a<![CDATA[b]]>c is three of them and gives "abc".
std::string charData(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

void Fields::fail(std::string_view name, std::string_view what, std::string_view text) {
  if (!status_) return;
  status_ = assist::fail("XML element " + std::string(name) + ": invalid " + std::string(what) + " \"" +
                         std::string(text) + "\"");
}

Fields& Fields::text(std::string_view name, std::string& dst) {
  for (const auto& e : children(node_, name)) dst = charData(e);
  return *this;
}

Fields& Fields::integer(std::string_view name, int& dst) {
  for (const auto& e : children(node_, name)) {
    std::string t = charData(e);
    if (!parseInteger(t, dst)) fail(name, "integer", t);
  }
  return *this;
}

Fields& Fields::integer(std::string_view name, int64_t& dst) {
  for (const auto& e : children(node_, name)) {
    std::string t = charData(e);
    if (!parseInteger(t, dst)) fail(name, "integer", t);
  }
  return *this;
}

Fields& Fields::boolean(std::string_view name, bool& dst) {
  for (const auto& e : children(node_, name)) {
    std::string t = charData(e);
    if (!parseBoolean(t, dst)) fail(name, "boolean", t);
  }
  return *this;
}

Fields& Fields::time(std::string_view name, std::optional<TimePoint>& dst) {
  for (const auto& e : children(node_, name)) {
    std::string t = charData(e);
    // Skipping leaves dst as it was, so an empty element does not clear a time read from an
    // earlier one.
    if (t.empty()) continue;
    auto parsed = ParseRfc3339(t);
    if (parsed) {
      dst = parsed;
    } else {
      fail(name, "time", t);
    }
  }
  return *this;
}

// Invalid UTF-8 is refused before anything is appended, but a forbidden character is found midway,
// when out already holds the text before it. On failure the caller must discard out.
assist::Status appendEscaped(std::string& out, std::string_view text) {
  if (!assist::isValidUtf8(text)) return assist::fail("text is not valid UTF-8");
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Each continue belongs to the for loop, so tab, LF and CR never reach the control-character
    // test below. They are written as references because an XML parser would turn a raw CR into
    // LF.
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '\t': out += "&#x9;"; continue;
      case '\n': out += "&#xA;"; continue;
      case '\r': out += "&#xD;"; continue;
      default: break;
    }
    if (c < 0x20) return assist::fail("text holds a control character that XML cannot carry");
    // U+FFFE and U+FFFF are not XML characters either (EF BF BE, EF BF BF).
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      // The mask 0xFE drops the lowest bit, so one comparison matches both BE and BF as the last
      // byte.
      return assist::fail("text holds a character that XML cannot carry");
    }
    out += static_cast<char>(c);
  }
  return {};
}

}  // namespace fyr::xml

