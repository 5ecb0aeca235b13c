#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>

#include "Corvane.h"
#include "FilterPopupData.h"
#include "Images/ObjectStatsImage.h"
#include "Images/TransitionNeighbourImage.h"
#include "support/Panels.h"
#include "support/ScopedLocale.h"

using namespace FilterPopupData;
using nlohmann::json;

namespace
{
// Red on the left with a green square inside (a hole in red), blue on the right.
Corvane ObjectPanel(std::initializer_list<Class> classes)
{
    cv::Mat image(8, 12, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    image(cv::Rect(2, 2, 3, 3)).setTo(cv::Scalar(0, 255, 0, 255));
    image(cv::Rect(8, 0, 4, 8)).setTo(cv::Scalar(255, 0, 0, 255));
    Corvane engine;
    engine.SetImage(image, 0.5, 2.0);
    engine.classes = MakeClasses(classes);
    engine.Analyse(false);
    engine.CalcContourData([](int) { return true; });
    return engine;
}

const PopupOptions::Target kTarget{"image1", 4};
}  // namespace

// The popups start with the classes the image holds, found by identity; without any, with the
// used classes in their order.
TEST(FilterPopupData, StartingClasses)
{
    // Two classes of one name, as a project file may hold them; the second is not used.
    Corvane engine = ObjectPanel({{true, "#FF0000", "Sand", false}, {true, "#00FF00", "Sand", true},
                                  {true, "#0000FF", "Clay", true}});
    const auto classes = engine.GetClassPtrs(Corvane::All);

    ObjectStatsImage objects(ImageOptions{});
    ObjectFilter input = MakeObjectDisplayOptionsData(objects, engine, classes, kTarget, ObjDrawOptions());
    EXPECT_EQ(input.current, 1);  // the first used class, though it shares its name with class 0
    EXPECT_EQ(objects.GetHighlightClass(), classes[1]);
    EXPECT_EQ(input.classes.size(), 3u);
    EXPECT_FALSE(input.status);
    objects.SetHighlightClass(classes[2]);
    EXPECT_EQ(MakeObjectDisplayOptionsData(objects, engine, classes, kTarget, ObjDrawOptions()).current, 2);

    struct Case
    {
        const char* what;
        std::vector<bool> used;
        int selected, source;
    };
    for (const Case& c : {Case{"three used", {true, true, true}, 1, 0}, Case{"the last two used", {false, true, true}, 2, 1},
                          Case{"one used", {false, true, false}, 0, 1}, Case{"none used", {false, false, false}, 0, 0}})
    {
        for (size_t i = 0; i < classes.size(); ++i)
            classes[i]->Use = c.used[i];
        TransitionNeighbourImage transitions(ImageOptions{});
        const TransitionFilter filter = MakeTransitionFilterData(transitions, engine, classes, kTarget);
        EXPECT_EQ(filter.selected, c.selected) << c.what;
        EXPECT_EQ(filter.source, c.source) << c.what;
        EXPECT_EQ(filter.direction, Direction::Cardinal) << c.what;
    }
    EXPECT_EQ(FindClassIndex(input.classes, "Sand"), 0);
    EXPECT_EQ(FindClassIndex(input.classes, "sand"), -1);
}

TEST(FilterPopupData, AnswersAreReadOrRefused)
{
    std::string error;
    ObjectFilterUpdate change;
    change.selIndex = 2;
    change.options.flags = ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids;
    const json changeJson = ObjectFilterJson(kTarget, change);
    EXPECT_EQ(changeJson["image"], "image1");
    EXPECT_EQ(changeJson["targetPage"], 4);
    const auto read = ReadObjectFilterUpdate(changeJson, error);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->clear);
    EXPECT_EQ(read->selIndex, 2);
    EXPECT_EQ(read->options, change.options);

    // A clear is a clear whatever else the payload holds.
    json clear = changeJson;
    clear["clear"] = nullptr;
    EXPECT_TRUE(ReadObjectFilterUpdate(clear, error)->clear);

    TransitionFilterUpdate apply;
    apply.selIndex = -1;
    apply.srcIndex = 0;
    apply.direction = Direction::Right;
    const json applyJson = TransitionFilterJson(kTarget, apply);
    const auto transitions = ReadTransitionFilterUpdate(applyJson, error);
    ASSERT_TRUE(transitions);
    EXPECT_EQ(transitions->selIndex, -1);  // read as sent; the main window checks it
    EXPECT_EQ(transitions->direction, Direction::Right);

