#pragma once
// The amplifier link worker: the only writer of the micro's serial port. It
// sends one framed command at a time ("%02x" CRC-8 digits, the command text,
// ';'), waits for the reply, checks its CRC, hands it to the reply decoder and
// chooses the next command: a status poll ("ST;") alternating with one queued
// command or a frequency poll ("FM;").
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/commands.h"

namespace varno {

struct Works;

// The link's own states; every other state 0..43 sends the command of its
// number (link/commands.h).
constexpr int kLinkStatusPoll = kCmdStatus;  // the default next state
constexpr int kLinkWaitReply = 2;
constexpr int kLinkDecode = 3;
constexpr int kLinkFreqPoll = kCmdFrequencyQuery;  // when no command is queued
constexpr int kLinkParked = 31;  // after "MR1;": the port is left to the firmware update

// Reply budget: a whole reply must arrive within this time after the transmission.
constexpr int kReplyBudgetMs = 1500;
// Receive buffer of one frame.
constexpr size_t kRxBufferSize = 500;

// What the link thread does next (written by the link thread only).
extern std::atomic<int> linearProcessStatus;
// Milliseconds waited for the reply since the last transmission.
extern std::atomic<int> counterrortimeout;

// Thread body: opens the port and runs the link until works.running drops.
void Linear(Works& works);
// Opens and configures the port of the setup's LinPort; on failure sets the
// station's fatal error. Returns 0 or -1.
int OpenLinear(Works& works);
// Sends one command text (its ';' included) with its CRC prefix. Returns 0, or
// -1 when the port is unusable.
int writeLinearPort(int fd, const char* text, size_t length, Works& works);
// CRC-8/MAXIM (reflected polynomial 0x8C, initial 0, no final inversion).
uint8_t Sys_Crc8Calculation(const uint8_t* bytes, size_t length);
// Records the two letters and the state of the command about to be sent.
void LastCmdSent(Works& works, char letter1, char letter2, int state);
// Chooses the next state after a handled reply other than a status reply.
void NextCmdPriority(Works& works, int defaultState);
// Retries the last command, or after three retries gives it up (error 4).
void GestRetrayCMD(Works& works);
// Value of one hexadecimal digit, -1 for any other character.
int charToInt(char c);
// Takes the oldest queued command off the ring as the next state. A number
// that is not a command is dropped (logged) and the fallback state taken.
int takeQueuedState(Works& works, int fallback);

}  // namespace varno
