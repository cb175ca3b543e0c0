#include "link/fan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "link/command_ring.h"
#include "link/commands.h"
#include "link/errors.h"
#include "link/metering.h"
#include "link/replies.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "station/settings_files.h"
#include "station/works.h"

namespace varno {

using plat::logErr;
using plat::trace;

namespace {

// Thermistor characteristic of the PA sensors (10 kOhm NTC): degrees Celsius
// and kOhm, resistances falling.
struct ThermistorPoint {
  float celsius;
  float kohm;
};
constexpr ThermistorPoint K_T_R[] = {
    {-40, 347.808f}, {-35, 248.591f}, {-30, 179.973f}, {-25, 131.832f}, {-20, 97.679f}, {-15, 73.119f},
    {-10, 55.301f},  {-5, 42.257f},   {0, 32.582f},    {5, 25.324f},    {10, 19.847f},  {15, 15.679f},
    {20, 12.478f},   {25, 10.0f},     {30, 8.068f},    {35, 6.552f},    {40, 5.353f},   {45, 4.399f},
    {50, 3.635f},    {55, 3.020f},    {60, 2.521f},    {65, 2.115f},    {70, 1.783f},   {75, 1.510f},
    {80, 1.284f},    {85, 1.096f},    {90, 0.939f},    {95, 0.808f},    {100, 0.698f},  {105, 0.605f},
    {110, 0.527f},   {115, 0.460f},   {120, 0.403f},   {125, 0.354f},
};
constexpr int kAdcFullScale = 4095;
constexpr float kColdest = -40.0f;  // colder than the table
constexpr float kHottest = 80.0f;   // hotter than the table
constexpr float kShownMin = -10.0f;
constexpr float kShownMax = kTempReadMax;

constexpr const char* kFanFile = "/opt/set/ventola.txt";
constexpr const char* kTempLogFile = "/opt/set/LOGtemp.txt";
constexpr size_t kFanLineMax = 255;
constexpr int kPaAlarmCodes[] = {2, 22};  // over-temperature of PA1 and PA2

float clampShown(float t) { return t < kShownMin ? kShownMin : t > kShownMax ? kShownMax : t; }

int firstPercent(const std::vector<FanStep>& tab) { return tab.front().percent; }

// The fan table's percent for temperature t: the step whose range holds t,
// the first step below the table, the last one above it.
int percentFor(const std::vector<FanStep>& tab, float t) {
  for (size_t i = 0; i + 1 < tab.size(); ++i)
    if (tab[i].temp <= t && t < tab[i + 1].temp) return tab[i].percent;
  if (tab.back().temp <= t) return tab.back().percent;
  return firstPercent(tab);
}

// A fan table line: "temperature percent". False for a line that does not
// hold two usable numbers.
bool parseFanLine(const std::string& line, FanStep& step) {
  float temp = 0, percent = 0;
  if (std::sscanf(line.c_str(), "%f %f", &temp, &percent) != 2) return false;
  if (!std::isfinite(temp) || !std::isfinite(percent)) return false;
  step.temp = temp;
  step.percent = static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  return true;
}

// Appends text with one write, so a line is never interleaved or split by
// another writer of the file.
bool appendWhole(const std::string& hostFile, const std::string& text) {
  const int fd = open(hostFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t n = write(fd, text.data(), text.size());
  const bool ok = n == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string temperatureLogLine(const Works& w, int mode) {
  char line[256];
  const int tx = (w.stStatus2 & 0x01) ? 1 : 0;
  std::snprintf(line, sizeof line, "%s , %d,%04.01f,%04.01f,%02.01fW,%03.02f,%04.01fV,%04.01fA%s", dateTimeCopy(w).c_str(), tx,
                w.tempPa1.load(), w.tempPa2.load(), w.pwrFwd.load(), w.swr.load(), CalvTensVadcAmp(w, w.paVoltAdc),
                PaCurrentAmps(w.rawCurrent), mode == 1 ? " -> protezione attiva\n" : "\n");
  return line;
}

}  // namespace

float CalcolaTemp(int count) {
  if (count >= kAdcFullScale) return count == kAdcFullScale ? clampShown(kColdest) : kHottest;
  const float r = count < 0 ? -1.0f : static_cast<float>(count) * 10.0f / static_cast<float>(kAdcFullScale - count);
  for (size_t i = 0; i < std::size(K_T_R); ++i) {
    if (!(K_T_R[i].kohm < r)) continue;
    if (i == 0) return clampShown(kColdest);
    const ThermistorPoint& a = K_T_R[i - 1];
    const ThermistorPoint& b = K_T_R[i];
    return clampShown(a.celsius + (b.celsius - a.celsius) * (r - a.kohm) / (b.kohm - a.kohm));
  }
  return clampShown(kHottest);
}

void GestTemperatureFunction(Works& w, int alarmCode, int endCode, int warnCode, float t, float limit) {
  // While errors are masked (before the micro acknowledged its start-up) no
  // entry can be recorded, so an alarm would be taken again on every reply
  // and flood the command ring with protection commands; supervision starts
  // with the acknowledgement.
  if (w.errorsMasked & 0x01) return;
  const float h = static_cast<float>(w.isteresi1.load());
  if (t > limit || t >= kTempReadMax) {
    if (ExistError(w, alarmCode)) return;
    // Stand-by: an amplifier too hot to run is taken out of line ("AB0;",
    // bypass off, would put it on the air).
    if (!AttivaDisattivaProtezione(w, 1) || queueProtectionCommand(kCmdStandBy, w) < 0) {
      trace("!!!!  TEMP ALLARM: %02.02f (%i), command ring full: again at the next reading\n", t, alarmCode);
      return;
    }
    DeleteErrore(w, warnCode);
    DeleteErrore(w, endCode);
    AddErrore(w, alarmCode);
    if (w.enableLogTemp == 1) {
      LogTempFunction(w, 1);
      w.tempLogActive = 0;
    }
    trace("!!!!  TEMP ALLARM: %02.02f (%i)\n", t, alarmCode);
  } else if (t < limit - h) {
    if (ExistError(w, alarmCode)) {
      // Cooled: the amplifier stays out of line behind a latched entry until
      // the reset key, so the operator puts it back on the air.
      DeleteErrore(w, alarmCode);
      IncPNTIn_CMDLinear(kCmdStandBy, w);
      AddErrore(w, endCode);
      trace("!!!! END TEMPERATURE ERROR (%i)\n", alarmCode);
    }
    if (ExistError(w, warnCode)) {
      DeleteErrore(w, warnCode);
      trace("!!!! WARNING: Warning Temperatura Rientrato!! (%i)\n", warnCode);
    }
  } else if (!ExistError(w, alarmCode) && !ExistError(w, warnCode)) {
    AddErrore(w, warnCode);
    trace("!!!! WARNING: Quasi in Temperatura!! (%i)\n", warnCode);
  }
}

bool temperatureAlarmStands(const Works& w) {
  for (int code : kPaAlarmCodes)
    if (ExistError(w, code)) return true;
  return false;
}

float SearchTemperatureFromVentola(const Works& w, int percent) {
  for (const FanStep& step : w.fanTab)
    if (step.percent == percent) return step.temp;
  return 0.0f;
}

void searchPercentVentola(Works& w) {
  if (!w.loadDone || w.fanCmdPending) return;
  const float t = std::max(w.tempPa1.load(), w.tempPa2.load());
  const float h2 = static_cast<float>(w.isteresi2.load());

  // Without a fan table the start-up 100 % stays.
  if (!w.fanTab.empty()) {
    const int percent = percentFor(w.fanTab, t);
    w.fanPercent = percent;
    const int sent = w.fanPercentSent;
    if (percent != sent && (percent > sent || SearchTemperatureFromVentola(w, sent) - h2 > t)) {
      if (IncPNTIn_CMDLinear(kCmdFan, w) < 0) return;  // ring full: chosen again at the next reply
      w.fanCmdPending = 1;
      w.fanPercentSent = percent;
      if (percent == 0) w.cpuFanPercentSent = 0;
      trace("--->1 VENTOLA: %d (%02.02f°C)\n", percent, t);
    }
  }

  // The board's own fan runs through the PA fan while that one is off.
  if (w.fanPercentSent != 0) return;
  const float c = std::max(w.cpuTemp.load(), w.gpuTemp.load());
  const int limit = w.cpuTempVentola;
  const int cpuPercent = c >= static_cast<float>(limit) ? w.cpuPercVentola.load() : 0;
  w.cpuFanPercent = cpuPercent;
  const int cpuSent = w.cpuFanPercentSent;
  if (cpuPercent == cpuSent) return;
  if (cpuPercent < cpuSent && !(static_cast<float>(limit) - h2 > c)) return;
  if (IncPNTIn_CMDLinear(kCmdCpuFan, w) < 0) return;
  w.cpuFanPercentSent = cpuPercent;
  trace("--->2 VENTOLA CPU: %d (%02.02f°C)\n", cpuPercent, c);
}

int ReadVentolaFile(Works& w) {
  w.fanTab.clear();
  std::ifstream in(plat::hostPath(kFanFile));
  if (!in) {
    std::fprintf(stderr, "Ventola File not FOUND!!\n");
    logErr("can't open %s", kFanFile);
    return -1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > kFanLineMax) line.resize(kFanLineMax);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == ';') continue;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;  // a blank line is no step
    lines.push_back(line);
  }
  trace("N row Ventola File %d \n", static_cast<int>(lines.size()));
  trace("Setup3 \n");
  for (const std::string& line : lines) {
    FanStep step;
    if (!parseFanLine(line, step)) {
      logErr("ventola.txt: line \"%.40s\" is not a temperature and a percent, skipped", line.c_str());
      continue;
    }
    w.fanTab.push_back(step);
    trace("->t:%.02f: %d \n", step.temp, step.percent);
  }
  return static_cast<int>(w.fanTab.size());
}

// The link thread (alarms, first transmission) and the supervisor (periodic
// lines) both log; the settings writer's lock keeps their remounts and those
// of every other settings file from overlapping.
void LogTempFunction(Works& w, int mode) {
  changeSettingsFiles([&] {
    if (mode == -1) {
      char command[64];
      std::snprintf(command, sizeof command, "rm %s", kTempLogFile);
      return plat::shellRun(command);
    }
    const std::string file = plat::hostPath(kTempLogFile);
    std::string text;
    if (access(file.c_str(), F_OK) != 0) text = ";TX,Temp1,Temp2,FDD,SWR\n";
    text += temperatureLogLine(w, mode);
    if (appendWhole(file, text)) return 0;
    logErr("can't write %s error %d", kTempLogFile, errno);
    return -1;
  });
}

}  // namespace varno
