#pragma once
// The serial CAT worker of work mode 2: it polls an FT-817-type transceiver
// with the 5-byte CAT command 00 00 00 00 03 and decodes the packed-BCD answer
// into the operating frequency.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace varno {

struct Works;

constexpr int kCatSerialAnswer = 5;        // four BCD frequency bytes and the mode byte
constexpr int kCatSerialTimeoutMs = 1500;  // no answer: poll again after a pause
constexpr int kCatSerialRetryPauseMs = 1000;
constexpr int kCatSerialDecodePauseMs = 20;
constexpr uint8_t kFt817ReadFreqMode = 0x03;

// Module state of the serial CAT worker.
extern std::atomic<int> catProcessStatus;  // 3 send, 2 receive, 1 decode
extern std::atomic<int> lastCommandSent;   // opcode of the last command, 0 after decoding
extern std::atomic<int> counterimeoutCAT;  // milliseconds waited for the answer
// Back to the state before any worker ran (tests).
void resetCatSerialState();

// The worker thread: runs while works.running and the setup flag EnableCatSerial is '1'.
void CatSerial(Works& works);

// Writes all n bytes, repeating partial writes, and restarts the answer timeout. 0 or -1.
int writeSerialCatPort(int fd, const void* buffer, size_t n);

// Decodes an answer to the frequency poll into catSerFreq (Hz) and modeCat;
// a frequency byte that is not two decimal digits leaves the frequency alone.
void DecodeCatSerialCmd(Works& works, const uint8_t* answer, size_t length);

// 0 when both nibbles are decimal digits, 1 otherwise.
int VerifyByteFreq(uint8_t byte);

}  // namespace varno
