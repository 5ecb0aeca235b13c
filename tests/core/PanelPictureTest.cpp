#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Corvane.h"
#include "LegendEditing.h"
#include "Images/PagePng.h"
#include "PanelPicture.h"
#include "support/Panels.h"

namespace
{
bool SamePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.type() == b.type() && a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// A panel of rows of runs of three classes, translucent copies of the first colour and a
// transparent background, large enough to be split between threads.
cv::Mat Beds(int cols, int rows)
{
    cv::Mat image(rows, cols, CV_8UC4);
    const cv::Vec4b colours[] = {kRed, kGreen, kBlue, cv::Vec4b(0, 0, 255, 60), cv::Vec4b(0, 0, 0, 0)};
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            image.at<cv::Vec4b>(y, x) = colours[(x / (1 + y % 7) + y / 5) % 5];
    return image;
}
}  // namespace

// The picture made from the job's copies is the engine's faded class image, and its PNG the
// encoding of that image, for every kind of panel the engine fades.
TEST(PanelPicture, EqualsTheFilteredClassImageAndItsPng)
{
    cv::Mat bgr(3, 4, CV_8UC3, cv::Scalar(0, 0, 255));
    bgr.at<cv::Vec3b>(1, 2) = cv::Vec3b(0, 255, 0);
    const struct
    {
        const char* name;
        cv::Mat image;
        std::vector<Class> classes;
    } cases[] = {
        {"all used", Beds(64, 40), {{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}, {true, "#0000FF", "C", true}}},
        {"one unused", Beds(300, 200), {{true, "#FF0000", "A", false}, {true, "#00FF00", "B", true}, {true, "#0000FF", "C", true}}},
        {"two unused", Beds(301, 97), {{true, "#FF0000", "A", false}, {true, "#00FF00", "B", true}, {true, "#0000FF", "C", false}}},
        {"background unused", Beds(50, 50), {{true, "#00000000", "Background", false}, {true, "#FF0000", "A", true}}},
        {"three channels", bgr, {{true, "#FF0000", "A", false}, {true, "#00FF00", "B", true}}},
        {"three channels all used", bgr, {{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<Class>> classes;
        for (const Class& cls : c.classes)
            classes.push_back(std::make_shared<Class>(cls));
        const Corvane engine = EngineOf(c.image, classes);
        const cv::Mat expected = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
        const PanelPicture picture = MakePanelPicture(MakePanelPictureJob(engine, Corvane::NotUsed, 128, 7));
        EXPECT_EQ(picture.generation, 7u);
        EXPECT_TRUE(SamePixels(picture.image, expected));
        ASSERT_TRUE(picture.levels && picture.levels->Single());
        EXPECT_EQ(picture.levels->levels[0].files[0], PagePng::Encode(expected));
        EXPECT_NE(picture.image.data, engine.image.data);
    }
}

// The job holds copies: a change of the panel's pixels or classes after the job was taken does
// not reach its picture.
TEST(PanelPicture, JobIsASnapshotOfPixelsAndClasses)
{
    Corvane engine = EngineOf(Beds(40, 30), MakeClasses({{true, "#FF0000", "A", false}, {true, "#00FF00", "B", true}}));
    const cv::Mat expected = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
    PanelPictureJob job = MakePanelPictureJob(engine, Corvane::NotUsed, 128, 1);
    engine.image.setTo(cv::Scalar(kBlue));
    engine.classes[0]->Use = true;
    engine.classes[1]->Use = false;
    EXPECT_TRUE(SamePixels(MakePanelPicture(std::move(job)).image, expected));
}

// A panel whose every pixel is one of its classes' colours gets the class index of its copy; the
// edits that change no pixel's class (a Use toggle, a recolour, a class made the background) are
// painted from it without a copy of the panel, each picture the engine's faded class image.
TEST(PanelPicture, EditsArePaintedFromTheClassIndexAsTheFadeWouldMakeThem)
{
    const cv::Vec4b background(0, 0, 0, 0);
    cv::Mat image(97, 301, CV_8UC4);
    const cv::Vec4b colours[] = {kRed, kGreen, kBlue, background};
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec4b>(y, x) = colours[(x / (1 + y % 7) + y / 5) % 4];
    Corvane engine = EngineOf(image, MakeClasses({{true, "#FF0000", "A", true},
                                                  {true, "#00FF00", "B", true},
                                                  {true, "#0000FF", "C", true},
                                                  {false, "#00000000", "Background", false}}));
    const std::uint64_t copiedBefore = PanelPicturePixelsCopiedOnThisThread();
    const PanelPicture first = MakePanelPicture(MakePanelPictureJob(engine, Corvane::NotUsed, 128, 1));
    EXPECT_EQ(PanelPicturePixelsCopiedOnThisThread(), copiedBefore + engine.image.total());
    ASSERT_TRUE(first.classIndex);
    EXPECT_TRUE(SamePixels(first.image, engine.GetFilteredClassImage(Corvane::NotUsed, 128)));

    const auto recolour = [&](int k, const wxString& colour) {
        ASSERT_TRUE(LegendEditing::RecolourPixels(engine.image, engine.classes[k]->Colour, colour));
        engine.classes[k]->Colour = colour;
    };
    const struct
    {
        const char* name;
        std::function<void()> edit;
    } edits[] = {
        {"B out of use", [&] { engine.classes[1]->Use = false; }},
        {"A recoloured", [&] { recolour(0, "#123456"); }},
        {"A out of use too", [&] { engine.classes[0]->Use = false; }},
        {"B back in use", [&] { engine.classes[1]->Use = true; }},
        {"C made the background", [&] {
             recolour(3, "#FFFFFF");
             recolour(2, "#00000000");
             engine.classes[2]->Use = false;
         }},
    };
    unsigned generation = 2;
    for (const auto& each : edits)
    {
        SCOPED_TRACE(each.name);
        each.edit();
        const std::uint64_t copied = PanelPicturePixelsCopiedOnThisThread();
        const PanelPicture picture =
            MakePanelPicture(MakePanelPictureJob(engine, Corvane::NotUsed, 128, generation++, first.classIndex));
        EXPECT_EQ(PanelPicturePixelsCopiedOnThisThread(), copied);
        EXPECT_TRUE(SamePixels(picture.image, engine.GetFilteredClassImage(Corvane::NotUsed, 128)));
        ASSERT_TRUE(picture.levels);
        EXPECT_EQ(picture.levels->levels[0].files[0], PagePng::Encode(picture.image));
    }
}

// No class index where it could not give every pixel its class: a pixel of no class, two classes
// of one colour; and no palette job for a panel of three channels, whose picture is its own type.
TEST(PanelPicture, MakesNoClassIndexThatCouldMisplaceAPixel)
{
    cv::Mat stray = MakeImage(3, 2, {kRed, kGreen, kRed, kGreen, kRed, kGreen});
    stray.at<cv::Vec4b>(1, 2) = cv::Vec4b(0, 0, 255, 60);
    const Corvane strayEngine =
        EngineOf(stray, MakeClasses({{true, "#FF0000", "A", false}, {true, "#00FF00", "B", true}}));
    EXPECT_FALSE(MakePanelPicture(MakePanelPictureJob(strayEngine, Corvane::NotUsed, 128, 1)).classIndex);

    const Corvane shared = EngineOf(MakeImage(2, 1, {kRed, kRed}),
                                    MakeClasses({{true, "#FF0000", "A", false}, {true, "#ff0000", "B", true}}));
    EXPECT_TRUE(shared.GetClassPalette(Corvane::NotUsed, 128).empty());
    EXPECT_FALSE(MakePanelPicture(MakePanelPictureJob(shared, Corvane::NotUsed, 128, 1)).classIndex);

    cv::Mat bgr(3, 4, CV_8UC3, cv::Scalar(0, 0, 255));
    const Corvane bgrEngine = EngineOf(bgr, MakeClasses({{true, "#FF0000", "A", true}}));
    const auto index = std::make_shared<const cv::Mat>(3, 4, CV_8UC1, cv::Scalar(0));
    const PanelPicture picture = MakePanelPicture(MakePanelPictureJob(bgrEngine, Corvane::NotUsed, 128, 1, index));
    EXPECT_TRUE(SamePixels(picture.image, bgrEngine.GetFilteredClassImage(Corvane::NotUsed, 128)));
}

// A job told to stop gives up and holds nothing.
TEST(PanelPicture, StopsWhenAsked)
{
    const Corvane engine = EngineOf(Beds(40, 30), MakeClasses({{true, "#FF0000", "A", false}}));
    int asked = 0;
    const PanelPicture picture =
        MakePanelPicture(MakePanelPictureJob(engine, Corvane::NotUsed, 128, 3), [&] { return ++asked == 2; });
    EXPECT_TRUE(picture.abandoned);
    EXPECT_EQ(picture.generation, 3u);
    EXPECT_TRUE(picture.image.empty());
    EXPECT_FALSE(picture.levels);
    EXPECT_FALSE(MakePanelPicture(MakePanelPictureJob(engine, Corvane::NotUsed, 128, 4), [] { return false; }).abandoned);
}

// The job's copy of the panel's pixels asks its stop between bands of about a million pixels,
// however the panel is shaped: a stop heard at the second band leaves the job without pixels,
// and a copy not stopped is the panel's pixels.
TEST(PanelPicture, TheJobsCopyHearsItsStopBetweenBands)
{
    const cv::Mat wide = Beds(2000, 1200);
    const struct
    {
        const char* name;
        cv::Mat image;
    } cases[] = {
        {"three bands", Beds(1500, 1400)},
        {"a million pixels wide", Beds(1 << 20, 3)},
        {"a region of a wider picture", wide.colRange(100, 1900)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Corvane engine = EngineOf(c.image, MakeClasses({{true, "#FF0000", "A", true}}));
        engine.image = c.image;
        int asked = 0;
        const PanelPictureJob whole =
            MakePanelPictureJob(engine, Corvane::NotUsed, 128, 1, nullptr, [&] { return ++asked < 0; });
        EXPECT_TRUE(SamePixels(whole.pixels, c.image));
        EXPECT_NE(whole.pixels.data, c.image.data);
        EXPECT_GE(asked, 3);
        asked = 0;
        const PanelPictureJob stopped =
            MakePanelPictureJob(engine, Corvane::NotUsed, 128, 2, nullptr, [&] { return ++asked == 2; });
        EXPECT_TRUE(stopped.pixels.empty());
        EXPECT_EQ(asked, 2);
    }
}

// Jobs handed in quickly one after another: pictures come in the order of their jobs, older
// ones may be skipped, and the last one always comes, made from the last job's classes.
TEST(PanelPictureWorker, SkipsStaleJobsAndAlwaysDeliversTheLast)
{
    Corvane engine = EngineOf(Beds(200, 150), MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}}));
    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<unsigned> generations;
    std::vector<cv::Mat> images;
    int finished = 0;
    {
        PanelPictureWorker worker(
            "draw the panel's picture",
            MakePanelPictures([&](PanelPicture&, const std::function<bool()>&) {
                std::lock_guard<std::mutex> lock(mutex);
                ++finished;
            }),
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                delivered.notify_all();
            });
        for (unsigned g = 1; g <= 20; ++g)
        {
            engine.classes[g % 2]->Use = g % 3 != 0;
            worker.Submit(MakePanelPictureJob(engine, Corvane::NotUsed, 128, g));
        }
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(delivered.wait_for(lock, std::chrono::seconds(60), [&] {
            if (std::optional<PanelPictureWorker::Delivery> picture = worker.TakeDelivered())
            {
                EXPECT_TRUE(picture->failure.empty());
                EXPECT_EQ(picture->result.generation, picture->job.generation);
                generations.push_back(picture->result.generation);
                images.push_back(picture->result.image);
            }
            return !generations.empty() && generations.back() == 20;
        }));
    }
    EXPECT_TRUE(std::is_sorted(generations.begin(), generations.end()));
    EXPECT_EQ(std::adjacent_find(generations.begin(), generations.end()), generations.end());
    EXPECT_GE(finished, static_cast<int>(generations.size()));
    EXPECT_TRUE(SamePixels(images.back(), engine.GetFilteredClassImage(Corvane::NotUsed, 128)));
}
