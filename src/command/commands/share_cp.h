#pragma once
// share-cp: downloads one object, or with -r every object under a prefix, of a bucket shared by
// an authorization code. No keys and no account step: every request goes to a URL rebuilt from
// the access URL (unsigned, with its signature), with the "Host" header of the access URL. The
// downloads run through the engine's steps: one request into a temporary file renamed over the
// target, or ranged parts with a checkpoint that a later run resumes, and the folder frame of
// pool, bar and reports.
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
#include "fyr/http_url.h"
#include "progress/single_bar_chan.h"
#include "ratelimit/rate_limiter.h"

namespace command {

// The signed object URL of key: constructCommonUrl's pieces joined (the key escaped as a query
// component, the access URL's credentials). The tool log gets it cut before its "?".
std::string constructGetObjectUrl(const fyr::ParsedUrl& url, std::string_view key);
// The unsigned object URL: scheme, "://", host (and port), "/" and the key as it is.
std::string constructGetObjectUrlWithOutSignature(const fyr::ParsedUrl& url, std::string_view key);
// The unsigned listing URL: scheme, "://", host (and port), and "/?prefix=" with the prefix as it
// is when the prefix is not empty.
std::string constructListObjectsUrlWithOutSignature(const fyr::ParsedUrl& url, std::string_view prefix);

class shareCpCommand : public shareCommand {
 public:
  std::string objectKey;  // -key: the object, or with -r the prefix (default the authorized prefix)

  // One object's attributes, read by a GET of its signed URL whose body is closed unread (the
  // policy signs GET only, so there is no HEAD).
  assist::Result<MetaContext> getObjectMetadata(const fyr::ParsedUrl& url, const std::string& key) const;
  // One object to one local path as one item of the item step in mode. A metadata error that
  // reaches the download fails the item; fastFailed fails it before anything is done.
  ItemResult downloadFileWithMetaContext(const fyr::ParsedUrl& url, const std::string& key, const MetaContext* meta,
                                         const assist::Error* metaErr, const std::string& fileUrl,
                                         const struct stat* fileStat, std::shared_ptr<progress::SingleBarChan> bar,
                                         std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode,
                                         const assist::Error* fastFailed);
  // getObjectMetadata, then downloadFileWithMetaContext.
  ItemResult downloadFile(const fyr::ParsedUrl& url, const std::string& key, const std::string& fileUrl,
                          const struct stat* fileStat, std::shared_ptr<progress::SingleBarChan> bar,
                          std::shared_ptr<ratelimit::RateLimiter> limiter, PrintMode mode,
                          const assist::Error* fastFailed);
  // Every object under prefix (the whole bucket when empty) into the existing folder as one task;
  // UncompeletedError when the listing or any object failed.
  assist::Status downloadDir(const fyr::ParsedUrl& url, const std::string& prefix, const std::string& folder);
};

// The share-cp command record.
CommandPtr initShareCp();

}  // namespace command
