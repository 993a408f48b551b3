#include "command/command.h"

#include "command/config.h"
#include "command/init.h"
#include "command/log.h"

namespace command {

std::string defaultCommand::getDescription(const i18n::PrinterWrapper* printer) const {
  return printer != nullptr ? printer->Sprintf(description) : description;
}

assist::Status defaultCommand::parse(const std::vector<std::string>& args) {
  args_ = args;
  // The option step (parser, -config, credential options and their checks) goes here.
  if (!action) return {};
  // A reload starts from a clean state: logs closed, storage clients dropped.
  doClean();
  if (auto st = loadConfiguration(); !st) return st;
  // The storage client is created here too, with the tool log (initClientAndLog).
  initToolLogFromConfig();
  return action();
}

}  // namespace command
