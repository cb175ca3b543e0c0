// libFuzzer target: the control port's line parser and the answer format on
// arbitrary lines, and the settings-file reader on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/control_port.h"
#include "control/protocol.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    varno::plat::setTraceToStderr(false);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);  // exactly the input: reads past it are caught
  const varno::control::Request request = varno::control::parseLine(text);
  const std::string reply = varno::control::formatReply(request, {{"Key", "value"}}, request.error);
  // Every answered request ends its answer with a line feed.
  if (request.command != varno::control::Command::None && request.command != varno::control::Command::Quit &&
      (reply.empty() || reply.back() != '\n'))
    __builtin_trap();
  varno::parseControlSettings(text);
  return 0;
}
