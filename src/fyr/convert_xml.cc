// XML decoding of reply bodies into the output records and FyrError. A record with a root
// element name accepts only that root; the header-only records accept any root and take the
// elements named like their text, number and boolean fields (headers override them later).

#include "assist/strings.h"
#include "fyr/error.h"
#include "fyr/output.h"
#include "fyr/xml.h"

namespace fyr {

namespace {

// Parses body, checks the root and runs read on the root's fields (RequestId included).
template <class Read>
assist::Status decode(std::string_view body, std::string_view root, std::string& requestId, Read read) {
  // doc owns the tree: element, fields and the nodes that read receives are handles into it, so
  // nothing may keep a node after decode returns.
  pugi::xml_document doc;
  auto element = xml::parseDocument(body, root, doc);
  if (!element) return assist::fail(element.error());
  xml::Fields fields(*element);
  // Read first, so the request id is already stored when a later field fails.
  fields.text("RequestId", requestId);
  if (auto st = read(fields, *element); !st) return st;
  // The chained field reads return no status of their own; a value of the root that could not be
  // converted is reported here.
  return fields.status();
}

// For readers that need only the root's own fields.
template <class Read>
auto fieldsOnly(Read read) {
  // Adapts read to the two-argument shape decode calls. It reports success because problems with
  // the root's fields are picked up by decode's final status check.
  return [read](xml::Fields& f, const pugi::xml_node&) {
    read(f);
    return assist::Status{};
  };
}

// The owner-like child element `name` ("Owner", "Initiator") of node.
void readOwner(const pugi::xml_node& node, std::string_view name, Owner& owner) {
  // Several elements of that name overwrite each other field by field, so the last one stands;
  // with none, owner keeps its values.
  for (const auto& e : xml::children(node, name)) xml::Fields(e).text("ID", owner.ID).text("DisplayName", owner.DisplayName);
}

// Decodes every child element `name` of root with read into a new record appended to out.
template <class Record, class Read>
assist::Status readEach(const pugi::xml_node& root, std::string_view name, std::vector<Record>& out, Read read) {
  for (const auto& node : xml::children(root, name)) {
    // A fresh record for each element keeps fields missing here from inheriting the previous
    // element's values.
    Record r;
    xml::Fields f(node);
    read(f, node, r);
    // The first bad element ends the list with an error; the records appended before it stay in
    // out.
    if (!f.status()) return f.status();
    out.push_back(std::move(r));
  }
  return {};
}

// A listing asked with "encoding-type=url" names its keys, prefixes and markers percent-encoded
// when its root says <EncodingType>url</EncodingType>; a reply that does not say so is read as
// it stands (a service that ignores the parameter).
bool isUrlEncoded(const pugi::xml_node& root) {
  std::string type;
  xml::Fields(root).text("EncodingType", type);
  // The match is exact: a missing element leaves type empty and, like any other value, means the
  // texts are read as they stand.
  return type == "url";
}

// Decodes one such text in place as a form value: "%XX" is the byte XX and "+" a blank (S3
// writes a blank as "+" and a "+" as "%2B"; Swift writes a blank as "%20"). A "%" without two
// hex digits after it stands for itself. The bytes need not be UTF-8.
void urlDecode(std::string& text) {
  if (text.find_first_of("%+") == std::string::npos) return;
  // One pass turns "a+b%2Bc" into "a b+c"; a second would turn the literal plus into a blank.
  text = assist::QueryUnescape(text);
}

// The text fields of a listing that the listing may have URL-encoded (keys, prefixes, the
// delimiter, key markers), read as xml::Fields reads text: each is decoded as it is read, so a
// field this reply does not name keeps its value as it was.
class ListedTexts {
 public:
  ListedTexts(const pugi::xml_node& node, bool encoded) : node_(node), encoded_(encoded) {}
  ListedTexts& text(std::string_view name, std::string& dst) {
    for (const auto& e : xml::children(node_, name)) {
      dst = xml::charData(e);
      // Decoding belongs inside the loop: it touches only text just read from the reply, never a
      // value dst held before.
      if (encoded_) urlDecode(dst);
    }
    return *this;
  }

