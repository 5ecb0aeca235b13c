#include "ImageUtils.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "OpenCv2WxUtils.h"
#include "ParallelFailure.h"

namespace
{
// Rotated outputs above this many pixels are refused rather than allocated (four times the
// largest image the program reads, more than any turn of such an image needs).
constexpr double kMaxRotatedPixels = 4.0 * double(OpenCv2WxUtils::MaxImagePixels);

// Whether a packed pixel is one of a short list of packed colours.
bool IsListed(std::uint32_t pixel, const std::vector<std::uint32_t>& packed)
{
    for (const std::uint32_t colour : packed)
        if (pixel == colour)
            return true;
    return false;
}

std::vector<std::uint32_t> PackAll(const std::vector<cv::Vec4b>& colours)
{
    std::vector<std::uint32_t> packed;
    packed.reserve(colours.size());
    for (const auto& colour : colours)
        packed.push_back(PackBGRA(colour));
    return packed;
}

// The colours around one small object with their counts, in the order they were first met, so
// that a tie goes the same way on every run. A class image holds few colours: a short list,
// reused for every object of a pass, serves far quicker than a map made for each of a speckled
// panel's millions of objects. Past a few dozen colours an index keeps the adding quick.
class RegionColours
{
public:
    void Clear()
    {
        entries.clear();
        index.clear();
    }
    bool Empty() const { return entries.empty(); }
    void Add(std::uint32_t colour)
    {
        if (entries.size() <= kShort)
        {
            for (Entry& entry : entries)
                if (entry.colour == colour)
                {
                    ++entry.count;
                    return;
                }
            entries.push_back({colour, 1});
            if (entries.size() > kShort)
                for (std::size_t i = 0; i < entries.size(); ++i)
                    index.emplace(entries[i].colour, i);
            return;
        }
        const auto [at, added] = index.try_emplace(colour, entries.size());
        if (added)
            entries.push_back({colour, 1});
        else
            ++entries[at->second].count;
    }
    // The most frequent colour; of equally frequent ones, the first met. Not for an empty list.
    std::uint32_t MostCommon() const
    {
        const Entry* best = &entries.front();
        for (const Entry& entry : entries)
            if (entry.count > best->count)
                best = &entry;
        return best->colour;
    }

private:
    static constexpr std::size_t kShort = 32;
    struct Entry
    {
        std::uint32_t colour;
        std::int64_t count;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::uint32_t, std::size_t> index;
};

// The 4-connected objects of one colour of an 8-bit BGRA image, found from the colour's runs along
// the rows: the objects in the order of their first pixel row by row, as a labelling by a raster
// scan numbers them, each with its area, its upright box and its runs. A speckled panel holds
// millions of one-pixel objects, for which a label image and the statistics of a general
// labelling cost several times more than the runs.
class ColourObjects
{
public:
    struct Run
    {
        int y, x0, x1;  // the pixels [x0, x1) of row y
    };
    struct Object
    {
        std::int64_t area;
        int left, top, right, bottom;  // the box's first and last column and row
        std::uint32_t firstRun;
    };

    // Finds the objects of a colour, in place of those found before; the lists keep their room,
    // so that the colours of one cleaning after the other reuse the same memory.
    void Find(const cv::Mat& image, std::uint32_t colour)
    {
        runs.clear();
        objects.clear();
        FindRuns(image, colour);
        JoinRuns(image.rows);
        MakeObjects();
    }

    const std::vector<Object>& Objects() const { return objects; }
    // Calls visit(run) for each run of the object, in raster order.
    template <typename Visit>
    void ForEachRun(const Object& object, Visit visit) const
    {
        for (std::uint32_t i = object.firstRun; i != kNone; i = nextRun[i])
            visit(runs[i]);
    }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    // The runs in raster order, with where each row's runs begin. Room for the most runs a row can
    // hold is reserved, not touched, so the list never moves.
    void FindRuns(const cv::Mat& image, std::uint32_t colour)
    {
        runs.reserve(std::size_t(image.rows) * std::size_t((image.cols + 1) / 2));
        rowStart.assign(std::size_t(image.rows) + 1, 0);
        for (int y = 0; y < image.rows; ++y)
        {
            rowStart[std::size_t(y)] = std::uint32_t(runs.size());
            const auto* row = image.ptr<cv::Vec4b>(y);
            for (int x = 0; x < image.cols;)
            {
                if (PackBGRA(row[x]) != colour)
                {
                    ++x;
                    continue;
                }
                const int x0 = x;
                while (x < image.cols && PackBGRA(row[x]) == colour)
                    ++x;
                runs.push_back({y, x0, x});
            }
        }
        rowStart[std::size_t(image.rows)] = std::uint32_t(runs.size());
    }

