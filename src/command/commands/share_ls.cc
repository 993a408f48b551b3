/*
 * Lists the objects behind an authorization code and prints them once the last page is in.
 * runShareLs turns the code into an AccessGrant and checks the options, then listObjects builds
 * the list URL and lets a ListingPager fetch page after page through it. nextPageSize spreads
 * -limit over the pages by lowering a counter that the fetch lambda holds by reference. Folders
 * and objects are gathered in memory, so a failure on a later page prints the error and none of
 * the entries already received.
 */
#include "command/commands/share_ls.h"

#include <atomic>
#include <optional>
#include <vector>

#include "assist/exit_codes.h"
#include "assist/flavour.h"
#include "assist/hint.h"
#include "command/core/client.h"
#include "command/core/console.h"
#include "command/core/option_parser.h"
#include "command/core/terminal_prompt.h"
#include "command/i18n/catalog.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"
#include "command/transfer/listing_pager.h"
#include "fyr/client.h"

namespace command {

namespace {

void printShareLsHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  const std::string credentials = assist::IsVyx() ? " [-i=xxx] [-k=xxx] [-t=xxx] [-e=xxx]" : "";
  const std::string options = " [-ac=xxx] [-prefix=xxx] [-s] [-d] [-marker=xxx] [-bf=xxx] [-limit=1] [-config=xxx]";
  p->Printf("Summary:");
  printLine("%2s%s", "", p->Sprintf("list objects using authorization code and access code"));
  printLine("");
  p->Printf("Syntax 1:");
  printLine("%2s%s", "", "kestavo share-ls authorization_code" + options + credentials);
  printLine("");
  p->Printf("Syntax 2:");
  printLine("%2s%s", "", "kestavo share-ls file://authorization_code_file_url" + options + credentials);
  printLine("");
  p->Printf("Options:");
  printOptionHelp(*p, "-ac=xxx", "the access code");
  printOptionHelp(*p, "-prefix=xxx", "the prefx to list objects");
  printOptionHelp(*p, "-s", "show results in brief mode");
  printOptionHelp(*p, "-d", "list objects and sub-folders in the current folder");
  printOptionHelp(*p, "-marker=xxx", "the marker to list objects");
  printOptionHelp(*p, "-bf=xxx", "the bytes format in results when listing objects, possible values are [human-readable|raw]");
  printOptionHelp(*p, "-limit=1000", "show results by limited number");
  printOptionHelp(*p, "-config=xxx", "the path to the custom config file when running this command");
  commandCommonHelp(*p);
}

// The paged listing through the access URL and its output.
assist::Status listObjects(const shareLsCommand& c, const AccessGrant& grant, const std::string& prefix) {
  std::string listPrefix = prefix;
  // With -d a prefix names a folder: "docs" becomes "docs/", so the listing shows what is inside
  // it and not other names that begin with "docs".
  if (c.dir && !listPrefix.empty() && listPrefix.back() != '/') listPrefix += "/";
  // The fetch lambda appends further parameters straight to base, so base has to end where a new
  // parameter can begin.
  const std::string base = constructListObjectsUrl(grant.url, c.dir, listPrefix);
  const fyr::HeaderMap headers = accessUrlHeaders(grant.url);
  auto held = c.storage();
  if (!held) {
    printError(held.error());
    return assist::fail(assist::UncompeletedError);
  }
  const fyr::FyrClient* client = *held;

  // Atomic so that MessageFunc can read the count while the loop adds to it.
  std::atomic<int64_t> count{0};
  assist::HintV2 hint;
  hint.MessageFunc = [&count] {
    int64_t n = count.load();
    return i18n::format("Listing objects %s", {n > 0 ? "[" + std::to_string(n) + "]" : std::string()});
  };
  hint.Start();

  int64_t remaining = c.limit;
  bool lastPage = false;
  // The pager's own size argument is ignored, since the size comes from what is left of -limit.
  // Each call lowers remaining and records in lastPage whether this page uses up the limit, which
  // the loop below reads after the page arrives.
  PageFetcher fetch = [&](const std::string& marker, int64_t) {
    PageSize page = nextPageSize(remaining);
    lastPage = page.last;
    std::string url = base;
    // Left out on a first page without -marker; otherwise escaped, because a key may hold
    // characters that have a meaning in a query.
    if (!marker.empty()) url += "marker=" + queryEscape(marker) + "&";
    url += "max-keys=" + std::to_string(page.size);
    return client->ListObjectsWithSignedUrl(url, headers);
  };
  ListingPager pager(fetch, accessUrlForLog(base), c.marker);
  std::vector<std::string> folders;
  std::vector<fyr::Content> objects;
  std::string bucket;
  std::string nextMarker;
  std::optional<assist::Error> failure;
  for (;;) {
    auto page = pager.next();
    if (!page) {
      failure = page.error();
      break;
    }
    // A null page is the pager's end of the listing, not an error.
    if (!*page) break;
    const fyr::ListObjectsOutput& out = **page;
    if (bucket.empty()) bucket = out.Name;
    count.fetch_add(static_cast<int64_t>(out.Contents.size() + out.CommonPrefixes.size()));
    ObjectsResult split = getObjectsResult(out);
    folders.insert(folders.end(), split.folders.begin(), split.folders.end());
    objects.insert(objects.end(), split.objects.begin(), split.objects.end());
    // Tested before lastPage, so that a next marker is reported only when entries remain beyond
    // the limit. With -limit=1500 the pages ask for 1000 and 500, and the marker is set only if
    // the second one is still truncated.
    if (!out.IsTruncated) break;
    if (lastPage) {
      nextMarker = pager.marker();
      break;
    }
  }
  // Ended before anything is printed, on failure as on success, so the progress text does not mix
  // with the output.
  hint.End();
  if (failure) {
    printError(*failure);
    return assist::fail(assist::UncompeletedError);
  }
  // Gets the prefix as asked for, without the slash that -d may have added to listPrefix.
  printListObjectsResult(folders, objects, c.shortFormat, c.dir, bucket, prefix, nextMarker, c.bytesFormat);
  return {};
}

assist::Status runShareLs(shareLsCommand& c) {
  const std::vector<std::string> words = c.positional();
  if (words.empty()) {
    c.showHelp();
    printLine("Error: Invalid args, please refer to help doc");
    return assist::fail(assist::InvalidArgsError);
  }
  auto grant = c.prepareAccessUrl(words[0], std::span<const std::string>(words).subspan(1));
  if (!grant) {
    printError(grant.error());
    return assist::fail(assist::InvalidArgsError);
  }
  // Not used again by name, so it has to stay a local variable: what it does at the end happens as
  // it is destroyed, on the error returns below too and before grant goes.
  PrefixAtEnd atEnd(grant->prefix);
  // A narrower prefix is fine, a different one is not: with "a/" authorized, "a/b" passes and "b/"
  // is refused here before a request is made. An empty prefix on either side skips the test.
  if (!c.prefix.empty() && !grant->prefix.empty() && !c.prefix.starts_with(grant->prefix)) {
    printLine("Error: Invalid prefix [%s], must start with [%s]", c.prefix, grant->prefix);
    return assist::fail(assist::InvalidArgsError);
  }
  if (!c.bytesFormat.empty() && c.bytesFormat != "human-readable" && c.bytesFormat != "raw") {
    printLine("Error: Invalid bf [%s], possible values are:[human-readable|raw]", c.bytesFormat);
    return assist::fail(assist::InvalidArgsError);
  }
  return listObjects(c, *grant, c.prefix.empty() ? grant->prefix : c.prefix);
}

}  // namespace

