/*
 * Fills request records that have no input record of their own; trans copies the fields out, so a
 * stream body is passed on as the same borrowed pointer.
 */
#include "fyr/model.h"

namespace fyr {

assist::Result<TransResult> DefaultSerializable::trans() const { return TransResult{params, headers, data}; }

DefaultSerializable newSubResourceSerial(const SubResourceType& subResource, const std::vector<extensionOptions>& options) {
  DefaultSerializable record;
  // Parameters an option writes land here and are dropped.
  ParamMap scratch;
  for (const auto& option : options) {
    if (!option(record.headers, scratch, false)) {
      record.headers.clear();
      break;
    }
  }
  record.params[subResource] = "";
  return record;
}

void setHeaders(HeaderMap& headers, const std::string& name, std::vector<std::string> values, bool useFyrPrefix) {
  headers[(useFyrPrefix ? "x-fyr-" : "x-amz-") + name] = std::move(values);
}

}  // namespace fyr
