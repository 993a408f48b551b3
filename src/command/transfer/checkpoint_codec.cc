#include "command/transfer/checkpoint_codec.h"

#include <charconv>
#include <cstring>
#include <sstream>

#include <pugixml.hpp>

namespace command {

namespace {

// --- encoding ---

// Writes the elements of one record and keeps the first text the file cannot carry: a NUL byte
// ends a text in the document, so the rest would be lost and the record never match again.
class Encoder {
 public:
  void text(pugi::xml_node parent, const char* name, const std::string& value) {
    if (value.find('\0') != std::string::npos && refused_.empty()) refused_ = name;
    pugi::xml_node node = parent.append_child(name);
    if (!value.empty()) node.append_child(pugi::node_pcdata).set_value(value.c_str());
  }
  void number(pugi::xml_node parent, const char* name, int64_t value) { text(parent, name, std::to_string(value)); }
  void boolean(pugi::xml_node parent, const char* name, bool value) { text(parent, name, value ? "true" : "false"); }
  void partEtag(pugi::xml_node parent, const PartEtag& part) {
    number(parent, "PartNumber", part.PartNumber);
    text(parent, "ETag", part.ETag);
  }
  void objectInfo(pugi::xml_node parent, const ObjectInfo& info) {
    pugi::xml_node node = parent.append_child("ObjectInfo");
    number(node, "LastModified", info.LastModified);
    number(node, "Size", info.Size);
    text(node, "ETag", info.ETag);
  }
  // The document's text (see save), or the refusal of its first text that holds a NUL.
  assist::Result<std::string> finish(const pugi::xml_document& doc) const;

 private:
  std::string refused_;
};

// The document as one line. The library writes a carriage return or line feed of a text as it
// stands; an XML reader turns a bare carriage return into a line feed, so both are written as
// character references, which every reader takes back as they were. In the raw format every
// such byte of the output belongs to a text.
std::string save(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags,
           pugi::encoding_utf8);
  std::string raw = out.str();
  std::string text;
  text.reserve(raw.size());
  for (char c : raw) {
    if (c == '\r') {
      text += "&#13;";
    } else if (c == '\n') {
      text += "&#10;";
    } else {
      text += c;
    }
  }
  return text;
}

assist::Result<std::string> Encoder::finish(const pugi::xml_document& doc) const {
  if (!refused_.empty()) {
    return assist::fail("checkpoint element [" + refused_ + "] would hold a NUL byte, which the file cannot carry");
  }
  return save(doc);
}

// --- decoding ---

// Reads fields of one record and keeps the first failure; fields that fail keep their value.
class Decoder {
 public:
  // Text of the child element name, when there is one.
  void text(pugi::xml_node parent, const char* name, std::string& field) {
    if (pugi::xml_node n = parent.child(name)) field = n.child_value();
  }
  template <class Int>
  void number(pugi::xml_node parent, const char* name, Int& field) {
    pugi::xml_node n = parent.child(name);
    if (!n) return;
    std::string_view v = trim(n.child_value());
    Int value{};
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) {
      note("element [" + std::string(name) + "] holds no whole number: [" + std::string(v) + "]");
      return;
    }
    field = value;
  }
  void boolean(pugi::xml_node parent, const char* name, bool& field) {
    pugi::xml_node n = parent.child(name);
    if (!n) return;
    std::string_view v = trim(n.child_value());
    if (v == "true" || v == "1") {
      field = true;
    } else if (v == "false" || v == "0") {
      field = false;
    } else {
      note("element [" + std::string(name) + "] holds no truth value: [" + std::string(v) + "]");
    }
  }
  void partEtag(pugi::xml_node parent, PartEtag& part) {
    number(parent, "PartNumber", part.PartNumber);
    text(parent, "ETag", part.ETag);
  }
  void objectInfo(pugi::xml_node parent, ObjectInfo& info) {
    pugi::xml_node n = parent.child("ObjectInfo");
    if (!n) return;
    number(n, "LastModified", info.LastModified);
    number(n, "Size", info.Size);
    text(n, "ETag", info.ETag);
  }
  // The elements named item inside the element named list, each read by read into a new entry;
  // a present list replaces the field's entries.
  template <class T, class F>
  void list(pugi::xml_node parent, const char* listName, const char* item, std::vector<T>& field, F&& read) {
    pugi::xml_node n = parent.child(listName);
    if (!n) return;
    std::vector<T> out;
    for (pugi::xml_node c = n.child(item); c; c = c.next_sibling(item)) {
      T entry{};
      read(c, entry);
      out.push_back(std::move(entry));
    }
    field = std::move(out);
  }
  void note(std::string why) {
    if (first_.empty()) first_ = std::move(why);
  }
  assist::Status status() const {
    if (first_.empty()) return {};
    return assist::fail(first_);
  }

