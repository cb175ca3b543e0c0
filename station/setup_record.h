#pragma once
// The setup record: each value of the setup file /opt/set/setup.txt as
// fixed-width text, and the typed station-record copies of the numeric ones,
// which the rest of the station reads.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace varno {

// Fixed-width text fields, in file order. Character fields are single bytes
// read by other workers as run conditions ("0"/"1", "2" for WebSocket).
// String and number fields hold NUL-terminated text of at most width-1 bytes.
struct SetupRecord {
  std::atomic<char> EnableKeyb;
  std::atomic<char> EnableSpi;
  std::atomic<char> EnableTouch;
  std::atomic<char> DelayedTouch;
  std::atomic<char> EnableRead;
  std::atomic<char> EnableWrite;
  std::atomic<char> EnableCAT;
  std::atomic<char> EnableExtIO;  // no key
  std::atomic<char> EnableLinear;
  std::atomic<char> EnableTime;
  std::atomic<char> EnableGPIO;
  std::atomic<char> WebSocket;
  char Pitch[10];
  char Quality[4];
  char AudioIn[20];
  std::atomic<char> EnableFFT;
  std::atomic<char> EnableFFTData;  // no key
  std::atomic<char> Enable1600;
  char Divide[3];
  char InChannels[2];
  char AudioCompress[10];
  char Multiplier[3];
  char AudioOut[20];
  char Server[16];
  char CatPort[13];
  char SerPort[13];
  char LinPort[13];
  std::atomic<char> NumAntenna;
  std::atomic<char> EnablePwrPeak;
  std::atomic<char> TempMode;
  std::atomic<char> FreqSensIn;
  char FreqPeriodTime[5];
  std::atomic<char> Attenuator;
  std::atomic<char> AttenuatorTune;
  char SWRescAutoTune[6];
  std::atomic<char> ViewTimeStr;
  std::atomic<char> ViewTemp;
  char MaxTemperature[6];
  char MaxTemperature2[6];
  std::atomic<char> AutoTuneMaxCicli;
  std::atomic<char> PowerUnits;
  std::atomic<char> SaveScreenIdx;
  std::atomic<char> AutoTuneMode;
  char MaxTempAllowed[6];
  char PSpar1[6];
  char PSpar2[6];
  char PSpar3[6];
  char PSpar4[6];
  std::atomic<char> Isteresi1;
  std::atomic<char> Isteresi2;
  char OffsetPlot[6];
  char RefLevelPlot[6];
  char RefPosPlot[6];
  char PointDivPlot[6];
  std::atomic<char> EnableCatSerial;  // no key
  char CatSerialPort[13];
  char TUNEenabled[4];
  char NumBanco[4];
  char GMpar1[6];
  char GMpar2[6];
  char Peak_media[6];
  char Peak_ValDec[6];
  char Peak_TimeDec[6];
  char Peak_Time[6];
  char MAXbank[4];
  char BTN_longpress_Time[6];
  std::atomic<char> EnableDebug;
  std::atomic<char> EnableLOGTemp;
  char AudioBuffers[6];
  std::atomic<char> AutoTuneTipo;
  char CPUTempVentola[6];
  char CPUPercVentola[6];
};
static_assert(sizeof(SetupRecord) == 322, "the setup record is 322 bytes of text");

// Typed station-record copies of setup values.
struct SetupMirrors {
  std::atomic<int> divide{0};
  std::atomic<int> audioCompress{0};  // Opus bit rate, 0 = uncompressed
  std::atomic<int> audioPeriod{0};    // frames per audio period
  std::atomic<uint16_t> tcpPort{0};
  std::atomic<int> numAntenna{0};  // 0-based
  std::atomic<uint8_t> enablePwrPeak{0};
  std::atomic<uint8_t> tempMode{0};
  std::atomic<uint8_t> freqSensIn{0};
  std::atomic<int> freqPeriodTime{0};
  std::atomic<uint8_t> attenuator{0};
  std::atomic<uint8_t> attenuatorTune{0};
  std::atomic<float> swrEscAutoTune{0};
  std::atomic<uint8_t> viewTimeStr{0};
  std::atomic<uint8_t> viewTemp{0};
  std::atomic<float> maxTemperature{0};
  std::atomic<float> maxTemperature2{0};
  std::atomic<uint8_t> autoTuneMaxCicli{0};
  std::atomic<uint8_t> powerUnits{0};
  std::atomic<uint8_t> saveScreenIdx{0};
  std::atomic<uint8_t> autoTuneMode{0};
  std::atomic<int> maxTempAllowed{0};
  std::atomic<int> psPar1{0};
  std::atomic<int> psPar2{0};
  std::atomic<int> psPar3{0};
  std::atomic<int> psPar4{0};
  std::atomic<uint8_t> isteresi1{0};
  std::atomic<uint8_t> isteresi2{0};
  std::atomic<double> offsetPlot{0};
  std::atomic<int> refLevelPlot{0};
  std::atomic<int> refPosPlot{0};
  std::atomic<int> pointDivPlot{0};
  std::atomic<uint8_t> tuneEnabled{0};
  std::atomic<int> numBanco{0};
  std::atomic<int> gmPar1{0};
  std::atomic<int> gmPar2{0};
  std::atomic<int> maxBank{0};
  std::atomic<uint8_t> enableDebug{0};
  std::atomic<uint8_t> enableLogTemp{0};
  std::atomic<int> audioBuffers{0};
  std::atomic<int> cpuTempVentola{0};
  std::atomic<int> cpuPercVentola{0};
};

}  // namespace varno
