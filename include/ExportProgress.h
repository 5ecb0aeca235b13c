#pragma once

#include <functional>

// How a long export tells how far it is: called now and then with the number of steps done, out
// of the total its caller was told. False when the user cancelled: the export then stops and
// leaves the file it would have replaced as it was.
using ExportProgress = std::function<bool(int done)>;