// A limit of 2500 gives 1000, 1000 and then 500 with last set; exactly 1000 gives one last page.
// At 0 or less neither branch runs, so full pages follow without an end.
PageSize nextPageSize(int64_t& remaining) {
  PageSize page;
  if (remaining > 1000) {
    remaining -= 1000;
  } else if (remaining >= 1) {
    page.size = remaining;
    page.last = true;
  }
  return page;
}

CommandPtr initShareLs() {
  registerTerminalRestore();
  auto c = std::make_shared<shareLsCommand>();
  c->key = "share-ls";
  c->usage = {"authorization_code [options...]"};
  c->description = "list objects using authorization code and access code";
  // The requests go through the signed URL in the code, so the user needs no keys.
  c->skipCheckAkSk = true;
  c->define = [c = c.get()](OptionParser& fs) {
    c->init(fs);
    fs.boolVar(&c->shortFormat, "s", false, "");
    fs.boolVar(&c->dir, "d", false, "");
    fs.stringVar(&c->marker, "marker", "", "");
    fs.stringVar(&c->bytesFormat, "bf", "", "");
    fs.stringVar(&c->prefix, "prefix", "", "");
    // Without -limit this default of 1000 applies, which is one page; the member's initial 0 would
    // mean no limit.
    fs.intVar(&c->limit, "limit", 1000, "");
  };
  c->helpFunc = printShareLsHelp;
  c->action = [c = c.get()]() -> assist::Status { return runShareLs(*c); };
  return c;
}

}  // namespace command