    std::uint32_t Root(std::uint32_t i)
    {
        while (parent[i] != i)
        {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }

    // A run that overlaps a run of the row above joins its object. The earlier run stays the root,
    // so every object's root is its first run.
    void JoinRuns(int rows)
    {
        parent.resize(runs.size());
        for (std::uint32_t i = 0; i < parent.size(); ++i)
            parent[i] = i;
        for (int y = 1; y < rows; ++y)
        {
            std::uint32_t above = rowStart[std::size_t(y) - 1];
            const std::uint32_t aboveEnd = rowStart[std::size_t(y)];
            for (std::uint32_t i = rowStart[std::size_t(y)]; i < rowStart[std::size_t(y) + 1]; ++i)
            {
                while (above < aboveEnd && runs[above].x1 <= runs[i].x0)
                    ++above;
                for (std::uint32_t j = above; j < aboveEnd && runs[j].x0 < runs[i].x1; ++j)
                {
                    const std::uint32_t a = Root(i), b = Root(j);
                    if (a != b)
                        parent[std::max(a, b)] = std::min(a, b);
                }
            }
        }
    }

    // Objects numbered in the order of their first runs, each run linked to the object's next.
    void MakeObjects()
    {
        // Every link points to an earlier run, so in run order one step reaches the root.
        for (std::uint32_t i = 0; i < parent.size(); ++i)
            parent[i] = parent[parent[i]];
        // A root's entry becomes its object's number; the root comes before its other runs.
        nextRun.assign(runs.size(), kNone);
        lastRun.clear();
        lastRun.reserve(runs.size());
        objects.reserve(runs.size());
        for (std::uint32_t i = 0; i < runs.size(); ++i)
        {
            const Run& run = runs[i];
            if (parent[i] == i)
            {
                parent[i] = std::uint32_t(objects.size());
                objects.push_back({run.x1 - run.x0, run.x0, run.y, run.x1 - 1, run.y, i});
                lastRun.push_back(i);
                continue;
            }
            const std::uint32_t k = parent[parent[i]];
            Object& object = objects[k];
            object.area += run.x1 - run.x0;
            object.left = std::min(object.left, run.x0);
            object.right = std::max(object.right, run.x1 - 1);
            object.bottom = run.y;
            nextRun[lastRun[k]] = i;
            lastRun[k] = i;
        }
    }

    std::vector<Run> runs;
    std::vector<std::uint32_t> rowStart;
    std::vector<std::uint32_t> parent;
    std::vector<std::uint32_t> nextRun;
    std::vector<std::uint32_t> lastRun;
    std::vector<Object> objects;
};

// Calls visit(pixel) for every pixel of an 8-bit BGRA image that equals one of colours.
template <typename Visit>
void ForEachListedPixel(cv::Mat& image, const std::vector<cv::Vec4b>& colours, Visit visit)
{
    const std::vector<std::uint32_t> packed = PackAll(colours);
    for (int y = 0; y < image.rows; ++y)
    {
        auto* row = image.ptr<cv::Vec4b>(y);
        for (int x = 0; x < image.cols; ++x)
            if (IsListed(PackBGRA(row[x]), packed))
                visit(row[x]);
    }
}

// Repaints the small objects of one colour (see CleanSmallObjects) with the lists of the cleaning.
int CleanColour(cv::Mat& image, std::uint32_t cleaned, int threshold, CleanMethod method, ColourObjects& found,
                RegionColours& neighbours, std::vector<uchar>& own, const std::atomic<bool>* stop)
{
    found.Find(image, cleaned);
    const cv::Rect bounds(0, 0, image.cols, image.rows);
    int repainted = 0;
    std::size_t seen = 0;
    for (const ColourObjects::Object& object : found.Objects())
    {
        if (stop && ++seen % 4096 == 0 && stop->load(std::memory_order_relaxed))
            break;
        if (object.area >= std::int64_t(threshold))
            continue;
        // The box with a border of one pixel, within the image.
        const cv::Rect box =
            cv::Rect(object.left - 1, object.top - 1, object.right - object.left + 3, object.bottom - object.top + 3) &
            bounds;
        const cv::Mat region = image(box);

        neighbours.Clear();
        if (method == CleanMethod::Boundary)
        {
            own.assign(std::size_t(box.area()), 0);
            found.ForEachRun(object, [&](const ColourObjects::Run& run) {
                std::fill_n(own.begin() + std::ptrdiff_t(run.y - box.y) * box.width + (run.x0 - box.x),
                            run.x1 - run.x0, uchar(1));
            });
            // The pixels next to the object along a side: what a dilation by a cross adds.
            const auto isOwn = [&](int y, int x) { return own[std::size_t(y) * std::size_t(box.width) + x] != 0; };
            for (int y = 0; y < region.rows; ++y)
            {
                const auto* row = region.ptr<cv::Vec4b>(y);
                for (int x = 0; x < region.cols; ++x)
                    if (!isOwn(y, x) && ((y > 0 && isOwn(y - 1, x)) || (y + 1 < region.rows && isOwn(y + 1, x)) ||
                                         (x > 0 && isOwn(y, x - 1)) || (x + 1 < region.cols && isOwn(y, x + 1))))
                        neighbours.Add(PackBGRA(row[x]));
            }
        }
        else
        {
            for (int y = 0; y < region.rows; ++y)
            {
                const auto* row = region.ptr<cv::Vec4b>(y);
                for (int x = 0; x < region.cols; ++x)
                    if (const std::uint32_t packed = PackBGRA(row[x]); packed != cleaned)
                        neighbours.Add(packed);
            }
        }
        if (neighbours.Empty())
            continue;
        const cv::Vec4b best = UnpackBGRA(neighbours.MostCommon());
        found.ForEachRun(object, [&](const ColourObjects::Run& run) {
            std::fill_n(image.ptr<cv::Vec4b>(run.y) + run.x0, run.x1 - run.x0, best);
        });
        ++repainted;
    }
    return repainted;
}
}  // namespace

namespace ImageUtils
{
namespace
{
thread_local std::ostream* errorStream = nullptr;
}  // namespace

std::ostream& Errors()
{
    return errorStream ? *errorStream : std::cerr;
}

ErrorsTo::ErrorsTo(std::ostream& stream) : previous(errorStream)
{
    errorStream = &stream;
}

ErrorsTo::~ErrorsTo()
{
    errorStream = previous;
}

cv::Mat ToBGRA(const cv::Mat& src)
{
    cv::Mat dst;
    switch (src.channels())
    {
        case 4: dst = src.clone(); break;
        case 3: cv::cvtColor(src, dst, cv::COLOR_BGR2BGRA); break;
        case 1: cv::cvtColor(src, dst, cv::COLOR_GRAY2BGRA); break;
        default: throw std::runtime_error("Unsupported number of channels");
    }
    return dst;
}

namespace
{
std::atomic<std::uint64_t> rotations{0};
thread_local std::uint64_t rotationsHere = 0;
}  // namespace

std::uint64_t Rotations()
{
    return rotations.load();
}

std::uint64_t RotationsOnThisThread()
{
    return rotationsHere;
}

bool RotateImage(const cv::Mat& src, cv::Mat& dst, double angle, const cv::Size& size, const std::atomic<bool>* stop)
{
    if (src.empty())
    {
        Errors() << "RotateImage: invalid input" << std::endl;
        return false;
    }
    if (angle == 0.0)
    {
        dst = src.clone();
        return true;
    }
    ++rotations;
    ++rotationsHere;

    const bool emptySize = size.width == 0 && size.height == 0;
    cv::Size outSize;
    if (emptySize && (angle == 90.0 || angle == 270.0))
        outSize = cv::Size(src.rows, src.cols);
    else if (emptySize && angle == 180.0)
        outSize = src.size();
    else
    {
        // The bounding box of the turned rectangle, measured about the geometric centre.
        const cv::Point2f centre(float(src.cols) * 0.5f, float(src.rows) * 0.5f);
        const cv::Size2f box = emptySize ? cv::Size2f(float(src.cols), float(src.rows)) : cv::Size2f(size);
        outSize = cv::RotatedRect(centre, box, float(-angle)).boundingRect().size();
    }
    if (double(outSize.width) * double(outSize.height) > kMaxRotatedPixels)
    {
        Errors() << "RotateImage: output image too large" << std::endl;
        return false;
    }

    // Turn about the centre of the pixel grid, (cols - 1) / 2, and put it on the output grid's
    // centre: right-angle turns then map pixel centres onto pixel centres and lose no row.
    const cv::Point2f pivot(float(src.cols - 1) * 0.5f, float(src.rows - 1) * 0.5f);
    cv::Mat m = cv::getRotationMatrix2D(pivot, -angle, 1.0);
    m.at<double>(0, 2) += (outSize.width - 1) * 0.5 - pivot.x;
    m.at<double>(1, 2) += (outSize.height - 1) * 0.5 - pivot.y;

    // In bands of output rows of about a megapixel each, the stop looked at before each: a turn of
    // a 49-megapixel panel takes seconds. A band's transform is the whole one moved up by its
    // first row.
    cv::Mat out(outSize, src.type());
    const int bandRows = std::max(1, (1 << 20) / std::max(1, outSize.width));
    ParallelFailure failure("rotation");
    for (int top = 0; top < outSize.height && !failure.Failed(); top += bandRows)
    {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        failure.Run([&] {
            cv::Mat band = out.rowRange(top, std::min(outSize.height, top + bandRows));
            cv::Mat shifted = m.clone();
            shifted.at<double>(1, 2) -= top;
            cv::warpAffine(src, band, shifted, band.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                           cv::Scalar::all(0));
        });
    }
    failure.Rethrow();
    dst = out;
    return true;
}

int CleanSmallObjects(cv::Mat& image, const cv::Vec4b& colour, int threshold, CleanMethod method)
{
    return CleanSmallObjects(image, std::vector<cv::Vec4b>{colour}, threshold, method);
}

int CleanSmallObjects(cv::Mat& image, const std::vector<cv::Vec4b>& colours, int threshold, CleanMethod method,
                      const std::atomic<bool>* stop)
{
    if (image.empty() || threshold <= 0)
        return 0;
    if (image.type() != CV_8UC4)
    {
        Errors() << "Clean small objects: invalid input" << std::endl;
        return 0;
    }
    ColourObjects found;
    RegionColours neighbours;
    std::vector<uchar> own;  // the object's pixels in its region, for the boundary method
    int repainted = 0;
    for (const cv::Vec4b& colour : colours)
    {
        if (stop && *stop)
            break;
        repainted += CleanColour(image, PackBGRA(colour), threshold, method, found, neighbours, own, stop);
    }
    return repainted;
}

void ReplaceColours(cv::Mat& image, const std::vector<cv::Vec4b>& colours, const cv::Vec4b& replacement)
{
    if (image.empty() || image.type() != CV_8UC4 || colours.empty())
    {
        Errors() << "Replace colours: invalid input" << std::endl;
        return;
    }
    ForEachListedPixel(image, colours, [&](cv::Vec4b& pixel) { pixel = replacement; });
}

bool ReplacedColours(const cv::Mat& src, cv::Mat& dst, const std::vector<cv::Vec4b>& colours,
                     const cv::Vec4b& replacement, const std::atomic<bool>* stop)
{
    if (src.empty() || src.type() != CV_8UC4 || colours.empty())
    {
        Errors() << "Replace colours: invalid input" << std::endl;
        return false;
    }
    const std::vector<std::uint32_t> packed = PackAll(colours);
    cv::Mat out(src.size(), CV_8UC4);
    std::atomic<bool> stopped{false};
    ParallelFailure failure("colour change");
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& range) {
        failure.Run([&] {
            for (int y = range.start; y < range.end && !failure.Failed(); ++y)
            {
                if (stopped.load(std::memory_order_relaxed) || (stop && y % 64 == 0 && stop->load()))
                {
                    stopped = true;
                    return;
                }
                const auto* in = src.ptr<cv::Vec4b>(y);
                auto* row = out.ptr<cv::Vec4b>(y);
                for (int x = 0; x < src.cols; ++x)
                    row[x] = IsListed(PackBGRA(in[x]), packed) ? replacement : in[x];
            }
        });
    });
    failure.Rethrow();
    if (stopped)
        return false;
    dst = out;
    return true;
}

cv::Mat ExtractColour(const cv::Mat& src, const cv::Vec4b& colour, const std::optional<cv::Vec4b>& fill)
{
    if (src.empty() || src.type() != CV_8UC4)
    {
        Errors() << "Extract colour: Invalid input" << std::endl;
        return cv::Mat();
    }
    cv::Mat dst(src.size(), CV_8UC4, cv::Scalar::all(0));
    const std::uint32_t wanted = PackBGRA(colour);
    const cv::Vec4b value = fill.value_or(colour);
    for (int y = 0; y < src.rows; ++y)
    {
        const auto* in = src.ptr<cv::Vec4b>(y);
        auto* out = dst.ptr<cv::Vec4b>(y);
        for (int x = 0; x < src.cols; ++x)
            if (PackBGRA(in[x]) == wanted)
                out[x] = value;
    }
    return dst;
}

void BlendColours(cv::Mat& image, const std::vector<cv::Vec4b>& colours, const cv::Vec4b& blend)
{
    if (image.empty() || image.type() != CV_8UC4 || colours.empty())
    {
        Errors() << "Blend colours: invalid input" << std::endl;
        return;
    }
    // Single-precision weights just below 128/255 and just above 127/255 (bit patterns 0x3F008080
    // and 0x3EFEFEFF), truncated toward zero: about half of each colour.
    constexpr float kOld = 0x1.0101p-1f;
    constexpr float kBlend = 0x1.fdfdfep-2f;
    std::array<std::array<uchar, 256>, 4> lut{};
    for (int c = 0; c < 4; ++c)
        for (int v = 0; v < 256; ++v)
            lut[c][v] = static_cast<uchar>(static_cast<int>(float(v) * kOld + float(blend[c]) * kBlend));
    ForEachListedPixel(image, colours, [&](cv::Vec4b& pixel) {
        for (int c = 0; c < 4; ++c)
            pixel[c] = lut[c][pixel[c]];
    });
}
}  // namespace ImageUtils
