#pragma once

namespace Platform
{
// The message each page web process sends the program as it starts: a boolean, whether its
// script heap is collected in full collections only.
inline constexpr const char* kPageProcessMessage = "TavroPageProcessReady";
}  // namespace Platform