 private:
  static std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
    return v;
  }
  std::string first_;
};

// Parses text and hands the root element named root to read. A document that is not whole is a
// failure even when its root could be read in part; the part read is still decoded. A text made
// of blanks only is kept, and a carriage return written as it stands (as older files hold it)
// stays one: every text must come back as it was saved, or the record never matches again.
template <class F>
assist::Status decodeRoot(std::string_view text, const char* root, F&& read) {
  pugi::xml_document doc;
  constexpr unsigned kOptions = (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol;
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8);
  pugi::xml_node first;
  int elements = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (elements++ == 0) first = n;
  }
  Decoder d;
  if (!parsed) d.note("checkpoint is not a whole " + std::string(root) + " record: " + parsed.description());
  if (!first) {
    d.note("checkpoint holds no " + std::string(root) + " record");
    return d.status();
  }
  if (std::strcmp(first.name(), root) != 0) {
    d.note("checkpoint root element is [" + std::string(first.name()) + "], expected [" + root + "]");
    return d.status();
  }
  if (elements > 1) d.note("checkpoint holds more than one record");
  read(d, first);
  return d.status();
}

}  // namespace

assist::Result<std::string> encodeCheckpoint(const UploadFileCheckpoint& r) {
  pugi::xml_document doc;
  Encoder e;
  pugi::xml_node root = doc.append_child("UploadFileCheckpoint");
  e.text(root, "Bucket", r.Bucket);
  e.text(root, "Key", r.Key);
  e.text(root, "FileUrl", r.FileUrl);
  if (!r.UploadId.empty()) e.text(root, "UploadId", r.UploadId);
  pugi::xml_node info = root.append_child("FileInfo");
  e.number(info, "LastModified", r.FileInfo.LastModified);
  e.number(info, "Size", r.FileInfo.Size);
  pugi::xml_node parts = root.append_child("UploadParts");
  for (const UploadPart& p : r.UploadParts) {
    pugi::xml_node n = parts.append_child("UploadPart");
    e.partEtag(n, p);
    e.number(n, "Offset", p.Offset);
    e.number(n, "PartSize", p.PartSize);
    e.boolean(n, "IsCompleted", p.IsCompleted);
  }
  return e.finish(doc);
}

assist::Result<std::string> encodeCheckpoint(const DownloadFileCheckpoint& r) {
  pugi::xml_document doc;
  Encoder e;
  pugi::xml_node root = doc.append_child("DownloadFileCheckpoint");
  e.text(root, "Bucket", r.Bucket);
  e.text(root, "Key", r.Key);
  e.text(root, "VersionId", r.VersionId);
  e.text(root, "FileUrl", r.FileUrl);
  e.objectInfo(root, r.ObjectInfo);
  pugi::xml_node temp = root.append_child("TempFileInfo");
  e.text(temp, "TempFileUrl", r.TempFileInfo.TempFileUrl);
  e.number(temp, "Size", r.TempFileInfo.Size);
  pugi::xml_node parts = root.append_child("DownloadParts");
  for (const DownloadPart& p : r.DownloadParts) {
    pugi::xml_node n = parts.append_child("DownloadPart");
    e.number(n, "PartNumber", p.PartNumber);
    e.number(n, "RangeStart", p.RangeStart);
    e.number(n, "RangeEnd", p.RangeEnd);
    e.boolean(n, "IsCompleted", p.IsCompleted);
  }
  return e.finish(doc);
}

