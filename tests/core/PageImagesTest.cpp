/*
 * Checks the two page images, the transition neighbour picture and the object picture, from their
 * ids and scripts to the pixels they draw. Create and SetImage send calls to a recording target,
 * and refused input must send none. MakeImage starts from a faded class picture and adds the
 * highlighted class's objects and then the selected object, depending on the filter and on whether
 * the class is still in the engine. Expected pictures come from the engine itself and are compared
 * pixel by pixel. The last test follows a stop function through to the drawing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ContourAnalyser.h"
#include "Corvane.h"
#include "Images/ImageVariant.h"
#include "JsonText.h"
#include "support/LogCapture.h"
#include "support/Panels.h"

namespace
{
// Keeps the scripts unexecuted, so their number also shows when a refused call sent nothing.
class RecordingTarget : public ScriptTarget
{
public:
    void RunScriptAsync(const wxString& script) override { scripts.push_back(script.utf8_string()); }
    std::vector<std::string> scripts;
};

ImageOptions Options()
{
    // The doubled backslash makes this a backslash followed by u2699, not a finished symbol, so it
    // tests the escaping.
    return {"Extracted Panel Objects", "\\u2699", true, true};
}

// The single backslash in the options is doubled once for JSON and once more for the quoted script
// argument: one becomes two, then four. The raw string shows all four, and the keys stand in
// alphabetical order.
const char* const kOptionsJson =
    R"({"SettingsIcon":"\\\\u2699","Title":"Extracted Panel Objects","UseChessboard":true,"UsePanZoom":true})";

// Two red objects on green; green is not used.
Corvane ObjectsEngine()
{
    // The squares cover pixels 1 to 2 and 5 to 6 in both directions, so they do not touch and form
    // two objects.
    cv::Mat image(8, 8, CV_8UC4, cv::Scalar(kGreen));
    image(cv::Rect(1, 1, 2, 2)).setTo(cv::Scalar(kRed));
    image(cv::Rect(5, 5, 2, 2)).setTo(cv::Scalar(kRed));
    Corvane engine;
    engine.SetImage(image, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Clay", false}});
    // Analyse is not run here, so the counts are filled in by hand, one entry for each class.
    engine.counts.assign(2, ClassCounts{{1}, {1}});
    // The 2 is not the number of objects: the grid of 1600 objects further down returns 2 as well.
    EXPECT_EQ(engine.CalcContourData({}), 2);
    return engine;
}

// Only the centroids are drawn, so the colour of one pixel tells which set of options was used.
ObjDrawOptions Centroids(cv::Scalar colour)
{
    ObjDrawOptions options;
    options.flags = ObjDrawOptions::DrawCentroids;
    options.centroidColour = colour;
    return options;
}
}  // namespace

TEST(PageImages, IdsCountUpAndCopiesKeepThem)
{
    const TransitionNeighbourImage first(Options());
    const ObjectStatsImage second(Options());
    int a = 0;
    int b = 0;
    ASSERT_EQ(std::sscanf(first.GetId().utf8_string().c_str(), "image%d", &a), 1);
    ASSERT_EQ(std::sscanf(second.GetId().utf8_string().c_str(), "image%d", &b), 1);
    // Both image types draw from one counter, so their ids cannot clash on a page. The check needs
    // the two images to be made directly after each other.
    EXPECT_EQ(b, a + 1);
    const ImageVariant copy = second;
    EXPECT_EQ(copy.index(), 1u);
    // The copy keeps the id and therefore still addresses the same element in the page.
    EXPECT_EQ(std::get<ObjectStatsImage>(copy).GetId(), second.GetId());
}

TEST(PageImages, CreateRunsAddImageElementOrRefusesBadInput)
{
    TransitionNeighbourImage image(Options());
    RecordingTarget view;
    ASSERT_TRUE(image.Create(&view, wxSize(1000, 400), ".main"));
    ASSERT_EQ(view.scripts.size(), 1u);
    EXPECT_EQ(view.scripts[0], "addImageElement('" + image.GetId().utf8_string() + "', '.main', 1000, 400, '', '" +
                                   kOptionsJson + "');");

    LogCapture log;
    // A negative width or height, an empty selector and a missing view are each refused; the
    // script count below stays at 1.
    EXPECT_FALSE(image.Create(&view, wxSize(-1, 400), ".main"));
    EXPECT_FALSE(image.Create(&view, wxSize(1000, -1), ".main"));
    EXPECT_FALSE(image.Create(&view, wxSize(1000, 400), ""));
    EXPECT_FALSE(image.Create(nullptr, wxSize(1000, 400), ".main"));
    EXPECT_EQ(view.scripts.size(), 1u);
    EXPECT_TRUE(log.Contains("Could not add image element: invalid input"));
}

TEST(PageImages, SetImageSendsADataUrlAtThePictureSizeAndClearResets)
{
    TransitionNeighbourImage image(Options());
    RecordingTarget view;
    // The matrix is given as 200 rows by 300 columns, while the script expects the width first:
    // 300, 200.
    ASSERT_TRUE(image.SetImage(&view, cv::Mat(200, 300, CV_8UC4, cv::Scalar(1, 2, 3, 255))));
    const std::string prefix = "setImageURL('" + image.GetId().utf8_string() + "', 'data:image/png;base64,";
    ASSERT_EQ(view.scripts.size(), 1u);
    EXPECT_EQ(view.scripts[0].rfind(prefix, 0), 0u);
    EXPECT_NE(view.scripts[0].find(std::string("', 300, 200, '") + kOptionsJson + "', false);"), std::string::npos);

    // The filter holds its classes weakly, and src keeps this one alive to the end of the test.
    // The expired checks below can therefore only pass because Clear dropped the references.
    auto src = std::make_shared<Class>(true, "#FF0000", "A", true);
    image.SetFilterConditions(FilterConditions(src, src, 255));
    image.SetFilterApplied(true);
    image.Clear(&view);
    // Clearing sends an empty URL with the size 1000 by 400, whatever the last picture measured,
    // and the final flag changes from false to true.
    EXPECT_EQ(view.scripts.back(), "setImageURL('" + image.GetId().utf8_string() + "', '', 1000, 400, '" +
                                       kOptionsJson + "', true);");
    EXPECT_TRUE(image.GetFilter().SelClass.expired());
    EXPECT_TRUE(image.GetFilter().SrcClass.expired());
    EXPECT_EQ(image.GetFilter().Direction, 15);
    EXPECT_FALSE(image.GetFilterApplied());

    LogCapture log;
    EXPECT_FALSE(image.SetImage(&view, cv::Mat()));
    EXPECT_FALSE(image.SetImage(nullptr, cv::Mat(2, 2, CV_8UC4)));
    EXPECT_FALSE(image.SetImageUrl(nullptr, "", wxSize(1, 1), true));
    EXPECT_TRUE(log.Contains("SetImage: Invalid mat provided"));
    // The two scripts are the picture and the clearing; none of the three failed calls added
    // another.
    EXPECT_EQ(view.scripts.size(), 2u);
}

TEST(ObjectStatsImageTest, MakeImageFollowsTheFilterAndTheSelection)
{
    Corvane engine = ObjectsEngine();
    ObjectStatsImage image(Options());
    const cv::Scalar white(255, 255, 255, 255);
    const cv::Scalar blue(255, 0, 0, 255);
    // The base picture, which MakeImage must return whenever no class is to be highlighted.
    const cv::Mat faded = engine.GetFilteredClassImage(Corvane::NotUsed, 128);

    image.SetHighlightClass(engine.classes[0]);
    // A highlight class alone changes nothing until the filter is applied.
    EXPECT_EQ(cv::norm(image.MakeImage(engine, Centroids(white), Centroids(blue)), faded, cv::NORM_INF), 0.0);

    image.SetFilterApplied(true);
    const cv::Mat annotated = image.MakeImage(engine, Centroids(white), Centroids(blue));
    EXPECT_EQ(cv::norm(annotated, engine.MakeAnnotatedContourImage(*engine.classes[0], Centroids(white), 128),
                       cv::NORM_INF),
              0.0);
    // Guards the comparison above: if annotating drew nothing, both pictures could be equal
    // without proving anything.
    EXPECT_NE(cv::norm(annotated, faded, cv::NORM_INF), 0.0);

    // The selected object is drawn over that in the single-object options.
    const int object = ContourAnalyser::FindContourAtPoint({5.5f, 5.5f}, engine.contours[0]);
    ASSERT_GE(object, 0);
    image.SetSelectedObject(engine.classes[0], object);
    const cv::Mat selected = image.MakeImage(engine, Centroids(white), Centroids(blue));
    // The second square's centroid now has the blue of the single-object options, while pixel (1,
    // 1) in the other square is as before.
    EXPECT_EQ(selected.at<cv::Vec4b>(5, 5), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(selected.at<cv::Vec4b>(1, 1), annotated.at<cv::Vec4b>(1, 1));

    // An index that no longer exists after the objects were recomputed, or -1, draws no selection.
    for (int index : {-1, 2, 99})
    {
        image.SetSelectedObject(engine.classes[0], index);
        EXPECT_EQ(cv::norm(image.MakeImage(engine, Centroids(white), Centroids(blue)), annotated, cv::NORM_INF), 0.0);
    }

    // A removed class counts as none.
    image.SetSelectedObject(engine.classes[0], object);
    // The new class has equal contents but is another object. The image has to recognise its class
    // by identity, so even the valid selection set just before is not drawn.
    engine.classes[0] = std::make_shared<Class>(*engine.classes[0]);
    EXPECT_EQ(cv::norm(image.MakeImage(engine, Centroids(white), Centroids(blue)), faded, cv::NORM_INF), 0.0);
}

TEST(ObjectStatsImageTest, ClearForgetsClassesAndSelection)
{
    Corvane engine = ObjectsEngine();
    ObjectStatsImage image(Options());
    image.SetHighlightClass(engine.classes[0]);
    image.SetSelectedObject(engine.classes[0], 0);
    image.SetFilterApplied(true);
    RecordingTarget view;
    image.Clear(&view);
    EXPECT_FALSE(image.GetFilterApplied());
    // With the filter off and the classes forgotten, only the faded picture is left.
    EXPECT_EQ(cv::norm(image.MakeImage(engine, {}, {}), engine.GetFilteredClassImage(Corvane::NotUsed, 128),
                       cv::NORM_INF),
              0.0);
    EXPECT_EQ(view.scripts.size(), 1u);
}

// The engine's annotated picture and the Objects page's picture hand their stop on to the drawing
// of the class's objects, which asks it as it goes: a stop never given leaves the picture as it is
// without one, and one given during the drawing ends it there, with no picture.
TEST(ObjectStatsImageTest, PicturesHandTheirStopToTheDrawing)
{
    // 1600 red objects of 2 x 2 pixels on green: several of the drawing's steps between questions.
    cv::Mat grid(160, 160, CV_8UC4, cv::Scalar(kGreen));
    // A step of 4 leaves gaps of 2 pixels between the squares, so none merge: 40 by 40 gives 1600
    // objects.
    for (int y = 0; y < 160; y += 4)
        for (int x = 0; x < 160; x += 4)
            grid(cv::Rect(x, y, 2, 2)).setTo(cv::Scalar(kRed));
    Corvane engine;
    engine.SetImage(grid, 1.0, 1.0);
    engine.classes = MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Clay", false}});
    engine.counts.assign(2, ClassCounts{{1}, {1}});
    ASSERT_EQ(engine.CalcContourData({}), 2);
    ASSERT_EQ(ContourAnalyser::OuterContourIndices(engine.contours[0]).size(), 1600u);
    ObjectStatsImage image(Options());
    image.SetHighlightClass(engine.classes[0]);
    image.SetFilterApplied(true);
    const ObjDrawOptions white = Centroids(cv::Scalar(255, 255, 255, 255));

    // One way of making a picture, with the stop function as its only argument, so both ways go
    // through the same checks.
    struct Case
    {
        const char* what;
        std::function<cv::Mat(const std::function<bool()>&)> make;
    };
    const Case cases[] = {
        {"the engine's annotated picture",
         [&](const std::function<bool()>& stop) {
             return engine.MakeAnnotatedContourImage(*engine.classes[0], white, 128, stop);
         }},
        {"the Objects page's picture",
         [&](const std::function<bool()>& stop) { return image.MakeImage(engine, white, white, stop); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A null stop gives an empty function, and the picture must then be drawn in full.
        const cv::Mat whole = c.make(nullptr);
        ASSERT_FALSE(whole.empty());
        int asked = 0;
        // The count rises from 1 and is never below 0, so this stop only counts the questions and
        // always answers no.
        const cv::Mat notStopped = c.make([&asked] { return ++asked < 0; });
        EXPECT_GT(asked, 2) << "the drawing never asked whether to stop";
        EXPECT_EQ(cv::norm(notStopped, whole, cv::NORM_INF), 0.0);
        // Yes from the drawing's second question on.
        asked = 0;
        // The first question is answered no and the second yes, so the drawing has already begun
        // when it is stopped. An empty matrix keeps a half-drawn picture from being used.
        EXPECT_TRUE(c.make([&asked] { return ++asked >= 2; }).empty());
        // Up to two more questions are allowed after the first yes at question 2; more would mean
        // that the drawing went on.
        EXPECT_LE(asked, 4);
    }
}
