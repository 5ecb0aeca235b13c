#pragma once

// The class picture of a panel (unused classes faded) that the main image panel and most page
// images show, made on a worker thread: on every legend change of a large panel its pixels, its
// PNG and the window's bitmap take about half a second, which the window must not wait for.
// The GUI thread takes the copies (the pixels and what the class records say), the worker does
// the rest, and the window applies the newest picture only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "Corvane.h"
#include "Images/PictureLevels.h"
#include "MarkedMeans.h"
#include "NewestJobWorker.h"

struct PanelPictureJob
{
    unsigned generation = 0;
    // The picture's own pixels: a BGRA copy of the panel when fade has classes to fade, else a
    // plain copy (as Corvane::GetFilteredClassImage returns it).
    cv::Mat pixels;
    Corvane::ClassFade fade;
    std::uint8_t alpha = 128;
    // A job of an edit that changes no pixel's class (a Use toggle, a recolour): the picture is
    // painted from the class index of the panel, each pixel its class's palette entry, and no
    // pixels are copied.
    std::shared_ptr<const cv::Mat> classIndex;
    std::vector<cv::Vec4b> palette;
    // A job of copied pixels: the classes' colours in class order, from which the worker makes
    // the class index of its copy for the edits to come.
    std::vector<cv::Vec4b> classColours;
};

struct PanelPicture
{
    unsigned generation = 0;
    bool abandoned = false;          // stopped for a newer job: nothing else is set
    cv::Size size;
    cv::Mat image;  // equal to the engine's GetFilteredClassImage
    // PagePictures::Make(image), as the pages fetch it
    std::shared_ptr<const PictureLevels> levels;
    std::shared_ptr<void> surface;   // what the worker's finishing step made of image, if any
    // The smaller copy a view of the shown pixels (the surface's, else image's) draws from, as
    // the finishing step made it; empty for a small picture.
    MarkedMeans::Copy viewCopy;
    // The class index made from a job's copied pixels; none when a pixel is of no class.
    std::shared_ptr<const cv::Mat> classIndex;
};

// The copies of a job, taken on the thread that changes the engine. With a class index of the
// engine's present pixels (made by an earlier picture, the classes' colours changed since at
// most), the job takes the palette alone. The copy of the pixels asks stop between its bands of
// about a million pixels; once stop says yes the job holds no pixels.
PanelPictureJob MakePanelPictureJob(const Corvane& engine, Corvane::FilterType filter, std::uint8_t alpha,
                                    unsigned generation,
                                    const std::shared_ptr<const cv::Mat>& classIndex = nullptr,
                                    const std::function<bool()>& stop = {});
// Tests: called on the copying thread before each band of a job's copy of the pixels, before
// stop is asked. An empty function removes it.
void SetPanelCopyTestHook(std::function<void()> hook);
// The panel pixels the jobs made on the calling thread have copied so far.
std::uint64_t PanelPicturePixelsCopiedOnThisThread();

// The position in colours of each pixel's colour (eight bits; at most 254 colours, none of them
// shared), made in bands on the library's threads; empty when a pixel is none of the colours,
// nothing once stop (asked every million pixels or so) says yes.
std::optional<cv::Mat> MakeClassIndex(const cv::Mat& bgra, const std::vector<cv::Vec4b>& colours,
                                      const std::function<bool()>& stop = {});
// Each pixel its index's palette entry, as a new BGRA picture; empty for an index that names no
// entry of the palette, nothing once stop says yes.
std::optional<cv::Mat> PaintClassIndex(const cv::Mat& classIndex, const std::vector<cv::Vec4b>& palette,
                                       const std::function<bool()>& stop = {});
// The picture and its levels; any thread. Between its steps it asks stop whether to give up.
PanelPicture MakePanelPicture(PanelPictureJob job, const std::function<bool()>& stop = {});

// The worker that makes the pictures of the jobs handed to it, the newest first, so that no more
// than one panel's copies are held at a time (a picture that fails, a failed allocation on a
// large panel, is handed over with its failure instead).
using PanelPictureWorker = NewestJobWorker<PanelPictureJob, PanelPicture>;
// What the worker makes of a job: the picture, then finish (say to prepare a bitmap of it) on a
// picture that was not given up, with the job's stop to ask in its own long loops.
PanelPictureWorker::Make MakePanelPictures(std::function<void(PanelPicture&, const std::function<bool()>& stop)> finish);
