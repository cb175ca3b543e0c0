#pragma once
// Temperature and fan control.
namespace varno {
struct Works;
// Loads the fan table /opt/set/ventola.txt; returns its steps, -1 without a file.
int ReadVentolaFile(Works& works);
// Thermistor count (12-bit ADC) to degrees Celsius, clamped to -10..80.
float CalcolaTemp(int count);
// The top of what CalcolaTemp reads: the sensor may be anywhere above it.
constexpr float kTempReadMax = 80.0f;
// Chooses the amplifier and CPU fan speeds after a status reply.
void searchPercentVentola(Works& works);
// Temperature of the first fan-table step with this percent, 0 when none has it.
float SearchTemperatureFromVentola(const Works& works, int percent);
// Supervision of one PA temperature against its limit; a reading at the top of
// the sensor's range is over any limit. The alarm is listed once its
// protection commands are queued: a full ring leaves it to the next reading.
void GestTemperatureFunction(Works& works, int alarmCode, int endCode, int warnCode, float t, float limit);
// True while a PA over-temperature alarm stands (the amplifier is in stand-by).
bool temperatureAlarmStands(const Works& works);
// Temperature log: -1 deletes it, 0 appends a line, 1 appends a line marked as protection.
void LogTempFunction(Works& works, int mode);
}  // namespace varno
