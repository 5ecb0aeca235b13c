#pragma once

// GTK shows a control's tooltip in a window of its own and hides it when the pointer leaves the
// control or the control goes from the screen. A popup holds the pointer while it is open, so a
// control in it may never be told that the pointer left: the popups' host hides the tooltips
// itself when a popup goes or steps aside, and when the pointer leaves it.

namespace Platform
{
// Hides every tooltip the program shows.
void HideTooltips();
}  // namespace Platform
