#pragma once

// Panel pictures of tens of megapixels on this platform: how the program keeps their memory and
// their drawing cheap.
// - Every image operation allocates its result afresh, and on these machines the first touch of
//   each 4 KiB page costs about 20 us: 0.3 s for one 20-megapixel BGRA picture. Backed by
//   transparent huge pages, the same block costs one fault per 2 MiB. The C library does that
//   for its large blocks when asked through its tunables, which it reads only when a process
//   starts.
// - The toolkit's road from pixels to a drawable bitmap (image, bitmap, graphics bitmap) converts
//   the pixels three times; the renderer's own image surface takes BGRA pixels directly.

#include <memory>

#include <opencv2/core.hpp>
#include <wx/graphics.h>

namespace Platform
{
// Restarts the program once with the C library's huge-page tunable in its environment, unless
// the system offers no transparent huge pages or the setting is there already. Call first thing
// in main; returns when no restart is needed or the restart failed (the program then runs as
// it is), and in the restarted process, which keeps the name the program was started under and
// takes back the environment of the start, so that the processes it starts do not inherit the
// tunable.
void UseHugePagesForLargeBlocks(char** argv);

// A graphics bitmap of an 8-bit picture of one, three or four channels (grey, BGR, BGRA), made
// straight into the renderer's image surface; an opaque BGRA picture is shown from its own
// pixels, which the bitmap keeps (a change of them shows at the next drawing). Null for an empty
// or unsupported matrix.
wxGraphicsBitmap MakeGraphicsBitmap(const cv::Mat& image);
// The same in two steps, so that the pixels are converted off the GUI thread: the renderer's
// image surface of the picture, made on any thread (null for an empty or unsupported matrix),
// and on the GUI thread the graphics bitmap of such a surface (null for none, or when the
// renderer is not the one whose surfaces these are).
std::shared_ptr<void> MakeImageSurface(const cv::Mat& image);
wxGraphicsBitmap MakeGraphicsBitmap(const std::shared_ptr<void>& surface);

// A copy of a graphics bitmap made by MakeGraphicsBitmap (or any bitmap of the renderer's 32-bit
// image surfaces) with every factor-th pixel of every factor-th row, the middle one of each
// factor x factor block: what a nearest-neighbour drawing at 1/factor scale or less shows, read
// from factor squared fewer pixels. Null when the bitmap is not such a surface or factor is
// below 2.
wxGraphicsBitmap ReduceGraphicsBitmap(const wxGraphicsBitmap& bitmap, int factor);
}  // namespace Platform
