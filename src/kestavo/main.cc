// The program's entry: applies the build-time settings that are not empty, then starts the
// program (start-up and dispatch live in the command package).

#include <lumiraq/build_config.h>

#include <string>
#include <vector>

#include "assist/flavour.h"
#include "command/core/encryption.h"
#include "command/app/init.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and only the interrupt
  // watcher takes SIGINT, SIGTERM and SIGHUP.
  command::blockInterruptSignal();
  assist::SetCloudType(buildconfig::kFlavour);
  command::SetAesKeyAndIv(buildconfig::kConfigAesKey, buildconfig::kConfigAesIv);
  command::SetAesShareIv(buildconfig::kShareKeyPrefix, buildconfig::kShareAesIv);
  if (std::string(buildconfig::kShareBaseUrl).empty() == false) command::SetShareConsoleUrl(buildconfig::kShareBaseUrl);
  command::Run(std::vector<std::string>(argv, argv + argc));
}
