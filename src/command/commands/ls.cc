/*
 * Turns the parsed options and the cloud URL into one of several listings, and carries out the
 * object listing itself. The action settles the account and client, then the URL and the byte
 * format, and hands bucket and key to a listing; without a URL it falls back to the bucket
 * listing. The object listing pulls pages through a pager into an output that prints only after
 * the last page, while a spinner shows the running count.
 */
#include "command/commands/ls.h"

#include <atomic>
#include <memory>
#include <optional>

#include "assist/exit_codes.h"
#include "assist/hint.h"
#include "command/core/console.h"
#include "command/core/option_parser.h"
#include "command/i18n/catalog.h"
#include "command/i18n/format.h"
#include "command/task/helpers.h"
#include "command/task/listing.h"
#include "command/transfer/listing_pager.h"

namespace command {

namespace {

void printLsHelp() {
  const i18n::PrinterWrapper* p = i18n::GetCurrentPrinter();
  printSummary(*p, "list objects uploads in a bucket");
  const std::string s = commandCommonSyntax();
  printNumberedSyntax(*p, {"lumiraq ls [-s] [-j=1] [-limit=1]" + s,
                           "lumiraq ls oss://bucket[/prefix] [-s] [-d] [-bf=xxx] [-limit=1] " + s,
                           "lumiraq ls oss://bucket[/prefix] [-s] [-d] [-limit=1]" + s});
  p->Printf("Options:");
  printOptionHelp(*p, "-s", "show results in brief mode");
  printOptionHelp(*p, "-j=1",
                  "the maximum number of concurrent jobs for querying the storage classes of buckets, the default "
                  "value can be set in the config file");
  printOptionHelp(*p, "-d", "list objects and sub-folders in the current folder");
  printOptionHelp(*p, "-public", "use public datasets");
  printOptionHelp(*p, "-ent-pub", "use enterprise public datasets");
  printOptionHelp(*p,
                  "-bf=xxx",
                  "the bytes format in results when listing objects or listing versions of objects, possible values "
                  "are [human-readable|raw]");
  printOptionHelp(*p, "-limit=1000", "show results by limited number");
  commandCommonHelp(*p);
}

}  // namespace

ListingScope listingScopeOf(const lsCommand& c, const std::string& prefix) {
  ListingScope scope;
  scope.prefix = prefix;
  if (c.dir) {
    // With -d the prefix "a/b" becomes "a/b/", so the listing shows what lies inside that folder
    // and not siblings such as "a/bc". An empty prefix stays empty, because a lone "/" would match
    // only keys that begin with one.
    scope.delimiter = "/";
    if (!scope.prefix.empty() && !scope.prefix.ends_with("/")) scope.prefix += "/";
  }
  return scope;
}

assist::Status lsCommand::listObjects(const std::string& bucket, const std::string& prefix) {
  auto client = storage();
  if (!client) {
    printError(client.error());
    return assist::fail(assist::UncompeletedError);
  }
  const ListingScope scope = listingScopeOf(*this, prefix);
  fyr::ListObjectsInput input;
  input.Bucket = bucket;
  input.Prefix = scope.prefix;
  input.Delimiter = scope.delimiter;
  input.RequestPayer = payer;
  ObjectListingOutput output(brief, dir, bucket, prefix, bytesFormat);

  // Shared by the page callback, which adds to it, and the spinner's message, which reads it;
  // being atomic, it allows the two to run on different threads. It is declared before the spinner
  // so that it is destroyed after it.
  std::atomic<int64_t> received{0};
  assist::HintV2 spinner;
  spinner.MessageFunc = [&received] {
    int64_t n = received.load();
    return i18n::format("Listing objects %s", {n > 0 ? "[" + std::to_string(n) + "]" : std::string()});
  };
  spinner.Start();

  ListingPager pager(clientPageFetcher(**client, input), bucket, marker, limit);
  std::optional<assist::Error> failed = takeAllPages(pager, [&](const auto& page) {
    // Folders count as well as objects: a page with 3 objects and 2 common prefixes adds 5.
    received.fetch_add(static_cast<int64_t>(page.Contents.size() + page.CommonPrefixes.size()));
    output.addPage(page);
  });
  spinner.End();

  if (failed) {
    printError(*failed);
    return assist::fail(assist::UncompeletedError);
  }
  if (auto st = output.print(pager.stoppedAt()); !st) {
    printError(st.error());
    return assist::fail(assist::UncompeletedError);
  }
  return {};
}

CommandPtr initLs() {
  auto c = std::make_shared<lsCommand>();
  c->key = "ls";
  c->usage = {"[cloud_url] [options...]"};
  c->description = "list objects/multipart uploads in a bucket";
  c->skipCheckAkSk = true;
  // The callbacks hold a plain pointer because the record owns them; a shared pointer captured
  // here would make the record keep itself alive for good.
  c->define = [c = c.get()](OptionParser& fs) {
    fs.boolVar(&c->brief, "s", false, "");
    fs.boolVar(&c->dir, "d", false, "");
    fs.stringVar(&c->bytesFormat, "bf", "", "");
    fs.intVar(&c->limit, "limit", 1000, "");
    fs.intVar(&c->jobs, "j", 0, "");
    fs.boolVar(&c->bPublic, "public", false, "");
    fs.boolVar(&c->bEntPublic, "ent-pub", false, "");
  };
  c->helpFunc = printLsHelp;
  c->emptyArgsAction = [c = c.get()]() -> assist::Status {
    printStart();
    return c->listBuckets();
  };
  c->action = [c = c.get()]() -> assist::Status {
    // The record skips the key check, so account and client are set up here, with the two dataset
    // flags.
    if (auto st = requestAccountAndClient(*c, c->bPublic, c->bEntPublic); !st) return st;
    std::string url;
    if (auto st = c->prepareCloudUrl(url); !st) {
      // This returns before the printStart below, since emptyArgsAction prints its own.
      if (st.error().is(assist::EmptyArgsError) && c->emptyArgsAction) return c->emptyArgsAction();
      printError(st.error());
      return assist::fail(assist::InvalidArgsError);
    }
    std::string bucket;
    std::string key;
    if (auto st = splitUrlAndCheckPayer(*c, url, bucket, key); !st) return st;
    if (!c->bytesFormat.empty() && c->bytesFormat != "human-readable" && c->bytesFormat != "raw") {
      printLine("Error: Invalid bf [%s], possible values are:[human-readable|raw]", c->bytesFormat);
      return assist::fail(assist::InvalidArgsError);
    }
    printStart();
    keepFreedPageMemory();
    // all wins over multipart, and multipart over version. With all, version still chooses what is
    // listed first, and a failure there ends the command before the uploads are listed.
    if (c->all) {
      if (auto st = c->version ? c->listVersions(bucket, key) : c->listObjects(bucket, key); !st) return st;
      printLine("");
      return c->listMultipartUploads(bucket, key);
    }
    if (c->multipart) return c->listMultipartUploads(bucket, key);
    if (c->version) return c->listVersions(bucket, key);
    return c->listObjects(bucket, key);
  };
  return c;
}

}  // namespace command
