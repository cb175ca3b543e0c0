// varno: the station on the amplifier's own hardware. No arguments.
#include <memory>

#include "main/station.h"
#include "station/works.h"

int main() {
  auto works = std::make_unique<varno::Works>();
  return varno::runStation(*works);
}
