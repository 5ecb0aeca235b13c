#include "Images/PictureLevels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

#include <omp.h>

#include <opencv2/imgproc.hpp>

#include "Images/PagePng.h"
#include "MarkedMeans.h"
#include "ParallelFailure.h"

struct PictureLevels::EncodedTiles
{
    explicit EncodedTiles(std::size_t count) : once(count), files(count), ready(count) {}

    std::vector<std::once_flag> once;
    std::vector<std::vector<unsigned char>> files;
    std::vector<std::atomic<bool>> ready;
    std::atomic<std::size_t> encodes{0};
};

const std::vector<unsigned char>* PictureLevels::Level::File(std::size_t index) const
{
    if (index >= static_cast<std::size_t>(Columns()) * static_cast<std::size_t>(Rows()))
        return nullptr;
    if (index < files.size())
        return &files[index];
    if (!encoded || index >= encoded->files.size() || tile <= 0 || pixels.empty())
        return nullptr;
    EncodedTiles& tiles = *encoded;
    // A second caller waits for the first one's encoding; a throw leaves the tile to the next.
    std::call_once(tiles.once[index], [&] {
        const int column = static_cast<int>(index % static_cast<std::size_t>(Columns()));
        const int row = static_cast<int>(index / static_cast<std::size_t>(Columns()));
        const cv::Rect area =
            cv::Rect(column * tile, row * tile, tile, tile) & cv::Rect(0, 0, pixels.cols, pixels.rows);
        tiles.files[index] = PagePng::Encode(pixels(area));
        tiles.encodes.fetch_add(1);
        tiles.ready[index].store(true, std::memory_order_release);
    });
    return tiles.files[index].empty() ? nullptr : &tiles.files[index];
}

bool PictureLevels::Level::HasFile(std::size_t index) const
{
    if (index < files.size())
        return true;
    return encoded && index < encoded->ready.size() && encoded->ready[index].load(std::memory_order_acquire);
}

std::size_t PictureLevels::Level::TilesEncoded() const
{
    return encoded ? encoded->encodes.load() : 0;
}

namespace PagePictures
{
namespace
{
int TeamFor(int rows)
{
    return std::clamp(rows / 64, 1, std::max(1, omp_get_max_threads()));
}

// The next smaller level of means: every block of two by two pixels (fewer at odd edges) becomes
// their mean in premultiplied colour. A block of one colour keeps it exactly.
cv::Mat HalveMeans(const cv::Mat& from)
{
    const int cols = from.cols;
    const int rows = from.rows;
    cv::Mat to((rows + 1) / 2, (cols + 1) / 2, CV_8UC4);
    ParallelFailure failure("page picture means");
#pragma omp parallel for num_threads(TeamFor(to.rows)) schedule(static)
    for (int y = 0; y < to.rows; ++y)
        failure.Run([&, y] {
            const std::uint8_t* above = from.ptr<std::uint8_t>(2 * y);
            const std::uint8_t* below = from.ptr<std::uint8_t>(std::min(2 * y + 1, rows - 1));
            const int ny = 2 * y + 1 < rows ? 2 : 1;
            std::uint8_t* out = to.ptr<std::uint8_t>(y);
            for (int x = 0; x < to.cols; ++x)
            {
                const int nx = 2 * x + 1 < cols ? 2 : 1;
                MarkedMeans::BlockSum<false> sum;
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i)
                        sum.Add((j == 0 ? above : below) + 4 * (2 * x + i));
                sum.Mean(out + 4 * x);
            }
        });
    failure.Rethrow();
    return to;
}

// One level as the page shows it, and its outliers for the next level. Each pixel's outlier is
// the one among the outliers of the pixels it stands for that differs most from the mean of the
// larger block around it (the next level's pixel): a line that fills half a block stays the
// mark it is in the block twice as large. Shown is the pixel's mean pulled half-way towards its
// outlier, when that stands out from the mean (MarkedMeans).
void MakeShown(const cv::Mat& outliersBefore, const cv::Mat& means, const cv::Mat& nextMeans, cv::Mat& outliers,
               cv::Mat& shown)
{
    const int cols = outliersBefore.cols;
    const int rows = outliersBefore.rows;
    outliers.create(means.size(), CV_8UC4);
    shown.create(means.size(), CV_8UC4);
    ParallelFailure failure("page picture levels");
#pragma omp parallel for num_threads(TeamFor(means.rows)) schedule(static)
    for (int y = 0; y < means.rows; ++y)
        failure.Run([&, y] {
            const std::uint8_t* above = outliersBefore.ptr<std::uint8_t>(2 * y);
            const std::uint8_t* below = outliersBefore.ptr<std::uint8_t>(std::min(2 * y + 1, rows - 1));
            const int ny = 2 * y + 1 < rows ? 2 : 1;
            const std::uint8_t* meanRow = means.ptr<std::uint8_t>(y);
            const std::uint8_t* contextRow = nextMeans.ptr<std::uint8_t>(y / 2);
            std::uint8_t* outlierRow = outliers.ptr<std::uint8_t>(y);
            std::uint8_t* shownRow = shown.ptr<std::uint8_t>(y);
            for (int x = 0; x < means.cols; ++x)
            {
                const int nx = 2 * x + 1 < cols ? 2 : 1;
                const std::uint8_t* context = contextRow + 4 * (x / 2);
                const std::uint8_t* outlier = above + 8 * x;
                int farthest = -1;
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i)
                    {
                        const std::uint8_t* p = (j == 0 ? above : below) + 4 * (2 * x + i);
                        const int d = MarkedMeans::Distance<false>(p, context);
                        if (d > farthest)
                        {
                            farthest = d;
                            outlier = p;
                        }
                    }
                std::copy(outlier, outlier + 4, outlierRow + 4 * x);
                MarkedMeans::Shown<false>(meanRow + 4 * x, outlier, shownRow + 4 * x);
            }
        });
    failure.Rethrow();
}