    // A class is named by a whole position: a text, or a number with a fraction, names none.
    struct Refused
    {
        const char* name;
        bool objects;  // else the transition filter
        std::function<void(json&)> spoil;
    };
    const Refused refused[] = {
        {"class position as text", true, [](json& j) { j["filter"]["selIndex"] = "2"; }},
        {"fractional class position", true, [](json& j) { j["filter"]["selIndex"] = 1.5; }},
        {"unknown colour option", true, [](json& j) { j["filter"]["DisplayOptions"]["colOptions"]["type"] = "stripes"; }},
        {"no filter", true, [](json& j) { j.erase("filter"); }},
        {"fractional highlight class", false, [](json& j) { j["filter"]["selIndex"] = 0.5; }},
        {"fractional source class", false, [](json& j) { j["filter"]["srcIndex"] = 1.25; }},
        {"direction as a number", false, [](json& j) { j["filter"]["direction"] = 2; }},
    };
    for (const Refused& r : refused)
    {
        json spoilt = r.objects ? changeJson : applyJson;
        r.spoil(spoilt);
        error.clear();
        EXPECT_FALSE(r.objects ? ReadObjectFilterUpdate(spoilt, error).has_value()
                               : ReadTransitionFilterUpdate(spoilt, error).has_value())
            << r.name;
        EXPECT_FALSE(error.empty()) << r.name;
    }
}

// The statistics of one object in distance units, and its line for the clipboard: the class name
// as a CSV field and numbers with a decimal point whatever the locale.
TEST(FilterPopupData, ObjectStatisticsAndTheirLine)
{
    const Corvane engine = ObjectPanel({{true, "#FF0000", "Sand, \"fine\"", true}, {true, "#00FF00", "Shale", true},
                                        {true, "#0000FF", "Clay", true}});
    // A class or object position at the count names nothing, as one far out or -1 does.
    ASSERT_EQ(engine.classes.size(), 3u);
    const int objects = static_cast<int>(engine.contours.at(0).contours.size());
    EXPECT_FALSE(MakeObjectStats(engine, 3, 0, "m"));
    EXPECT_FALSE(MakeObjectStats(engine, 0, objects, "m"));
    EXPECT_TRUE(MakeObjectStats(engine, 0, objects - 1, "m"));
    EXPECT_FALSE(MakeObjectStats(engine, 0, 99, "m"));
    EXPECT_FALSE(MakeObjectStats(engine, -1, 0, "m"));
    EXPECT_FALSE(MakeObjectStats(engine, 0, -1, "m"));
    // Classes and object sets of different counts (a class list edited after the objects were
    // found): the last class position of the longer list is refused.
    Corvane fewerClasses = engine;
    fewerClasses.classes.pop_back();
    EXPECT_FALSE(MakeObjectStats(fewerClasses, 2, 0, "m"));
    Corvane fewerSets = engine;
    fewerSets.contours.pop_back();
    EXPECT_FALSE(MakeObjectStats(fewerSets, 2, 0, "m"));
    EXPECT_TRUE(MakeObjectStats(fewerSets, 1, 0, "m"));
    // Classes are ordered by size: red, blue, then the green square.
    const int green = FindClassIndex(engine.GetClasses(Corvane::All), "Shale");
    ASSERT_EQ(green, 2);
    const auto shale = MakeObjectStats(engine, green, 0, "cm");
    ASSERT_TRUE(shale);
    EXPECT_EQ(shale->className, "Shale");
    EXPECT_EQ(shale->unit, "cm");
    EXPECT_FLOAT_EQ(shale->stats.WidthBB, 3 * 0.5f);   // 3 pixels of 0.5
    EXPECT_FLOAT_EQ(shale->stats.HeightBB, 3 * 1.0f);  // 3 pixels of 0.5 times 2
    EXPECT_DOUBLE_EQ(shale->stats.Area, 9 * 0.5 * 1.0);

    std::string line;
    {
        const ScopedLocale german(LC_NUMERIC, "de_DE.UTF-8");
        if (!german.active)
            GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
        const auto sand = MakeObjectStats(engine, 0, 0, "m");
        ASSERT_TRUE(sand);
        line = ObjectStatsLine(*sand);
    }
    EXPECT_EQ(line.rfind("\"Sand, \"\"fine\"\"\",0,", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '.'), 5) << line;
}
