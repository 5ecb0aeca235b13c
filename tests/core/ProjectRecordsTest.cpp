/*
 * Checks how Project and Panel records are turned into JSON and read back, in memory and without
 * an archive. Tests either serialise a built record and compare or reread it, or take the small
 * valid entry kPanelEntry, change one thing and look at the value or exception that results. The
 * last two tests cover the version text of a project: how it is split into numbers, compared with
 * the program's version and written out again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "JsonForms.h"
#include "PanelDimensions.h"
#include "Project.h"
#include "support/Panels.h"

namespace
{
Panel MakePanel(const wxString& name)
{
    Panel panel;
    panel.name = name;
    panel.filename = "images/" + name + ".png";
    // Pixel size, scale and profile differ from the reader's defaults, so a key that was dropped
    // cannot pass unnoticed.
    panel.engine.SetImage(MakeImage(2, 1, {kRed, kGreen}), 0.5, 2.0);
    panel.engine.classes = MakeClasses({Class(true, "#FF0000", wxString::FromUTF8("Tonstein-Ü"), true),
                                        Class(false, "#00FF00", "Sand", false)});
    panel.engine.lastProfile = 3;
    panel.metadata.SourceLink = "C:\\Daten\\Aufschluss.png";
    panel.metadata.Rotation = 90.0;
    return panel;
}

// The text of the JSON library's exception that reading text into T raises.
template <typename T>
std::string ReadError(const std::string& text)
{
    try
    {
        // Parsing and conversion share the try block, so an error from either comes back as text.
        json::parse(text).get<T>();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    // Matches none of the expected messages, so input that is wrongly accepted fails the
    // comparison.
    return "no error";
}

// A valid entry without the optional keys PixSize, ScaleFactor and LastProfile. Tests parse their
// own copy before changing it.
const char* const kPanelEntry =
    R"({"Filename":"images/a.png","Metadata":{"Rotation":0.0,"SourceLink":""},"Name":"a","Panel":{"Classes":[]}})";
}  // namespace

TEST(ProjectRecords, DefinitionIsCompactAndSorted)
{
    Project project;
    project.Version = "0.6";
    Panel panel = MakePanel("P1");
    // A whole number shows that doubles keep their decimal point: 1.0 is written as 1.0, not 1.
    panel.engine.pixelSize = 1.0;
    panel.engine.classes.resize(1);
    project.Panels.push_back(panel);
    project.Active = "P1";
    // The JSON library keeps object keys sorted, so the order does not depend on how the fields
    // are assigned. Ü is written as its two UTF-8 bytes, not as an escape. Each backslash of the
    // link is doubled in JSON and doubled again in this literal.
    EXPECT_EQ(json(project).dump(),
              "{\"Active\":\"P1\",\"Panels\":[{\"Filename\":\"images/P1.png\",\"Metadata\":{\"Rotation\":90.0,"
              "\"SourceLink\":\"C:\\\\Daten\\\\Aufschluss.png\"},\"Name\":\"P1\",\"Panel\":{\"Classes\":[{\"Colour\":"
              "\"#FF0000\",\"Name\":\"Tonstein-\xC3\x9C\",\"Show\":true,\"Use\":true}],\"LastProfile\":3,"
              "\"PixSize\":1.0,\"ScaleFactor\":2.0}}],\"Version\":\"0.6\"}");
}

TEST(ProjectRecords, PanelRoundTripReplacesEngine)
{
    const Panel source = MakePanel(wxString::FromUTF8("Kliff Süd"));
    Panel target = MakePanel("old");
    // The target starts with counts, an image and other values, so that anything surviving the
    // read would be found below.
    target.engine.counts.resize(2);
    ASSERT_FALSE(target.engine.image.empty());
    // Calls from_json on an existing panel, since get<Panel>() would start from a fresh one and
    // could not show leftovers.
    from_json(json::parse(json(source).dump()), target);
    EXPECT_EQ(target.name, source.name);
    EXPECT_EQ(target.filename, source.filename);
    EXPECT_EQ(target.engine.GetClasses(Corvane::All), source.engine.GetClasses(Corvane::All));
    EXPECT_EQ(target.engine.pixelSize, 0.5);
    EXPECT_EQ(target.engine.scaleFactor, 2.0);
    EXPECT_EQ(target.engine.lastProfile, 3);
    EXPECT_EQ(target.metadata.SourceLink, source.metadata.SourceLink);
    EXPECT_EQ(target.metadata.Rotation, 90.0);
    // The JSON holds no pixels. The old image must go nevertheless, or the new panel would show
    // the picture of the previous one.
    EXPECT_TRUE(target.engine.image.empty());
    EXPECT_TRUE(target.engine.counts.empty());
}

TEST(ProjectRecords, OptionalPanelKeys)
{
    Panel panel = json::parse(kPanelEntry).get<Panel>();
    EXPECT_EQ(panel.engine.pixelSize, 1.0);
    EXPECT_EQ(panel.engine.scaleFactor, 1.0);
    EXPECT_EQ(panel.engine.lastProfile, -1);

    json entry = json::parse(kPanelEntry);
    // Fractions are cut toward zero, so 7.9 gives 7 and -2.5 gives -2, and true counts as 1.
    // Numbers outside the range of int, such as 5000000000, fall back to -1, the same value as for
    // a missing key.
    for (const auto& [value, expected] : std::vector<std::pair<json, int>>{
             {json(true), 1}, {json(7.9), 7}, {json(-2.5), -2}, {json(5), 5}, {json(1e300), -1}, {json(5000000000u), -1}})
    {
        entry["Panel"]["LastProfile"] = value;
        EXPECT_EQ(entry.get<Panel>().engine.lastProfile, expected) << value.dump();
    }
}

TEST(ProjectRecords, ReadErrors)
{
    // Metadata is incomplete here as well, yet the error expected is the one about Panel, so the
    // order in which the reader takes the keys is part of the check.
    EXPECT_EQ(ReadError<Panel>(R"({"Name":"a","Filename":"f","Panel":[],"Metadata":{}})"),
              "[json.exception.type_error.305] cannot use operator[] with a string argument with array");
    EXPECT_EQ(ReadError<Panel>(R"({"Name":"a","Filename":"f","Metadata":{}})"),
              "[json.exception.out_of_range.403] key 'Panel' not found");
    EXPECT_EQ(ReadError<Project>(R"({"Version":"1","Panels":{},"Active":""})"),
              "[json.exception.type_error.302] type must be array, but is object");

    json entry = json::parse(kPanelEntry);
    entry["Panel"]["PixSize"] = "1";
    EXPECT_EQ(ReadError<Panel>(entry.dump()), "[json.exception.type_error.302] type must be number, but is string");
    entry["Panel"]["PixSize"] = true;
    EXPECT_EQ(ReadError<Panel>(entry.dump()), "[json.exception.type_error.302] type must be number, but is boolean");
    // Restores a valid size, so that the next error can only come from Classes.
    entry["Panel"]["PixSize"] = 1.0;
    entry["Panel"]["Classes"] = "none";
    EXPECT_EQ(ReadError<Panel>(entry.dump()), "[json.exception.type_error.302] type must be array, but is string");

    // Keys the reader once took without looking: each is now a clear error naming the key.
    for (const char* key : {"Name", "Filename", "Metadata"})
    {
        // A fresh copy for each key, so that exactly one is missing at a time.
        json missing = json::parse(kPanelEntry);
        missing.erase(key);
        EXPECT_EQ(ReadError<Panel>(missing.dump()),
                  std::string("[json.exception.out_of_range.403] key '") + key + "' not found");
    }
    for (const char* key : {"SourceLink", "Rotation"})
    {
        json missing = json::parse(kPanelEntry);
        missing["Metadata"].erase(key);
        EXPECT_EQ(ReadError<Panel>(missing.dump()),
                  std::string("[json.exception.out_of_range.403] key '") + key + "' not found");
    }
    json noClasses = json::parse(kPanelEntry);
    noClasses["Panel"].erase("Classes");
    EXPECT_EQ(ReadError<Panel>(noClasses.dump()), "[json.exception.out_of_range.403] key 'Classes' not found");
    for (const char* key : {"Version", "Panels", "Active"})
    {
        json project = json::parse(R"({"Version":"1","Panels":[],"Active":""})");
        project.erase(key);
        EXPECT_EQ(ReadError<Project>(project.dump()),
                  std::string("[json.exception.out_of_range.403] key '") + key + "' not found");
    }
}

TEST(ProjectRecords, UnusableScalesAreRefused)
{
    // The parser refuses such numbers in text; a document built in memory can still hold them.
    const double kInf = std::numeric_limits<double>::infinity();
    for (const char* key : {"PixSize", "ScaleFactor"})
        for (const double value : {0.0, -1.5, kInf, -kInf, std::nan(""), 1.7e308, 1e-300})
        {
            json entry = json::parse(kPanelEntry);
            entry["Panel"][key] = value;
            // The JSON library's exceptions do not derive from std::invalid_argument, so only the
            // reader's own range check satisfies this.
            EXPECT_THROW(entry.get<Panel>(), std::invalid_argument) << key << " " << value;
        }
    // Within the ranges the program gives them, both ends included.
    for (const auto& [key, least, most] : {std::tuple{"PixSize", PanelDimensions::MinPixelSize, PanelDimensions::MaxPixelSize},
                                           std::tuple{"ScaleFactor", PanelDimensions::MinScaleFactor,
                                                      PanelDimensions::MaxScaleFactor}})
    {
        for (const double value : {least, most})
        {
            json entry = json::parse(kPanelEntry);
            entry["Panel"][key] = value;
            EXPECT_NO_THROW(entry.get<Panel>()) << key << " " << value;
        }
        json entry = json::parse(kPanelEntry);
        // The key holds a finite value just past its upper end, so the limit itself is tested and
        // not merely the extremes above.
        entry["Panel"][key] = most * 1.5;
        EXPECT_THROW(entry.get<Panel>(), std::invalid_argument) << key;
    }
    json entry = json::parse(kPanelEntry);
    entry["Metadata"]["Rotation"] = kInf;
    EXPECT_THROW(entry.get<Panel>(), std::invalid_argument);
}

TEST(ProjectRecords, PanelsReadInOrder)
{
    // An empty panel list is valid for the record, although saving such a project is refused.
    // Active is taken as it stands, even when no panel has that name.
    Project project = json::parse(R"({"Version":"0.6","Panels":[],"Active":"x"})").get<Project>();
    EXPECT_TRUE(project.Panels.empty());
    EXPECT_EQ(project.Active, "x");

    Project two;
    two.Version = "1.0";
    two.Panels = {MakePanel("a"), MakePanel("b")};
    two.Active = "b";
    const Project back = json::parse(json(two).dump()).get<Project>();
    ASSERT_EQ(back.Panels.size(), 2u);
    EXPECT_EQ(back.Panels[0].name, "a");
    EXPECT_EQ(back.Panels[1].name, "b");
    EXPECT_EQ(back.Version, "1.0");
    EXPECT_EQ(back.Active, "b");
}

TEST(ProjectRecords, VersionTexts)
{
    struct Case
    {
        const char* text;
        int major, minor, micro, revision;
    };
    // An empty or non-numeric part counts as 0 and the parts after it are still read, so "2.x.1"
    // gives 2, 0, 1. A fifth part is dropped, leading blanks and signs are accepted, and a number
    // too large for int becomes INT_MAX.
    for (const Case& c : {Case{"0.6", 0, 6, 0, 0}, Case{"1..3", 1, 0, 3, 0}, Case{"2.x.1", 2, 0, 1, 0},
                          Case{"1.2.3.4.5", 1, 2, 3, 4}, Case{"", 0, 0, 0, 0}, Case{" 7.1", 7, 1, 0, 0},
                          Case{"3.", 3, 0, 0, 0}, Case{"-1.+2", -1, 2, 0, 0}, Case{"99999999999.1", INT_MAX, 1, 0, 0}})
    {
        const wxVersionInfo info = MakeVersionInfo("Tavro", c.text, "", "");
        EXPECT_EQ(info.GetMajor(), c.major) << c.text;
        EXPECT_EQ(info.GetMinor(), c.minor) << c.text;
        EXPECT_EQ(info.GetMicro(), c.micro) << c.text;
        EXPECT_EQ(info.GetRevision(), c.revision) << c.text;
        EXPECT_EQ(info.GetName(), "Tavro");
    }
}

TEST(ProjectRecords, VersionOrderIgnoresTheRevision)
{
    const wxVersionInfo app("Tavro", 0, 6, 0, 0);
    struct Case
    {
        const char* text;
        int order;  // sign of the comparison with 0.6.0.0
        const char* numeric;
    };
    for (const Case& c : {Case{"0.7", 1, "0.7"}, Case{"0.6.1", 1, "0.6.1"}, Case{"0.6.0.5", 0, "0.6.0.5"},
                          Case{"0.6", 0, "0.6"}, Case{"0.5.9.9", -1, "0.5.9.9"}, Case{"1", 1, "1.0"},
                          Case{"0.1", -1, "0.1"}})
    {
        const wxVersionInfo project = MakeVersionInfo("Tavro", c.text, "", "");
        const int order = CompareProjectVersions(project, app);
        // Only the sign of the result is compared, so the function may return any positive or
        // negative number.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.text;
        EXPECT_EQ(NumericVersion(project), c.numeric) << c.text;
    }
    EXPECT_EQ(NumericVersion(app), "0.6");
}
