/*
 * Pins down how texts, classes, scalars and cleaning methods are written to JSON and read back,
 * and how the enum name table looks up ids and names. Strict and lenient reading are both covered:
 * scalars and class flags throw on wrong input, while null texts and unknown cleaning methods fall
 * back to a default.
 */
#include <gtest/gtest.h>

#include "EnumNameTable.h"
#include "JsonForms.h"

TEST(JsonText, Utf8RoundTripNullAndTypes)
{
    const wxString text = wxString::FromUTF8("Sandstein mit Gerölle, Maß");
    const json j = text;
    EXPECT_EQ(j.get<std::string>(), "Sandstein mit Gerölle, Maß");
    EXPECT_EQ(j.get<wxString>(), text);
    EXPECT_EQ(json(nullptr).get<wxString>(), "");
    EXPECT_THROW(json(3).get<wxString>(), json::type_error);
    // The json value accepts raw bytes when it is built, so bad UTF-8 is met only in the
    // conversion to wxString, which yields an empty text instead of throwing.
    EXPECT_EQ(json("\xff\xfe").get<wxString>(), "");  // not UTF-8
    // The text has five characters with a zero in the middle; writing stops at that zero.
    EXPECT_EQ(json(wxString("ab\0cd", 5)).get<std::string>(), "ab");
}

TEST(JsonClass, WriteReadAndErrors)
{
    const Class cls(false, "#FF0000", wxString::FromUTF8("Tonstein \"rot\""), true);
    const json j = cls;
    // Keys come out in alphabetical order, whatever the order of the constructor arguments.
    EXPECT_EQ(j.dump(), R"({"Colour":"#FF0000","Name":"Tonstein \"rot\"","Show":false,"Use":true})");
    EXPECT_EQ(j.get<Class>(), cls);

    json badShow = j;
    // A number is not taken for a flag, even 1.
    badShow["Show"] = 1;
    EXPECT_THROW(badShow.get<Class>(), json::type_error);
    json missing = j;
    missing.erase("Use");
    EXPECT_THROW(missing.get<Class>(), json::out_of_range);
    EXPECT_THROW(json::array().get<Class>(), json::exception);
    json nullName = j;
    nullName["Name"] = nullptr;
    EXPECT_EQ(nullName.get<Class>().Name, "");

    // A null pointer is written as a class with empty texts and both flags true, so a list keeps
    // its length.
    EXPECT_EQ(json(std::shared_ptr<Class>()).dump(), R"({"Colour":"","Name":"","Show":true,"Use":true})");
    const std::vector<std::shared_ptr<Class>> list{std::make_shared<Class>(cls), nullptr};
    EXPECT_EQ(json(list).size(), 2u);
}

TEST(JsonScalar, FourNumbersOnly)
{
    const cv::Scalar s = json::parse("[0, 0, 255, 255]").get<cv::Scalar>();
    EXPECT_EQ(s, cv::Scalar(0.0, 0.0, 255.0, 255.0));
    EXPECT_EQ(json(cv::Scalar(1, 2, 3, 4)).dump(), "[1.0,2.0,3.0,4.0]");
    // Values that are not arrays fail with the same error as arrays of the wrong length.
    for (const char* bad : {"[1, 2, 3]", "[1, 2, 3, 4, 5]", "{}", "7"})
    {
        try
        {
            json::parse(bad).get<cv::Scalar>();
            ADD_FAILURE() << bad;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Scalar to JSON: invalid number of elements") << bad;
        }
    }
    EXPECT_THROW(json::parse(R"([1, 2, "3", 4])").get<cv::Scalar>(), json::type_error);
    EXPECT_THROW(json::parse("[1, 2, true, 4]").get<cv::Scalar>(), json::type_error);
}

TEST(JsonCleanMethod, NamesAndFallback)
{
    EXPECT_EQ(json(CleanMethod::Boundary), "boundary");
    EXPECT_EQ(json(CleanMethod::BoundingBox), "bbox");
    EXPECT_EQ(json("boundary").get<CleanMethod>(), CleanMethod::Boundary);
    // Matching is exact and case-sensitive; anything but "boundary", numbers and null included,
    // reads as the bounding box without an error.
    for (const json& other : {json("Boundary"), json(""), json(1), json(nullptr), json("bbox")})
        EXPECT_EQ(other.get<CleanMethod>(), CleanMethod::BoundingBox) << other.dump();
}

TEST(EnumNames, DistanceUnitTable)
{
    const EnumNameTable table{{0, "m", "metres"}, {1, "cm", "centimetres"}, {2, "mm", "millimetres"}, {3, "ft", "feet"}};
    EXPECT_EQ(table.GetId("cm"), 1);
    EXPECT_EQ(table.GetId("centimetres"), 1);
    // Lookup is case-sensitive, and an unknown name gives id 0, which is metres in this table.
    EXPECT_EQ(table.GetId("CM"), 0);
    EXPECT_EQ(table.GetId(""), 0);
    EXPECT_EQ(table.GetName(7, true), "m");
    EXPECT_EQ(table.GetName(7, false), "metres");
    EXPECT_EQ(table.GetName(3, false), "feet");
    EXPECT_EQ(table.Entries().size(), 4u);

    // The third entry replaces the first, as both have id 5, and takes "b" from id 6. The replaced
    // name "a" still leads to 5.
    const EnumNameTable redefined{{5, "a", "alpha"}, {6, "b", "beta"}, {5, "c", "b"}};
    EXPECT_EQ(redefined.Entries().size(), 2u);
    EXPECT_EQ(redefined.GetName(5, true), "c");
    EXPECT_EQ(redefined.GetId("b"), 5);  // a later entry takes the name over
    EXPECT_EQ(redefined.GetId("a"), 5);
    const EnumNameTable empty{};
    EXPECT_EQ(empty.GetId("x"), 0);
    EXPECT_EQ(empty.GetName(1, true), "");
}
