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

}  // namespace varno
