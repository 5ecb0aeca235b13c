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

// The pixels of a graphics bitmap that is one of the renderer's 32-bit image surfaces, as an
// 8-bit four-channel matrix over the surface's own memory (valid while the bitmap lives):
// premultiplied BGRA, or with opaque set, BGR and a fourth byte that is no alpha. Empty for any
// other bitmap. With keeper given, it is set to what keeps those pixels valid on any thread
// whatever becomes of the bitmap: a reference to a surface made by MakeImageSurface. It stays null
// for any other surface (the toolkit's own bitmaps free their pixels with themselves).
cv::Mat GraphicsBitmapPixels(const wxGraphicsBitmap& bitmap, bool& opaque,
                             std::shared_ptr<const void>* keeper = nullptr);
// The same of a surface MakeImageSurface made, on any thread (valid while the surface lives);
// the graphics bitmap made of it later shows these pixels.
cv::Mat SurfacePixels(const std::shared_ptr<void>& surface, bool& opaque);
// A graphics bitmap of a view's 8-bit BGRA pixels (straight alpha, or premultiplied as set),
// made in surface, which is kept for the next view and used again while the size stays: a fresh
// surface of a screenful costs its first touches at every paint. Null when the renderer takes no
// such surface.
wxGraphicsBitmap MakeViewBitmap(const cv::Mat& view, bool premultiplied, std::shared_ptr<void>& surface);
}  // namespace Platform