bool Stopped(const std::function<bool()>& stop)
{
    return stop && stop();
}
}  // namespace

std::vector<cv::Mat> ReducedLevels(const cv::Mat& picture, const std::function<bool()>& stop)
{
    const cv::Mat bgra = PagePng::AsBGRA(picture);
    if (bgra.empty())
        return {};
    // The means of every level, and of one more, which the last level's outliers look at.
    std::vector<cv::Mat> means{bgra};
    while (std::max(means.back().cols, means.back().rows) > kSmallSide)
    {
        if (Stopped(stop))
            return {};
        means.push_back(HalveMeans(means.back()));
    }
    if (means.size() == 1)
        return {};
    means.push_back(HalveMeans(means.back()));
    std::vector<cv::Mat> levels;
    cv::Mat outliers = bgra;
    for (size_t k = 1; k + 1 < means.size(); ++k)
    {
        if (Stopped(stop))
            return {};
        cv::Mat next;
        cv::Mat shown;
        MakeShown(outliers, means[k], means[k + 1], next, shown);
        levels.push_back(shown);
        outliers = next;
        // The means of a level are not needed once it is shown.
        means[k].release();
    }
    return levels;
}

PictureLevels Make(const cv::Mat& picture, const std::function<bool()>& stop)
{
    const cv::Mat bgra = PagePng::AsBGRA(picture);
    PictureLevels result;
    if (bgra.empty() || Stopped(stop))
        return result;
    result.size = bgra.size();
    if (std::max(bgra.cols, bgra.rows) <= kSmallSide)
    {
        std::vector<unsigned char> png = PagePng::Encode(bgra);
        if (png.empty())
            return PictureLevels();
        PictureLevels::Level& level = result.levels.emplace_back();
        level.size = bgra.size();
        level.files.push_back(std::move(png));
        return result;
    }

    std::vector<cv::Mat> pictures{bgra};
    for (cv::Mat& reduced : ReducedLevels(bgra, stop))
        pictures.push_back(std::move(reduced));
    if (pictures.size() == 1 || Stopped(stop))
        return PictureLevels();

    // The levels held whole are encoded here, one job each; a tiled level keeps its pixels for
    // the tiles a page asks for, most often none: at fit a page shows a level held whole.
    std::vector<size_t> jobs;
    for (size_t k = 0; k < pictures.size(); ++k)
    {
        PictureLevels::Level& level = result.levels.emplace_back();
        level.size = pictures[k].size();
        if (level.size.width <= kWholeSide && level.size.height <= kWholeSide)
        {
            level.files.resize(1);
            jobs.push_back(k);
            continue;
        }
        level.tile = kTileSide;
        level.pixels = std::move(pictures[k]);
        level.encoded = std::make_shared<PictureLevels::EncodedTiles>(static_cast<size_t>(level.Columns()) *
                                                                      static_cast<size_t>(level.Rows()));
    }

    // What a job throws is thrown here, once the region is over.
    ParallelFailure failure("page picture files");
    std::atomic<bool> give{false};
    const int team = std::clamp(static_cast<int>(jobs.size()), 1, std::max(1, omp_get_max_threads()));
#pragma omp parallel for num_threads(team) schedule(dynamic)
    for (size_t j = 0; j < jobs.size(); ++j)
        failure.Run([&, j] {
            if (give.load())
                return;
            if (Stopped(stop))
            {
                give = true;
                return;
            }
            const size_t k = jobs[j];
            std::vector<unsigned char> png = PagePng::Encode(pictures[k], stop);
            if (png.empty())
                give = true;
            result.levels[k].files[0] = std::move(png);
        });
    failure.Rethrow();
    if (give.load())
        return PictureLevels();
    return result;
}
}  // namespace PagePictures
