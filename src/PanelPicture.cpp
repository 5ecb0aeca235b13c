#include "PanelPicture.h"

#include "ImageUtils.h"
#include "Images/PagePng.h"

PanelPictureJob MakePanelPictureJob(const Corvane& engine, Corvane::FilterType filter, std::uint8_t alpha,
                                    unsigned generation)
{
    PanelPictureJob job;
    job.generation = generation;
    job.alpha = alpha;
    job.fade = engine.GetClassFade(filter);
    if (!engine.image.empty())
        job.pixels = job.fade.faded.empty() ? engine.image.clone() : ImageUtils::ToBGRA(engine.image);
    return job;
}

PanelPicture MakePanelPicture(PanelPictureJob job)
{
    PanelPicture picture;
    picture.generation = job.generation;
    Corvane::ApplyClassFade(job.pixels, job.fade, job.alpha);
    picture.image = std::move(job.pixels);
    picture.png = PagePng::Encode(picture.image);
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
        PanelPicture picture = MakePanelPicture(std::move(job));
        if (finish)
            finish(picture);
        if (deliver)
            deliver(std::move(picture));
        lock.lock();
    }
}
