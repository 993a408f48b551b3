#pragma once
// share-cp: downloads one object, or with -r every object under a prefix, of a bucket shared by
// an authorization code. No keys and no account step: every request goes to a URL rebuilt from
// the access URL (unsigned, with its signature), with the "Host" header of the access URL, on the
// command's context's client. The downloads run on the engine's per-object driver with the access
// URL as their source: one request into a temporary file renamed over the target, or ranged parts
// with a checkpoint that a later run resumes, and the folder frame of pool, bar and reports.
//
// Objects are named by their unsigned URL (scheme, host and key) in every console line, report
// line and log line; the signed forms never leave the requests.
//
// Keys come from the service and are not trusted as local paths: a key of a folder download
// whose path would leave the target folder (absolute, an empty, "." or ".." segment) or pass
// through a symbolic link inside it becomes a failed item, and nothing is written for it.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/commands/share.h"
#include "command/task/helpers.h"
#include "command/task/item_step.h"
#include "command/transfer/context.h"
#include "command/transfer/download/download.h"
#include "fyr/http_url.h"

namespace command {

// The signed object URL of key: constructCommonUrl's pieces joined (the key escaped as a path
// segment, the access URL's credentials). The tool log gets it cut before its "?".
std::string constructGetObjectUrl(const fyr::ParsedUrl& url, std::string_view key);
// The unsigned object URL: scheme, "://", host (and port), "/" and the key as it is.
std::string constructGetObjectUrlWithOutSignature(const fyr::ParsedUrl& url, std::string_view key);
// The unsigned listing URL: scheme, "://", host (and port), and "/?prefix=" with the prefix as it
// is when the prefix is not empty.
std::string constructListObjectsUrlWithOutSignature(const fyr::ParsedUrl& url, std::string_view prefix);

class shareCpCommand : public shareCommand {
 public:
  std::string objectKey;  // -key: the object, or with -r the prefix (default the authorized prefix)
};

// One object's attributes, read on the context's client by a GET of its signed URL whose body is
// closed unread (the policy signs GET only, so there is no HEAD).
assist::Result<MetaContext> getObjectMetadata(const TransferContext& x, const fyr::ParsedUrl& url,
                                              const std::string& key);
// The access URL as the source of r (a request without a bucket): both lines name the object by
// its unsigned URL; -vmd5 checks the written bytes against "md5chksum", -vlength the landed file.
ObjectSource shareSource(const TransferContext& x, const fyr::ParsedUrl& url, const DownloadRequest& r);
// One object to one local path as one item of the per-object driver with shareSource (r.meta as
// read).
ItemResult downloadFileWithMetaContext(const TransferContext& x, const fyr::ParsedUrl& url, const DownloadRequest& r,
                                       const ItemChannel& ch);
// getObjectMetadata into r.meta, then downloadFileWithMetaContext.
ItemResult downloadFile(const TransferContext& x, const fyr::ParsedUrl& url, DownloadRequest r, const ItemChannel& ch);
// Every object under prefix (the whole bucket when empty) into the existing folder as one task
// booked in booking (x's task); UncompeletedError when the listing or any object failed.
assist::Status downloadDir(const TransferContext& x, ItemBooking& booking, const fyr::ParsedUrl& url,
                           const std::string& prefix, const std::string& folder);

// The share-cp command record.
CommandPtr initShareCp();

}  // namespace command
