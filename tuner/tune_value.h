#pragma once
// The tune value: one 32-bit relay word that sets the tuner's capacitor bank,
// inductor bank and network (capacitor on side A or B, or bypass), sent by the
// link as "MT1%08X;". Its packing and unpacking, the tuner modes, the
// semaphore that keeps the link thread and the user interface from changing
// the word at the same time, and the manual steps of the tuner screen.
#include <cstdint>

#include "station/tuner_fields.h"

namespace varno {

struct Works;

// Highest L or C step the banks have; the value 512 only drives the spare relay.
constexpr int kTuneMaxStep = 511;

// Tuner modes.
constexpr uint8_t kTuneModeNone = 0;    // no network bit: treated as bypass
constexpr uint8_t kTuneModeSideB = 1;   // "CL"
constexpr uint8_t kTuneModeSideA = 2;   // " LC"
constexpr uint8_t kTuneModeBypass = 3;  // "ByP"

// Word bits of C bits 0..9 and of L bits 0..9.
uint32_t capacitorBits(int value);
uint32_t inductorBits(int value);

// Clear all C (or L) bits of tuneVal and set those of value; tuneC / tuneL are
// left to the caller.
void SetC(Works& works, int value);
void SetI(Works& works, int value);

// Bits 0..9 of the word's C (L) field, modulo 512.
int DecodeCapacitaFromTuneval(uint32_t word);
int DecodeInduttanzaFromTuneval(uint32_t word);
// 0 no network bit, 1 side B only, 2 side A only, 3 bypass only; any other
// combination is reported and reads as 0.
uint8_t DecodeModoFromTuneval(uint32_t word);

// Stores the mode; for modes 0..3 sets the network bits and tuneBypass, and
// shows the mode on the tuner screen when it is up. Other modes are only stored.
void SetMode(Works& works, int mode);
// tuneC, tuneL and tuneMode from tuneVal; a word without network bits becomes bypass.
void ReadTnePar(Works& works);

// The mode that the tuner screen's mode key selects after `mode`: 1, 2, 3, then 1 again.
uint8_t nextTunerMode(uint8_t mode);

// Manual tuning from the tuner screen. Each takes the semaphore, changes the
// word, queues it to the tuner and releases the semaphore; it returns true
// when something was sent. The mode key acts only while no tune runs; L and C
// stay within 0..511 (a step past an end changes and sends nothing).
bool TunerModeKey(Works& works);
bool TunerStepL(Works& works, int delta);
bool TunerStepC(Works& works, int delta);

}  // namespace varno