 private:
  pugi::xml_node node_;
  bool encoded_;
};

// Appends the text of every "Prefix" inside the "CommonPrefixes" elements of root, in order.
void readCommonPrefixes(const pugi::xml_node& root, bool encoded, std::vector<std::string>& out) {
  for (const auto& group : xml::children(root, "CommonPrefixes")) {
    for (const auto& prefix : xml::children(group, "Prefix")) {
      out.push_back(xml::charData(prefix));
      if (encoded) urlDecode(out.back());
    }
  }
}

// Key is stored as the document spells it; the caller knows whether the listing is URL-encoded and
// decodes it.
assist::Status readContent(const pugi::xml_node& node, Content& c) {
  xml::Fields f(node);
  readOwner(node, "Owner", c.Owner);
  f.text("ETag", c.ETag).text("Key", c.Key).time("LastModified", c.LastModified).integer("Size", c.Size);
  f.text("StorageClass", c.StorageClass);
  return f.status();
}

// Takes the values unfiltered: StorageClass may hold any text here, and
// ParseGetObjectMetadataOutput later narrows it if the reply has the header.
void readObjectMetadata(xml::Fields& f, GetObjectMetadataOutput& o) {
  f.text("VersionId", o.VersionId).text("WebsiteRedirectLocation", o.WebsiteRedirectLocation);
  f.text("Expiration", o.Expiration).text("Restore", o.Restore).text("StorageClass", o.StorageClass);
  f.integer("ContentLength", o.ContentLength).text("ContentType", o.ContentType).text("ETag", o.ETag);
  f.text("AllowOrigin", o.AllowOrigin).text("AllowHeader", o.AllowHeader).text("AllowMethod", o.AllowMethod);
  f.text("ExposeHeader", o.ExposeHeader).integer("MaxAgeSeconds", o.MaxAgeSeconds);
}

void readBucketMetadata(xml::Fields& f, GetBucketMetadataOutput& o) {
  f.text("StorageClass", o.StorageClass).text("Location", o.Location).text("FyrVersion", o.FyrVersion);
  f.text("AllowOrigin", o.AllowOrigin).text("AllowMethod", o.AllowMethod).text("AllowHeader", o.AllowHeader);
  f.integer("MaxAgeSeconds", o.MaxAgeSeconds).text("ExposeHeader", o.ExposeHeader);
  f.text("AvailableZone", o.AvailableZone);
}

}  // namespace

// Malformed text and a different root both give false, and the record's own decoder then reports
// what is wrong. The tree is dropped on return, so the body is parsed a second time to decode it.
bool hasErrorRoot(std::string_view body) {
  pugi::xml_document doc;
  return bool(xml::parseDocument(body, "Error", doc));
}

assist::Status BaseModel::unmarshalXml(std::string_view body) {
  return decode(body, "", RequestId, fieldsOnly([](xml::Fields&) {}));
}

assist::Status FyrError::unmarshalXml(std::string_view body) {
  return decode(body, "Error", RequestId, fieldsOnly([this](xml::Fields& f) {
                  // Set only once the root has been accepted, so an undecodable body leaves
                  // XMLName alone.
                  XMLName = "Error";
                  f.text("Code", Code).text("Message", Message).text("Resource", Resource).text("HostId", HostId);
                }));
}

// On failure the record is left partly filled: fields and entries read before the bad one stay.
assist::Status ListObjectsOutput::unmarshalXml(std::string_view body) {
  return decode(body, "ListBucketResult", RequestId, [this](xml::Fields& f, const pugi::xml_node& root) {
    // Found before the other texts are read, because it decides how the keys, prefixes and markers
    // below are decoded.
    const bool encoded = isUrlEncoded(root);
    ListedTexts(root, encoded).text("Delimiter", Delimiter).text("Marker", Marker).text("NextMarker", NextMarker);
    ListedTexts(root, encoded).text("Prefix", Prefix);
    f.boolean("IsTruncated", IsTruncated).integer("MaxKeys", MaxKeys).text("Name", Name);
    for (const auto& node : xml::children(root, "Contents")) {
      Content c;
      if (auto st = readContent(node, c); !st) return st;
      if (encoded) urlDecode(c.Key);
      Contents.push_back(std::move(c));
    }
    readCommonPrefixes(root, encoded, CommonPrefixes);
    return assist::Status{};
  });
}

assist::Status ListBucketsOutput::unmarshalXml(std::string_view body) {
  return decode(body, "ListAllMyBucketsResult", RequestId, [this](xml::Fields&, const pugi::xml_node& root) {
    readOwner(root, "Owner", Owner);
    // Buckets sit one level below the root, and readEach appends, so several "Buckets" elements
    // would add up in one list.
    for (const auto& list : xml::children(root, "Buckets")) {
      auto st = readEach(list, "Bucket", Buckets, [](xml::Fields& f, const pugi::xml_node&, Bucket& b) {
        f.text("Name", b.Name).time("CreationDate", b.CreationDate).text("Location", b.Location);
        f.text("BucketType", b.BucketType);
      });
      if (!st) return st;
    }
    return assist::Status{};
  });
}

// Versions and delete markers go into separate lists, so their order relative to each other in the
// document is not kept. Both kinds carry IsLatest, which tells the current entry of a key.
assist::Status ListVersionsOutput::unmarshalXml(std::string_view body) {
  return decode(body, "ListVersionsResult", RequestId, [this](xml::Fields& f, const pugi::xml_node& root) {
    const bool encoded = isUrlEncoded(root);
    ListedTexts(root, encoded).text("Prefix", Prefix).text("Delimiter", Delimiter).text("KeyMarker", KeyMarker);
    ListedTexts(root, encoded).text("NextKeyMarker", NextKeyMarker);
    // Version id markers are ids rather than key text and are read undecoded, unlike KeyMarker and
    // NextKeyMarker above.
    f.text("Name", Name).text("VersionIdMarker", VersionIdMarker).text("NextVersionIdMarker", NextVersionIdMarker);
    f.integer("MaxKeys", MaxKeys).boolean("IsTruncated", IsTruncated);
    // The lambda gets both views of an entry: v for plain fields, whose errors readEach checks,
    // and node for the owner and the key, which need other readers.
    auto st = readEach(root, "Version", Versions, [encoded](xml::Fields& v, const pugi::xml_node& node, Version& r) {
      readOwner(node, "Owner", r.Owner);
      v.text("ETag", r.ETag).boolean("IsLatest", r.IsLatest).time("LastModified", r.LastModified);
      v.integer("Size", r.Size).text("VersionId", r.VersionId).text("StorageClass", r.StorageClass);
      ListedTexts(node, encoded).text("Key", r.Key);
    });
    if (!st) return st;
    st = readEach(root, "DeleteMarker", DeleteMarkers,
                  [encoded](xml::Fields& d, const pugi::xml_node& node, DeleteMarker& r) {
                    readOwner(node, "Owner", r.Owner);
                    d.text("VersionId", r.VersionId).boolean("IsLatest", r.IsLatest);
                    d.time("LastModified", r.LastModified).text("StorageClass", r.StorageClass);
                    ListedTexts(node, encoded).text("Key", r.Key);
                  });
    if (!st) return st;
    readCommonPrefixes(root, encoded, CommonPrefixes);
    return assist::Status{};
  });
}

assist::Status ListMultipartUploadsOutput::unmarshalXml(std::string_view body) {
  return decode(body, "ListMultipartUploadsResult", RequestId, [this](xml::Fields& f, const pugi::xml_node& root) {
    const bool encoded = isUrlEncoded(root);
    ListedTexts(root, encoded).text("KeyMarker", KeyMarker).text("NextKeyMarker", NextKeyMarker);
    ListedTexts(root, encoded).text("Delimiter", Delimiter).text("Prefix", Prefix);
    // Like version ids, upload ids are read as they stand, even in an encoded listing.
    f.text("Bucket", Bucket).text("UploadIdMarker", UploadIdMarker).text("NextUploadIdMarker", NextUploadIdMarker);
    f.integer("MaxUploads", MaxUploads).boolean("IsTruncated", IsTruncated);
    auto st = readEach(root, "Upload", Uploads, [encoded](xml::Fields& u, const pugi::xml_node& node, Upload& r) {
      readOwner(node, "Initiator", r.Initiator);
      readOwner(node, "Owner", r.Owner);
      u.text("UploadId", r.UploadId).text("StorageClass", r.StorageClass).time("Initiated", r.Initiated);
      ListedTexts(node, encoded).text("Key", r.Key);
    });
    if (!st) return st;
    readCommonPrefixes(root, encoded, CommonPrefixes);
    return assist::Status{};
  });
}

// The result can be mixed: the reply decodes successfully even when some keys were refused, so
// callers must look at Errors as well as the status.
assist::Status DeleteObjectsOutput::unmarshalXml(std::string_view body) {
  return decode(body, "DeleteResult", RequestId, [this](xml::Fields&, const pugi::xml_node& root) {
    auto st = readEach(root, "Deleted", Deleteds, [](xml::Fields& f, const pugi::xml_node&, Deleted& d) {
      f.text("Key", d.Key).text("VersionId", d.VersionId).boolean("DeleteMarker", d.DeleteMarker);
      f.text("DeleteMarkerVersionId", d.DeleteMarkerVersionId);
    });
    if (!st) return st;
    // These "Error" elements are children, one for each failed key. The root is "DeleteResult", so
    // hasErrorRoot does not take the reply for a failed call.
    return readEach(root, "Error", Errors, [](xml::Fields& f, const pugi::xml_node&, DeleteError& e) {
      f.text("Key", e.Key).text("VersionId", e.VersionId).text("Code", e.Code).text("Message", e.Message);
    });
  });
}

assist::Status GetBucketQuotaOutput::unmarshalXml(std::string_view body) {
  // The element is named StorageQuota, the field Quota; a missing element leaves the field as it
  // was.
  return decode(body, "Quota", RequestId, fieldsOnly([this](xml::Fields& f) { f.integer("StorageQuota", Quota); }));
}

assist::Status GetBucketLocationOutput::unmarshalXml(std::string_view body) {
  return decode(body, "CreateBucketConfiguration", RequestId,
                fieldsOnly([this](xml::Fields& f) { f.text("LocationConstraint", Location); }));
}

assist::Status GetBucketMetadataOutput::unmarshalXml(std::string_view body) {
  return decode(body, "", RequestId, fieldsOnly([this](xml::Fields& f) { readBucketMetadata(f, *this); }));
}

// FSStatus is taken as written; ParseGetBucketFSStatusOutput replaces it when the header is
// present and empties it for text other than "Enabled" or "Disabled".
assist::Status GetBucketFSStatusOutput::unmarshalXml(std::string_view body) {
  return decode(body, "", RequestId, fieldsOnly([this](xml::Fields& f) {
                  readBucketMetadata(f, *this);
                  f.text("FSStatus", FSStatus);
                }));
}

assist::Status GetObjectMetadataOutput::unmarshalXml(std::string_view body) {
  return decode(body, "", RequestId, fieldsOnly([this](xml::Fields& f) { readObjectMetadata(f, *this); }));
}

// Mode is set here if the document has it, but ParseGetAttributeOutput assigns it again from the
// header, or -1 without one.
assist::Status GetAttributeOutput::unmarshalXml(std::string_view body) {
  return decode(body, "", RequestId, fieldsOnly([this](xml::Fields& f) {
                  readObjectMetadata(f, *this);
                  f.integer("Mode", Mode);
                }));
}

assist::Status PutObjectOutput::unmarshalXml(std::string_view body) {
  return decode(body, "", RequestId, fieldsOnly([this](xml::Fields& f) {
                  f.text("VersionId", VersionId).text("StorageClass", StorageClass).text("ETag", ETag);
                }));
}

assist::Status DeleteObjectOutput::unmarshalXml(std::string_view body) {
  return decode(body, "", RequestId, fieldsOnly([this](xml::Fields& f) {
                  f.text("VersionId", VersionId).boolean("DeleteMarker", DeleteMarker);
                }));
}

// ParseCopyObjectOutput reads neither ETag nor LastModified, so this document is their source. A
// copy can fail after status 200 was sent; ParseResponseToBaseModel catches that "Error" root
// before calling here.
assist::Status CopyObjectOutput::unmarshalXml(std::string_view body) {
  return decode(body, "CopyObjectResult", RequestId, fieldsOnly([this](xml::Fields& f) {
                  f.time("LastModified", LastModified).text("ETag", ETag);
                }));
}

// ParseInitiateMultipartUploadOutput adds only the encryption, so the UploadId that later part
// requests need comes from this document.
assist::Status InitiateMultipartUploadOutput::unmarshalXml(std::string_view body) {
  return decode(body, "InitiateMultipartUploadResult", RequestId, fieldsOnly([this](xml::Fields& f) {
                  f.text("Bucket", Bucket).text("Key", Key).text("UploadId", UploadId);
                }));
}

assist::Status UploadPartOutput::unmarshalXml(std::string_view body) {
  return decode(body, "", RequestId, fieldsOnly([this](xml::Fields& f) { f.text("ETag", ETag); }));
}

// The ETag here is that of the finished object; ParseCompleteMultipartUploadOutput adds version id
// and encryption from the headers.
assist::Status CompleteMultipartUploadOutput::unmarshalXml(std::string_view body) {
  return decode(body, "CompleteMultipartUploadResult", RequestId, fieldsOnly([this](xml::Fields& f) {
                  f.text("Location", Location).text("Bucket", Bucket).text("Key", Key).text("ETag", ETag);
                }));
}

// ParseCopyPartOutput adds encryption alone, so a document without ETag leaves that field as it
// was.
assist::Status CopyPartOutput::unmarshalXml(std::string_view body) {
  return decode(body, "CopyPartResult", RequestId, fieldsOnly([this](xml::Fields& f) {
                  f.text("ETag", ETag).time("LastModified", LastModified);
                }));
}

}  // namespace fyr
