#include "PanelPicture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"
#include "TestHook.h"

namespace
{
// Runs rows(start, end) over the picture's rows in bands of about a million pixels, each on the
// library's threads, with stop asked on the calling thread before each, until failed() says the
// rows went wrong. False once stop said yes.
template <typename Rows, typename Failed>
bool InBands(int height, int width, const std::function<bool()>& stop, const Rows& rows, const Failed& failed)
{
    constexpr int kBandPixels = 1 << 20;
    const int bandRows = std::max(1, kBandPixels / std::max(width, 1));
    for (int top = 0; top < height && !failed(); top += bandRows)
    {
        if (stop && stop())
            return false;
        const int bottom = std::min(height, top + bandRows);
        cv::parallel_for_(cv::Range(top, bottom), [&](const cv::Range& range) { rows(range.start, range.end); });
    }
    return true;
}

// The positions of at most 255 packed colours, looked up by open addressing.
class ColourPositions
{
public:
    explicit ColourPositions(const std::vector<cv::Vec4b>& colours)
    {
        keys.fill(0);
        positions.fill(kNone);
        for (size_t i = 0; i < colours.size(); ++i)
        {
            const std::uint32_t key = PackBGRA(colours[i]);
            size_t slot = Slot(key);
            while (positions[slot] != kNone && keys[slot] != key)
                slot = (slot + 1) % kSlots;
            if (positions[slot] != kNone)
            {
                shared = true;
                return;
            }
            keys[slot] = key;
            positions[slot] = static_cast<std::uint8_t>(i);
        }
    }
    bool Shared() const { return shared; }
    // kNone for a colour that is none of them.
    std::uint8_t Find(std::uint32_t key) const
    {
        for (size_t slot = Slot(key);; slot = (slot + 1) % kSlots)
        {
            if (positions[slot] == kNone || keys[slot] == key)
                return positions[slot];
        }
    }
    static constexpr std::uint8_t kNone = 255;

private:
    static constexpr size_t kSlots = 1024;
    static size_t Slot(std::uint32_t key) { return (key * 2654435761u) >> 22; }
    std::array<std::uint32_t, kSlots> keys;
    std::array<std::uint8_t, kSlots> positions;
    bool shared = false;
};
}  // namespace

std::optional<cv::Mat> MakeClassIndex(const cv::Mat& bgra, const std::vector<cv::Vec4b>& colours,
                                      const std::function<bool()>& stop)
{
    if (bgra.empty() || bgra.type() != CV_8UC4 || colours.empty() || colours.size() >= ColourPositions::kNone)
        return cv::Mat();
    const ColourPositions lookup(colours);
    if (lookup.Shared())
        return cv::Mat();
    cv::Mat index(bgra.size(), CV_8UC1);
    std::atomic<bool> unmatched{false};
    const bool done = InBands(bgra.rows, bgra.cols, stop, [&](int start, int end) {
        for (int y = start; y < end && !unmatched.load(std::memory_order_relaxed); ++y)
        {
            const auto* row = bgra.ptr<std::uint32_t>(y);
            std::uint8_t* out = index.ptr<std::uint8_t>(y);
            // Beds and lenses come in runs: the last colour is asked first.
            std::uint32_t last = PackBGRA(colours[0]);
            std::uint8_t lastPosition = 0;
            for (int x = 0; x < bgra.cols; ++x)
            {
                const std::uint32_t pixel = row[x];
                if (pixel != last)
                {
                    const std::uint8_t position = lookup.Find(pixel);
                    if (position == ColourPositions::kNone)
                    {
                        unmatched = true;
                        return;
                    }
                    last = pixel;
                    lastPosition = position;
                }
                out[x] = lastPosition;
            }
        }
    }, [&] { return unmatched.load(); });
    if (!done)
        return std::nullopt;
    if (unmatched)
        return cv::Mat();
    return index;
}

std::optional<cv::Mat> PaintClassIndex(const cv::Mat& classIndex, const std::vector<cv::Vec4b>& palette,
                                       const std::function<bool()>& stop)
{
    if (classIndex.empty() || classIndex.type() != CV_8UC1 || palette.empty())
        return cv::Mat();
    std::array<std::uint32_t, 256> packed{};
    for (size_t i = 0; i < palette.size() && i < packed.size(); ++i)
        packed[i] = PackBGRA(palette[i]);
    cv::Mat picture(classIndex.size(), CV_8UC4);
    std::atomic<bool> outside{false};
    const bool done = InBands(classIndex.rows, classIndex.cols, stop, [&](int start, int end) {
        for (int y = start; y < end; ++y)
        {
            const std::uint8_t* row = classIndex.ptr<std::uint8_t>(y);
            auto* out = picture.ptr<std::uint32_t>(y);
            for (int x = 0; x < classIndex.cols; ++x)
            {
                if (row[x] >= palette.size())
                {
                    outside = true;
                    return;
                }
                out[x] = packed[row[x]];
            }
        }
    }, [&] { return outside.load(); });
    if (!done)
        return std::nullopt;
    if (outside)
        return cv::Mat();
    return picture;
}

