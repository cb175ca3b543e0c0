#pragma once
// The parameter menu (screens 1 and 2) and the full-screen tables it opens.
namespace varno {
struct Works;
// Fills the menu table menuPar (start-up, from InitMenuNova).
void fillMenuTable(Works& works);
// Draws the menu, the antenna or filter table, or the status bar, as the current screen asks.
void DrawParameters(Works& works);
// Whether the selected menu item is edited octet by octet (a network address).
bool menuItemIsAddress(const Works& works);
// Whether ENTER on the selected menu item opens no editor.
bool menuItemIsReadOnly(const Works& works);
}  // namespace varno
