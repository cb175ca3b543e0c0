#pragma once
// Key dispatch: what a push-button event does on the current screen, and the
// short panel commands that arrive from the remote peer.
namespace varno {

struct Works;

// One button event: button 1..6, heldMask 0 for a short press (reported on
// release) or the mask of held buttons for a long-press or repeat event.
// Returns 1 when a held event should repeat, else 0.
int DecodeTasto(Works& works, int button, int heldMask);
// Carries out the remote panel command in the remote receive buffer.
void dispStat(Works& works);

enum class StandbyResult {
  Done,
  NotAvailable,  // the bypassed amplifier transmits: error 17 raised, nothing switched
  Transmitting,  // stand-by asked under a carrier: nothing switched
};
// The stand-by step of the attenuator key on the main screen, for other
// callers: stand-by puts the amplifier into bypass ("AB1;"); operate leaves
// it ("AB0;") with the attenuator it had. Serialised with key events.
// Asking for the state the amplifier is in already switches and stores nothing.
StandbyResult SetStandby(Works& works, bool standby);
// True when the amplifier is in stand-by (or operating, `standby` false) and
// the panel shows it so: SetStandby would change nothing.
bool StandbyAsIs(const Works& works, bool standby);

}  // namespace varno
