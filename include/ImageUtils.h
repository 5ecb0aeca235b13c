#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>

#include "KMeansSettings.h"
#include "Variogram.h"

// How small objects are repainted: from the colours of their grown bounding box, or of the ring
// of 4-neighbours around them.
enum class CleanMethod
{
    BoundingBox = 0,
    Boundary = 1,
};

// Hash of a BGRA colour: the 64-bit FNV-1a hashes of the four bytes, shifted by 0 to 3 bits and
// combined by exclusive or.
struct ColourHash
{
    std::size_t operator()(const cv::Vec4b& colour) const noexcept
    {
        auto fnv = [](std::uint8_t byte) {
            return (UINT64_C(0xcbf29ce484222325) ^ byte) * UINT64_C(0x100000001b3);
        };
        return static_cast<std::size_t>(fnv(colour[0]) ^ (fnv(colour[1]) << 1) ^ (fnv(colour[2]) << 2) ^
                                        (fnv(colour[3]) << 3));
    }
};

// Pixel counts per colour (all four bytes compared).
using ColourCountMap = std::unordered_map<cv::Vec4b, int, ColourHash>;

// Colour quantisation result: the fit and the distinct colours found, most frequent first.
struct QuantiseResult
{
    double compactness = 0.0;  // sum of squared distances from the centres, channels scaled to 0..1
    std::vector<cv::Vec4b> colours;
};

// The instruction sets the nearest-centre pass of the colour quantisation can use: Fastest is the
// widest the processor has (AVX-512, AVX2, else Portable). Every path gives the same result.
enum class QuantisePath
{
    Fastest,
    Portable,
    Avx2,
    Avx512,
};