namespace
{
thread_local std::uint64_t copiedHere = 0;

TestHook& CopyHook()
{
    static TestHook hook;
    return hook;
}

// The copy of the panel's pixels, in bands of about a million pixels whose pieces go to the
// library's threads, stop asked on the calling thread before each band: the copy of a panel of a
// gigabyte, seconds on a loaded machine, hears a stop at its next band. Empty once stop said yes.
cv::Mat CopyInBands(const cv::Mat& image, const std::function<bool()>& stop)
{
    const std::function<void()> hook = CopyHook().Get();
    const auto stopped = [&] {
        if (hook)
            hook();
        return stop && stop();
    };
    cv::Mat copy(image.size(), image.type());
    if (!image.isContinuous())
        return InBands(image.rows, image.cols, stopped, [&](int start, int end) {
                   image.rowRange(start, end).copyTo(copy.rowRange(start, end));
               }, [] { return false; }) ? copy : cv::Mat();
    // A continuous panel is copied as one run of bytes, so that a band of a panel a million pixels
    // wide still goes to every core.
    constexpr size_t kPieceBytes = 256 << 10;
    const size_t bandBytes = (size_t{1} << 20) * image.elemSize();
    const size_t bytes = image.total() * image.elemSize();
    for (size_t start = 0; start < bytes; start += bandBytes)
    {
        if (stopped())
            return cv::Mat();
        const size_t end = std::min(bytes, start + bandBytes);
        const int pieces = static_cast<int>((end - start + kPieceBytes - 1) / kPieceBytes);
        cv::parallel_for_(cv::Range(0, pieces), [&](const cv::Range& range) {
            const size_t first = start + static_cast<size_t>(range.start) * kPieceBytes;
            const size_t last = std::min(end, start + static_cast<size_t>(range.end) * kPieceBytes);
            std::memcpy(copy.data + first, image.data + first, last - first);
        });
    }
    return copy;
}
}  // namespace

void SetPanelCopyTestHook(std::function<void()> hook)
{
    CopyHook().Set(std::move(hook));
}

std::uint64_t PanelPicturePixelsCopiedOnThisThread()
{
    return copiedHere;
}

PanelPictureJob MakePanelPictureJob(const Corvane& engine, Corvane::FilterType filter, std::uint8_t alpha,
                                    unsigned generation, const std::shared_ptr<const cv::Mat>& classIndex,
                                    const std::function<bool()>& stop)
{
    PanelPictureJob job;
    job.generation = generation;
    job.alpha = alpha;
    const cv::Mat& image = engine.image;
    if (image.empty())
        return job;
    // Only a BGRA panel is its picture's type whatever is faded; its palette is of distinct colours.
    std::vector<cv::Vec4b> palette;
    if (image.type() == CV_8UC4)
        palette = engine.GetClassPalette(filter, alpha);
    if (classIndex && !palette.empty() && classIndex->size() == image.size())
    {
        job.classIndex = classIndex;
        job.palette = std::move(palette);
        return job;
    }
    job.fade = engine.GetClassFade(filter);
    if (!palette.empty())
        for (const auto& cls : engine.classes)
            job.classColours.push_back(GetClassColours({*cls}).front());
    copiedHere += image.total();
    if (!job.fade.faded.empty() && image.channels() != 4)
    {
        job.pixels = ImageUtils::ToBGRA(image);
        return job;
    }
    // The copy of a large panel on every core: the thread that waits for it may be the GUI thread.
    job.pixels = CopyInBands(image, stop);
    return job;
}

PanelPicture MakePanelPicture(PanelPictureJob job, const std::function<bool()>& stop)
{
    PanelPicture picture;
    picture.generation = job.generation;
    const auto stopped = [&] {
        if (!stop || !stop())
            return false;
        picture = PanelPicture();
        picture.generation = job.generation;
        picture.abandoned = true;
        return true;
    };
    if (stopped())
        return picture;
    const auto abandon = [&] {
        picture = PanelPicture();
        picture.generation = job.generation;
        picture.abandoned = true;
        return picture;
    };
    if (job.classIndex)
    {
        std::optional<cv::Mat> painted = PaintClassIndex(*job.classIndex, job.palette, stop);
        if (!painted)
            return abandon();
        if (painted->empty())
            throw std::runtime_error("The class picture could not be painted from its classes.");
        job.pixels = std::move(*painted);
    }
    else
    {
        // The classes of the copy, before the fade lowers any of it.
        if (!job.classColours.empty())
        {
            std::optional<cv::Mat> index = MakeClassIndex(job.pixels, job.classColours, stop);
            if (!index)
                return abandon();
            if (!index->empty())
                picture.classIndex = std::make_shared<const cv::Mat>(std::move(*index));
        }
        if (!Corvane::ApplyClassFade(job.pixels, job.fade, job.alpha, stop))
            return abandon();
    }
    picture.size = job.pixels.size();
    picture.image = std::move(job.pixels);
    if (stopped())
        return picture;
    PictureLevels levels = PagePictures::Make(picture.image, stop);
    if (stopped())
        return picture;
    if (!levels.Empty())
        picture.levels = std::make_shared<const PictureLevels>(std::move(levels));
    return picture;
}

PanelPictureWorker::Make MakePanelPictures(std::function<void(PanelPicture&, const std::function<bool()>& stop)> finish)
{
    return [finish = std::move(finish)](PanelPictureJob& job, const std::function<bool()>& stop) {
        PanelPicture picture = MakePanelPicture(std::move(job), stop);
        if (!picture.abandoned && finish)
            finish(picture, stop);
        return picture;
    };
}