assist::Result<std::string> encodeCheckpoint(const CopyObjectCheckpoint& r) {
  pugi::xml_document doc;
  Encoder e;
  pugi::xml_node root = doc.append_child("CopyObjectCheckpoint");
  e.text(root, "SourceBucket", r.SourceBucket);
  e.text(root, "SourceKey", r.SourceKey);
  e.text(root, "SourceVersionId", r.SourceVersionId);
  e.text(root, "DestinationBucket", r.DestinationBucket);
  e.text(root, "DestinationKey", r.DestinationKey);
  if (!r.UploadId.empty()) e.text(root, "UploadId", r.UploadId);
  e.objectInfo(root, r.ObjectInfo);
  pugi::xml_node parts = root.append_child("CopyParts");
  for (const CopyPart& p : r.CopyParts) {
    pugi::xml_node n = parts.append_child("CopyPart");
    e.partEtag(n, p);
    e.number(n, "RangeStart", p.RangeStart);
    e.number(n, "RangeEnd", p.RangeEnd);
    e.boolean(n, "IsCompleted", p.IsCompleted);
  }
  return e.finish(doc);
}

assist::Status decodeCheckpoint(std::string_view text, UploadFileCheckpoint& r) {
  return decodeRoot(text, "UploadFileCheckpoint", [&](Decoder& d, pugi::xml_node root) {
    d.text(root, "Bucket", r.Bucket);
    d.text(root, "Key", r.Key);
    d.text(root, "FileUrl", r.FileUrl);
    d.text(root, "UploadId", r.UploadId);
    if (pugi::xml_node info = root.child("FileInfo")) {
      d.number(info, "LastModified", r.FileInfo.LastModified);
      d.number(info, "Size", r.FileInfo.Size);
    }
    d.list(root, "UploadParts", "UploadPart", r.UploadParts, [&](pugi::xml_node n, UploadPart& p) {
      d.partEtag(n, p);
      d.number(n, "Offset", p.Offset);
      d.number(n, "PartSize", p.PartSize);
      d.boolean(n, "IsCompleted", p.IsCompleted);
    });
  });
}

assist::Status decodeCheckpoint(std::string_view text, DownloadFileCheckpoint& r) {
  return decodeRoot(text, "DownloadFileCheckpoint", [&](Decoder& d, pugi::xml_node root) {
    d.text(root, "Bucket", r.Bucket);
    d.text(root, "Key", r.Key);
    d.text(root, "VersionId", r.VersionId);
    d.text(root, "FileUrl", r.FileUrl);
    d.objectInfo(root, r.ObjectInfo);
    if (pugi::xml_node temp = root.child("TempFileInfo")) {
      d.text(temp, "TempFileUrl", r.TempFileInfo.TempFileUrl);
      d.number(temp, "Size", r.TempFileInfo.Size);
    }
    d.list(root, "DownloadParts", "DownloadPart", r.DownloadParts, [&](pugi::xml_node n, DownloadPart& p) {
      d.number(n, "PartNumber", p.PartNumber);
      d.number(n, "RangeStart", p.RangeStart);
      d.number(n, "RangeEnd", p.RangeEnd);
      d.boolean(n, "IsCompleted", p.IsCompleted);
    });
  });
}

assist::Status decodeCheckpoint(std::string_view text, CopyObjectCheckpoint& r) {
  return decodeRoot(text, "CopyObjectCheckpoint", [&](Decoder& d, pugi::xml_node root) {
    d.text(root, "SourceBucket", r.SourceBucket);
    d.text(root, "SourceKey", r.SourceKey);
    d.text(root, "SourceVersionId", r.SourceVersionId);
    d.text(root, "DestinationBucket", r.DestinationBucket);
    d.text(root, "DestinationKey", r.DestinationKey);
    d.text(root, "UploadId", r.UploadId);
    d.objectInfo(root, r.ObjectInfo);
    d.list(root, "CopyParts", "CopyPart", r.CopyParts, [&](pugi::xml_node n, CopyPart& p) {
      d.partEtag(n, p);
      d.number(n, "RangeStart", p.RangeStart);
      d.number(n, "RangeEnd", p.RangeEnd);
      d.boolean(n, "IsCompleted", p.IsCompleted);
    });
  });
}

}  // namespace command
