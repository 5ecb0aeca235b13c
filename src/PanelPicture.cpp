#include "PanelPicture.h"

#include "ImageUtils.h"

namespace
{
thread_local std::uint64_t copiedHere = 0;
}  // namespace

std::uint64_t PanelPicturePixelsCopiedOnThisThread()
{
    return copiedHere;
}

PanelPictureJob MakePanelPictureJob(const Corvane& engine, Corvane::FilterType filter, std::uint8_t alpha,
                                    unsigned generation)
{
    PanelPictureJob job;
    job.generation = generation;
    job.alpha = alpha;
    job.fade = engine.GetClassFade(filter);
    const cv::Mat& image = engine.image;
    if (image.empty())
        return job;
    copiedHere += image.total();
    if (!job.fade.faded.empty() && image.channels() != 4)
    {
        job.pixels = ImageUtils::ToBGRA(image);
        return job;
    }
    // The copy of a large panel, row blocks on every core: the thread that waits for it is the
    // GUI thread.
    job.pixels.create(image.size(), image.type());
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        image.rowRange(rows.start, rows.end).copyTo(job.pixels.rowRange(rows.start, rows.end));
    });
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
    if (!Corvane::ApplyClassFade(job.pixels, job.fade, job.alpha, stop))
    {
        picture.abandoned = true;
        return picture;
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
