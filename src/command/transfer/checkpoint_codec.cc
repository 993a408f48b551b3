#include "command/transfer/checkpoint_codec.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace command {

namespace {

// --- encoding ---

// Writes one record's XML text straight into a buffer, in one pass: a save of a plan of 10000
// parts costs well under a millisecond, where building a document tree first cost tens of
// milliseconds. The bytes are those the XML library writes for the same elements (raw, no
// declaration, no empty-element tags), so files read the same either way.
class XmlText {
 public:
  // Opens element name.
  void open(std::string_view name) { tag("<", name); }
  // Closes element name.
  void close(std::string_view name) { tag("</", name); }
  // Element name holding value as character data. A text holding a NUL byte is noted for
  // take() to refuse: the file cannot carry it, so the rest would be lost and the record never
  // match again. &, < and > are written as entities, the control bytes below 32 other than
  // the tab as two-digit character references ("&#01;"), and so are carriage returns and line
  // feeds ("&#13;", "&#10;"): an XML reader would turn a bare carriage return into a line feed.
  // Every other byte is written as it is.
  void text(std::string_view name, std::string_view data) {
    open(name);
    size_t plain = 0;  // where the bytes not yet written begin
    for (size_t i = 0; i < data.size(); ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      if (byte != '&' && byte != '<' && byte != '>' && (byte >= 32 || byte == '\t')) continue;
      put(data.substr(plain, i - plain));
      plain = i + 1;
      if (byte == '&') {
        put("&amp;");
      } else if (byte == '<') {
        put("&lt;");
      } else if (byte == '>') {
        put("&gt;");
      } else {
        if (byte == 0 && refused_.empty()) refused_ = name;
        const char ref[] = {'&', '#', static_cast<char>('0' + byte / 10), static_cast<char>('0' + byte % 10), ';'};
        put(std::string_view(ref, sizeof ref));
      }
    }
    put(data.substr(plain));
    close(name);
  }
  void number(std::string_view name, int64_t value) {
    open(name);
    constexpr size_t kDigits = 20;  // a sign and the 19 digits of the largest 64-bit number
    char* at = room(kDigits);
    size_ = static_cast<size_t>(std::to_chars(at, at + kDigits, value).ptr - out_.data());
    close(name);
  }
  void boolean(std::string_view name, bool value) {
    open(name);
    put(value ? std::string_view("true") : std::string_view("false"));
    close(name);
  }
  void partEtag(const PartEtag& part) {
    number("PartNumber", part.PartNumber);
    text("ETag", part.ETag);
  }
  void objectInfo(const ObjectInfo& info) {
    open("ObjectInfo");
    number("LastModified", info.LastModified);
    number("Size", info.Size);
    text("ETag", info.ETag);
    close("ObjectInfo");
  }
  // Room for parts list entries of about perPart bytes each beside the rest.
  void reserve(size_t parts, size_t perPart) { out_.resize(512 + parts * perPart); }
  // The text written, or the refusal of its first text that holds a NUL byte.
  assist::Result<std::string> take() {
    if (!refused_.empty()) {
      return assist::fail("checkpoint element [" + refused_ + "] would hold a NUL byte, which the file cannot carry");
    }
    out_.resize(size_);
    return std::move(out_);
  }

 private:
  // Where n more bytes may be written, past the size_ bytes written so far. The buffer's bytes
  // past size_ are room, so most appends are one copy of a few bytes, with no call into the
  // string's own growth.
  char* room(size_t n) {
    if (out_.size() - size_ < n) out_.resize(std::max(2 * out_.size(), size_ + n));
    return out_.data() + size_;
  }
  // Appends bytes.
  void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  // Appends opening ("<" or "</"), name and ">".
  void tag(std::string_view opening, std::string_view name) {
    char* at = room(opening.size() + name.size() + 1);
    std::memcpy(at, opening.data(), opening.size());
    std::memcpy(at + opening.size(), name.data(), name.size());
    at[opening.size() + name.size()] = '>';
    size_ += opening.size() + name.size() + 1;
  }

  std::string out_;
  size_t size_ = 0;     // the bytes of out_ written so far
  std::string refused_;  // the name of the first text holding a NUL byte
};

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
  XmlText x;
  x.reserve(r.UploadParts.size(), 180);
  x.open("UploadFileCheckpoint");
  x.text("Bucket", r.Bucket);
  x.text("Key", r.Key);
  x.text("FileUrl", r.FileUrl);
  if (!r.UploadId.empty()) x.text("UploadId", r.UploadId);
  x.open("FileInfo");
  x.number("LastModified", r.FileInfo.LastModified);
  x.number("Size", r.FileInfo.Size);
  x.close("FileInfo");
  x.open("UploadParts");
  for (const UploadPart& p : r.UploadParts) {
    x.open("UploadPart");
    x.partEtag(p);
    x.number("Offset", p.Offset);
    x.number("PartSize", p.PartSize);
    x.boolean("IsCompleted", p.IsCompleted);
    x.close("UploadPart");
  }
  x.close("UploadParts");
  x.close("UploadFileCheckpoint");
  return x.take();
}

assist::Result<std::string> encodeCheckpoint(const DownloadFileCheckpoint& r) {
  XmlText x;
  x.reserve(r.DownloadParts.size(), 150);
  x.open("DownloadFileCheckpoint");
  x.text("Bucket", r.Bucket);
  x.text("Key", r.Key);
  x.text("VersionId", r.VersionId);
  x.text("FileUrl", r.FileUrl);
  x.objectInfo(r.ObjectInfo);
  x.open("TempFileInfo");
  x.text("TempFileUrl", r.TempFileInfo.TempFileUrl);
  x.number("Size", r.TempFileInfo.Size);
  x.close("TempFileInfo");
  x.open("DownloadParts");
  for (const DownloadPart& p : r.DownloadParts) {
    x.open("DownloadPart");
    x.number("PartNumber", p.PartNumber);
    x.number("RangeStart", p.RangeStart);
    x.number("RangeEnd", p.RangeEnd);
    x.boolean("IsCompleted", p.IsCompleted);
    x.close("DownloadPart");
  }
  x.close("DownloadParts");
  x.close("DownloadFileCheckpoint");
  return x.take();
}

assist::Result<std::string> encodeCheckpoint(const CopyObjectCheckpoint& r) {
  XmlText x;
  x.reserve(r.CopyParts.size(), 180);
  x.open("CopyObjectCheckpoint");
  x.text("SourceBucket", r.SourceBucket);
  x.text("SourceKey", r.SourceKey);
  x.text("SourceVersionId", r.SourceVersionId);
  x.text("DestinationBucket", r.DestinationBucket);
  x.text("DestinationKey", r.DestinationKey);
  if (!r.UploadId.empty()) x.text("UploadId", r.UploadId);
  x.objectInfo(r.ObjectInfo);
  x.open("CopyParts");
  for (const CopyPart& p : r.CopyParts) {
    x.open("CopyPart");
    x.partEtag(p);
    x.number("RangeStart", p.RangeStart);
    x.number("RangeEnd", p.RangeEnd);
    x.boolean("IsCompleted", p.IsCompleted);
    x.close("CopyPart");
  }
  x.close("CopyParts");
  x.close("CopyObjectCheckpoint");
  return x.take();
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
