/*
 * Runs the long image and analysis loops with a stop flag that is already set and checks that they
 * give up without a result. The cases sit in one table of named lambdas, run in order by the loop
 * at the end, and share the panel, its colours and the flag by reference. Where a case has an
 * input that could be altered, it works on a clone, so the shared panel stays the same for the
 * next. The flag must be true whenever a case begins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ClassEditTarget.h"
#include "Corvane.h"
#include "ImageUtils.h"
#include "Images/ImageReader.h"
#include "TransitionAnalyser.h"
#include "support/RandomPanels.h"

// The long loops of the import road and the analyses look at the stop flag they are given: a
// work that is told to stop ends without its result and changes nothing it was not to change.
TEST(Stop, LongLoopsEndWithoutTheirResultWhenTold)
{
    const cv::Mat speckled = SpeckledPanel(300, 200, 5, 7);
    std::vector<cv::Vec4b> colours;
    for (size_t i = 0; i < 5; ++i)
        colours.push_back(RandomPalette()[i]);
    // Set before any work starts, so the outcome does not depend on timing: no second thread has
    // to raise the flag at the right moment.
    std::atomic<bool> stop{true};
    struct Case
    {
        const char* name;
        // Each body is a separate void function, so a failed ASSERT inside it leaves that case
        // alone and the loop goes on to the next.
        std::function<void()> run;
    };
    const std::vector<Case> cases{
        {"colour search, the number chosen",
         [&] {
             cv::Mat dst;
             QuantiseResult result;
             KMeansSettings settings;
             EXPECT_FALSE(ImageUtils::QuantiseColours(speckled, dst, settings, result, &stop));
             EXPECT_TRUE(result.colours.empty());
         }},
        {"colour search, a fixed number",
         [&] {
             cv::Mat dst;
             QuantiseResult result;
             KMeansSettings settings;
             settings.autoOptimise = false;
             EXPECT_FALSE(ImageUtils::QuantiseColours(speckled, dst, settings, result, &stop));
             EXPECT_TRUE(result.colours.empty());
         }},
        {"cleaning",
         [&] {
             cv::Mat image = speckled.clone();
             EXPECT_EQ(ImageUtils::CleanSmallObjects(image, colours, 10, CleanMethod::BoundingBox, &stop), 0);
             // The infinity norm is the largest difference in any channel, so 0 means that not one
             // pixel was changed before the loop stopped.
             EXPECT_EQ(cv::norm(image, speckled, cv::NORM_INF), 0.0);
         }},
        {"class cleaning",
         [&] {
             std::vector<Class> classes;
             for (size_t i = 0; i < colours.size(); ++i)
                 classes.push_back(PaletteClass(i));
             ClassEditState state{speckled.clone(), classes, {}};
             EXPECT_FALSE(ClassEdits::CleanClasses(state, colours, CleanMethod::Boundary, 10, &stop).done);
             EXPECT_EQ(state.classes.size(), classes.size());
         }},
        {"reading a PNG and a JPEG",
         [&] {
             for (const char* extension : {".png", ".jpg"})
             {
                 SCOPED_TRACE(extension);
                 std::vector<unsigned char> encoded;
                 ASSERT_TRUE(cv::imencode(extension, speckled, encoded));
                 {
                     // ReadBytes takes no flag of its own; the scope object supplies it, which is
                     // why the stopped read has a block to itself.
                     const ImageReader::StopScope scope(stop);
                     const ImageReader::Result read = ImageReader::ReadBytes(encoded);
                     EXPECT_FALSE(read.IsOk());
                     EXPECT_TRUE(read.image.empty());
                     EXPECT_NE(read.error.Find("stopped"), wxNOT_FOUND) << read.error;
                 }
                 // The flag is still true here, so this read succeeds only if the scope's
                 // destructor has withdrawn it. It also shows that the encoded bytes were
                 // readable, and that the refusal above came from the stop.
                 EXPECT_TRUE(ImageReader::ReadBytes(encoded).IsOk()) << "the stop outlived its scope";
             }
         }},
        {"transitions",
         [&] {
             Corvane engine;
             engine.SetImage(speckled.clone(), 1.0, 1.0);
             for (size_t i = 0; i < colours.size(); ++i)
                 engine.classes.push_back(std::make_shared<Class>(PaletteClass(i)));
             ASSERT_TRUE(engine.Analyse(false));
             EXPECT_EQ(engine.CalcTransitionStats(Direction::All, false, &stop), 1);
             EXPECT_TRUE(engine.transitions.empty());
             // With the flag cleared, the same call on the same engine returns 2 and fills one
             // entry per class, which ties the earlier 1 and the empty result to the stop.
             stop = false;
             EXPECT_EQ(engine.CalcTransitionStats(Direction::All, false, &stop), 2);
             EXPECT_EQ(engine.transitions.size(), colours.size());
             // Restores the state the other cases count on, as the flag is shared.
             stop = true;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.run();
    }
}