// Small operations on panel images shared by the import road, dialogs and exports.
namespace ImageUtils
{
// Where the image utilities write their complaints on the calling thread: the standard error
// stream, unless an ErrorsTo of this thread names another. Work on a worker thread keeps its
// complaints for its caller that way, without touching the process's own stream.
std::ostream& Errors();

// While it lives, the calling thread's complaints go to the stream.
class ErrorsTo
{
public:
    explicit ErrorsTo(std::ostream& stream);
    ~ErrorsTo();
    ErrorsTo(const ErrorsTo&) = delete;
    ErrorsTo& operator=(const ErrorsTo&) = delete;

private:
    std::ostream* previous;
};

// Colour quantisation by k-means (8-bit BGRA source). dst receives the source with every pixel
// replaced by its cluster's colour; result.compactness the fit, and result.colours gains each
// distinct cluster colour that holds pixels and is not already listed, largest cluster first.
// With settings.autoOptimise the number of clusters (at most settings.classesToFind) is chosen
// by the elbow rule. Counts and attempts below 1 count as 1, and never more clusters than pixels
// are asked for. Large images are clustered on an even random sample of their pixels and then
// every pixel takes its nearest centre. The k-means seeding draws from the calling thread's
// cv::theRNG(). dst's own buffer is written when it already has src's size and type and nothing
// else shares it (dst may be src itself); otherwise dst gets a new one. False, with a message on
// stderr and dst and result untouched, for an empty or non-BGRA source.
// False, with nothing found, once stop is set: it is looked at between k-means runs and rows.
bool QuantiseColours(const cv::Mat& src, cv::Mat& dst, const KMeansSettings& settings, QuantiseResult& result,
                     const std::atomic<bool>* stop = nullptr);

// The same on a given path; also false, with a message, when the processor lacks that path.
bool QuantiseColours(const cv::Mat& src, cv::Mat& dst, const KMeansSettings& settings, QuantiseResult& result,
                     QuantisePath path, const std::atomic<bool>* stop = nullptr);

// Whether this processor and build can take path.
bool HasQuantisePath(QuantisePath path);

// Turns src clockwise by angle degrees about its centre, nearest-neighbour, into dst; uncovered
// pixels are (0, 0, 0, 0). With an empty size the output is src's size for 0 and 180 degrees,
// swapped for 90 and 270 (where the result equals cv::rotate), and otherwise the bounding box of
// the turned rectangle of src's size or of size. False with a message on stderr for an empty src,
// and false with dst untouched once stop is set (looked at before every megapixel of the output).
bool RotateImage(const cv::Mat& src, cv::Mat& dst, double angle, const cv::Size& size,
                 const std::atomic<bool>* stop = nullptr);
// The turns RotateImage has begun (of an angle other than 0), by every thread and by the calling
// one: what a view's refresh costs, counted.
std::uint64_t Rotations();
std::uint64_t RotationsOnThisThread();

// Repaints each 4-connected object of colour with fewer than threshold pixels in the colour
// most frequent around it (see CleanMethod); ties go to the colour met first, row by row. Returns
// the number of objects repainted; 0 for an empty image, a threshold below 1 or a non-BGRA image.
int CleanSmallObjects(cv::Mat& image, const cv::Vec4b& colour, int threshold, CleanMethod method);
// The same for each colour in turn, the objects of each found in the image as the colours before
// left it; returns the number of objects repainted of all colours. Once stop is set (looked at
// between colours and every few thousand objects) it ends early, the image part cleaned.
int CleanSmallObjects(cv::Mat& image, const std::vector<cv::Vec4b>& colours, int threshold, CleanMethod method,
                      const std::atomic<bool>* stop = nullptr);

// Sets every pixel of an 8-bit BGRA image that equals one of colours to replacement.
void ReplaceColours(cv::Mat& image, const std::vector<cv::Vec4b>& colours, const cv::Vec4b& replacement);
// The same into a new image, src left as it is, its rows in parallel: false with dst untouched once
// stop is set (looked at every 64 rows) and, with a message on stderr, for an invalid input.
bool ReplacedColours(const cv::Mat& src, cv::Mat& dst, const std::vector<cv::Vec4b>& colours,
                     const cv::Vec4b& replacement, const std::atomic<bool>* stop = nullptr);

// A BGRA image of src's size, (0, 0, 0, 0) except where src equals colour, which holds fill or,
// without one, colour. Empty, with a message on stderr, for an empty or non-BGRA src.
cv::Mat ExtractColour(const cv::Mat& src, const cv::Vec4b& colour, const std::optional<cv::Vec4b>& fill);

// Blends every pixel of an 8-bit BGRA image that equals one of colours with blend, channel by
// channel, about half and half: floor((128 * old + 127 * blend) / 255), except 255 with 0 giving 127.
void BlendColours(cv::Mat& image, const std::vector<cv::Vec4b>& colours, const cv::Vec4b& blend);

// A new four-channel image: a copy of a BGRA image, or BGR / grey converted with alpha 255.
// Throws std::runtime_error("Unsupported number of channels") for other channel counts.
cv::Mat ToBGRA(const cv::Mat& src);

// One indicator semivariogram per colour, in colour order, over the lags 1, 1 + lagStep, ...
// below the image's larger dimension, counted on the classes' packed bits (PackedIndicator.h);
// the lags of a class are shared out over an OpenMP team of params.numThreads (0: the OpenMP
// default). progress is called after each class with the number of classes done (the classes are
// computed in batches of up to eight, whose calls come together once the batch is done), and
// returning false cancels. lagProgress, when given, is called from inside the lag loop, on the
// calling thread (the team's first), after each block of lags that thread has counted, with the
// lags counted so far over all classes and their total (classes times lags per class); returning
// false stops every thread at its next block. The packing of the classes' pixels before their
// lags reports in the same way, with the lags counted so far, every million pixels or so of the
// caller's thread, and a false there stops every thread's packing. Returns 0 for invalid input, 1 when cancelled
// (results cleared), 2 when done.
using LagProgress = std::function<bool(std::int64_t done, std::int64_t total)>;
int ComputeSemivariogram(const cv::Mat& image, const std::vector<cv::Vec4b>& colours, const VariogramParams& params,
                         std::vector<VariogramResult>& results, const std::function<bool(int)>& progress,
                         const LagProgress& lagProgress = {});
}  // namespace ImageUtils
