#include "PanelPicture.h"

#include <wx/intl.h>

#include "ImageUtils.h"
#include "WorkerTask.h"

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

PanelPictureWorker::PanelPictureWorker(std::function<void(PanelPicture&)> finish,
                                       std::function<void(PanelPicture)> deliver)
    : finish(std::move(finish)), deliver(std::move(deliver)), thread([this] { Run(); })
{
}

PanelPictureWorker::~PanelPictureWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        next.reset();
    }
    wake.notify_all();
    thread.join();
}

void PanelPictureWorker::Submit(PanelPictureJob job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        next = std::move(job);
    }
    wake.notify_all();
}

void PanelPictureWorker::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (true)
    {
        wake.wait(lock, [this] { return stopping || next.has_value(); });
        if (stopping)
            return;
        PanelPictureJob job = std::move(*next);
        next.reset();
        lock.unlock();
        const unsigned generation = job.generation;
        PanelPicture picture;
        const wxString failure = WorkerTask::RunGuarded(
            [&] {
                picture = MakePanelPicture(std::move(job), [this] { return Superseded(); });
                if (!picture.abandoned && finish)
                    finish(picture);
            },
            _("draw the panel's picture"));
        job = PanelPictureJob();
        if (!failure.empty())
        {
            picture = PanelPicture();
            picture.generation = generation;
            picture.failure = failure;
        }
        // Nothing that goes wrong here may end the thread, which the window waits for.
        if (!picture.abandoned && !Superseded() && deliver)
            WorkerTask::RunGuarded([&] { deliver(std::move(picture)); }, _("show the panel's picture"));
        picture = PanelPicture();
        lock.lock();
    }
}

bool PanelPictureWorker::Superseded()
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopping || next.has_value();
}
