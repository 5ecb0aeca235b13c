/*
 * Stores a class image compactly as one byte per pixel plus a palette of at most 256 colours, and
 * turns it back into pixels. An image with more colours, or one that is not four 8-bit channels,
 * is kept as a full copy instead. Make fills either the copy or the indices with their palette,
 * and Restore goes by which of them is present. Both work through ForBands, which splits the rows
 * into parallel bands and reports a stop, on which Make returns an empty snapshot and Restore an
 * empty image.
 */
#include "ClassImageSnapshot.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <opencv2/core/utility.hpp>

#include "ParallelFailure.h"

namespace
{
constexpr int kBandRows = 64;

// Copies the four bytes in memory order, so Restore gets the same pixel back by writing the number
// into the row.
std::uint32_t Packed(const cv::Vec4b& pixel)
{
    std::uint32_t value;
    std::memcpy(&value, pixel.val, 4);
    return value;
}

// Bands of rows in parallel, the stop looked at before each; false once it was set.
template <class Band>
bool ForBands(const char* region, int rows, Band&& band, const std::atomic<bool>* stop)
{
    // Kept apart from the caller's flag because it records that a band was skipped. A stop set
    // after the last band has begun still counts as a full run.
    std::atomic<bool> stopped{false};
    ParallelFailure failure(region);
    // Rounds up so that a short last band is included: 130 rows make 3 bands, the last covering
    // rows 128 and 129.
    const int bands = (rows + kBandRows - 1) / kBandRows;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        failure.Run([&] {
            for (int b = range.start; b < range.end && !failure.Failed(); ++b)
            {
                if (stopped.load(std::memory_order_relaxed) || (stop && stop->load(std::memory_order_relaxed)))
                {
                    stopped = true;
                    return;
                }
                band(b, b * kBandRows, std::min(rows, (b + 1) * kBandRows));
            }
        });
    });
    failure.Rethrow();
    return !stopped;
}
}  // namespace

ClassImageSnapshot ClassImageSnapshot::Make(const cv::Mat& image, const std::atomic<bool>* stop)
{
    ClassImageSnapshot snapshot;
    if (image.empty() || image.type() != CV_8UC4)
    {
        snapshot.whole = image.clone();
        return snapshot;
    }
    // Each band lists its own colours as it meets them; the lists are joined afterwards and the
    // bands that numbered theirs otherwise are renumbered.
    const int bands = (image.rows + kBandRows - 1) / kBandRows;
    // Each band writes only its own list and its own rows of indices, so the threads need no lock.
    std::vector<std::vector<std::uint32_t>> bandColours(bands);
    std::atomic<bool> tooMany{false};
    cv::Mat indices(image.size(), CV_8U);
    const bool made = ForBands(
        "class image snapshot", image.rows,
        [&](int b, int top, int bottom) {
            std::vector<std::uint32_t>& colours = bandColours[b];
            std::uint32_t last = 0;
            std::uint8_t lastIndex = 0;
            // Marks that a pixel has been seen. Without it a band starting with a pixel of value 0
            // would match the initial last and never enter that colour in its list.
            bool any = false;
            for (int y = top; y < bottom && !tooMany.load(std::memory_order_relaxed); ++y)
            {
                const auto* in = image.ptr<cv::Vec4b>(y);
                auto* out = indices.ptr<std::uint8_t>(y);
                for (int x = 0; x < image.cols; ++x)
                {
                    const std::uint32_t pixel = Packed(in[x]);
                    // Neighbouring pixels often share a colour, so the list is searched only when
                    // the colour changes.
                    if (!any || pixel != last)
                    {
                        const std::size_t place =
                            std::find(colours.begin(), colours.end(), pixel) - colours.begin();
                        if (place == colours.size())
                        {
                            if (colours.size() == 256)
                            {
                                // A 257th colour has no byte index. The flag also ends the other
                                // bands at their next row, yet ForBands still returns true, since
                                // this is no stop.
                                tooMany = true;
                                return;
                            }
                            colours.push_back(pixel);
                        }
                        lastIndex = static_cast<std::uint8_t>(place);
                        last = pixel;
                        any = true;
                    }
                    out[x] = lastIndex;
                }
            }
        },
        stop);
    if (!made)
        return {};
    std::vector<std::uint32_t> palette;
    std::vector<std::array<std::uint8_t, 256>> renumber(bands);
    std::vector<bool> renumbered(bands, false);
    for (int b = 0; b < bands && !tooMany; ++b)
        for (std::size_t i = 0; i < bandColours[b].size(); ++i)
        {
            // If band 0 listed red, blue and band 1 blue, green, the palette is red, blue, green,
            // and band 1 maps 0 to 1 and 1 to 2.
            const std::size_t place =
                std::find(palette.begin(), palette.end(), bandColours[b][i]) - palette.begin();
            if (place == palette.size())
            {
                if (palette.size() == 256)
                {
                    // Leaves only the inner loop; the condition of the outer one ends the rest.
                    tooMany = true;
                    break;
                }
                palette.push_back(bandColours[b][i]);
            }
            renumber[b][i] = static_cast<std::uint8_t>(place);
            if (place != i)
                renumbered[b] = true;
        }
    if (tooMany)
    {
        snapshot.whole = image.clone();
        return snapshot;
    }
    const bool numbered = ForBands(
        "class image snapshot", image.rows,
        [&](int b, int top, int bottom) {
            // A band whose numbers already match the palette, as those of band 0 do, needs no
            // second pass.
            if (!renumbered[b])
                return;
            for (int y = top; y < bottom; ++y)
            {
                auto* row = indices.ptr<std::uint8_t>(y);
                for (int x = 0; x < image.cols; ++x)
                    row[x] = renumber[b][row[x]];
            }
        },
        stop);
    if (!numbered)
        return {};
    snapshot.indices = std::move(indices);
    snapshot.palette = std::move(palette);
    return snapshot;
}

cv::Mat ClassImageSnapshot::Restore(const std::atomic<bool>* stop) const
{
    // Hands out a copy so that later changes to the restored image cannot reach the snapshot.
    if (!whole.empty())
        return whole.clone();
    if (indices.empty())
        return cv::Mat();
    cv::Mat image(indices.size(), CV_8UC4);
    const bool restored = ForBands(
        "class image restore", indices.rows,
        [&](int, int top, int bottom) {
            for (int y = top; y < bottom; ++y)
            {
                const auto* in = indices.ptr<std::uint8_t>(y);
                auto* out = image.ptr<std::uint32_t>(y);
                for (int x = 0; x < indices.cols; ++x)
                    out[x] = palette[in[x]];
            }
        },
        stop);
    return restored ? image : cv::Mat();
}

// Counts the pixel data and palette only. A 1000 x 1000 image with 10 colours takes 1,000,040
// bytes here, against 4,000,000 as a full copy.
std::size_t ClassImageSnapshot::Bytes() const
{
    return indices.total() * indices.elemSize() + whole.total() * whole.elemSize() +
           palette.size() * sizeof(std::uint32_t);
}
