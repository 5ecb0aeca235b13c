/*
 * Pins down the JSON form of the drawing options and the rules for reading it back. from_json
 * fills a record that the caller supplies: absent optional keys keep the record's values, and line
 * types or thicknesses that cannot be drawn are ignored with a log message. Wrong types, numbers
 * that do not fit and unknown colour types throw instead. Fields are stored as they are read, so a
 * throw can leave the record partly changed.
 */
#include <gtest/gtest.h>

#include "JsonForms.h"
#include "ObjDrawOptions.h"
#include "support/LogCapture.h"

TEST(ObjDrawOptions, DefaultJson)
{
    // The library sorts object keys by name, so the text is stable and can be compared whole.
    // Colours hold floating-point numbers and print as 0.0, while thicknesses and flags print as
    // integers.
    EXPECT_EQ(json(ObjDrawOptions()).dump(),
              R"({"axesColour":[0.0,0.0,0.0,255.0],"bbColour":[255.0,0.0,0.0,255.0],"bbThickness":2,)"
              R"("centroidColour":[255.0,255.0,255.0,255.0],"colOptions":{"data":{"colour":[0.0,0.0,255.0,255.0]},)"
              R"("type":"single"},"contourLineType":8,"contourThickness":1,"ellipseColour":[255.0,255.0,255.0,255.0],)"
              R"("flags":1,"oriBbColour":[255.0,0.0,0.0,255.0]})");
}

TEST(ObjDrawOptions, RoundTripKeepsEveryField)
{
    ObjDrawOptions options;
    // The values here differ from the defaults, so a field lost on the way would come back as its
    // default and fail the comparison.
    options.flags = 0x3F;
    // Above 2147483647, the largest signed 32-bit value, so the seed has to stay unsigned
    // throughout.
    options.colOptions = RandomColours{4000000000u};
    options.contourThickness = -1;
    options.contourLineType = 16;
    options.centroidColour = cv::Scalar(1, 2, 3, 4);
    options.bbThickness = 5;
    options.bbColour = cv::Scalar(0.5, 6, 7, 8);
    options.ellipseColour = cv::Scalar(9, 10, 11, 12);
    options.axesColour = cv::Scalar(13, 14, 15, 16);
    options.oriBbColour = cv::Scalar(17, 18, 19, 20);
    const json j = options;
    EXPECT_EQ(j["colOptions"].dump(), R"({"data":{"seed":4000000000},"type":"random"})");
    ObjDrawOptions back;
    from_json(j, back);
    EXPECT_TRUE(back == options);
}

TEST(ObjDrawOptions, ReadsIntoGivenRecordKeepingMissingKeys)
{
    ObjDrawOptions options;
    from_json(json::parse(R"({"flags": 5, "colOptions": {"type": "random", "data": {"seed": 12345}}})"), options);
    // A default record with the same two changes: comparing whole records shows that the absent
    // keys left their fields alone.
    ObjDrawOptions expected;
    expected.flags = 5;
    expected.colOptions = RandomColours{12345};
    EXPECT_TRUE(options == expected);
}

TEST(ObjDrawOptions, FlagsConversion)
{
    // Numbers and booleans are accepted. A fraction is cut off towards zero and the low eight bits
    // are kept: 257 gives 1, and -1.5 becomes -1 and then 255. 1e300 fits no integer and is
    // refused before that step.
    const struct
    {
        const char* flags;
        // -1 stands for an out_of_range exception and -2 for a type_error; other values are the
        // flags expected.
        int expected;
    } cases[] = {{"257", 1}, {"3.9", 3}, {"true", 1}, {"false", 0}, {"-1", 255}, {"-1.5", 255}, {"18446744073709551615", 255},
                 {"1e300", -1}, {"-1e300", -1}, {"\"3\"", -2}, {"null", -2}, {"[1]", -2}};
    for (const auto& c : cases)
    {
        // The colour options are complete, so an exception can only come from the flags.
        const json j = json::parse(std::string(R"({"colOptions": {"type": "single", "data": {"colour": [1, 2, 3, 4]}}, "flags": )") +
                                   c.flags + "}");
        ObjDrawOptions options;
        if (c.expected == -2)
            EXPECT_THROW(from_json(j, options), json::type_error) << c.flags;
        else if (c.expected == -1)
            EXPECT_THROW(from_json(j, options), json::out_of_range) << c.flags;
        else
        {
            from_json(j, options);
            EXPECT_EQ(options.flags, c.expected) << c.flags;
        }
    }
    // Tries the string once more for its message, which should name both the expected and the
    // found type.
    try
    {
        ObjDrawOptions options;
        from_json(json::parse(R"({"flags": "3", "colOptions": {"type": "single", "data": {"colour": [1, 2, 3, 4]}}})"),
                  options);
        ADD_FAILURE() << "no exception";
    }
    catch (const json::type_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("type must be number, but is string"), std::string::npos);
    }
}

TEST(ObjDrawOptions, SeedMustFitThirtyTwoBits)
{
    // Unlike the flags, a seed is not wrapped: 4294967295 is the largest one taken and 4294967296
    // is refused. The fraction goes first, so -0.5 becomes 0 and passes, while -1 does not.
    const struct
    {
        const char* seed;
        long long expected;  // -1: refused
    } cases[] = {{"12345", 12345}, {"4294967295", 4294967295LL}, {"7.8", 7}, {"true", 1}, {"-1", -1},
                 {"4294967296", -1}, {"-0.5", 0}, {"1e20", -1}};
    for (const auto& c : cases)
    {
        const json j = json::parse(std::string(R"({"flags": 1, "colOptions": {"type": "random", "data": {"seed": )") +
                                   c.seed + "}}}");
        ObjDrawOptions options;
        if (c.expected < 0)
            EXPECT_THROW(from_json(j, options), json::out_of_range) << c.seed;
        else
        {
            from_json(j, options);
            // Stops here on the wrong alternative, as std::get would throw on it.
            ASSERT_TRUE(std::holds_alternative<RandomColours>(options.colOptions)) << c.seed;
            EXPECT_EQ(std::get<RandomColours>(options.colOptions).seed, c.expected) << c.seed;
        }
    }
}

TEST(ObjDrawOptions, UnknownColourTypeAfterOptionalKeys)
{
    ObjDrawOptions options;
    const json j = json::parse(
        R"({"flags": 2, "bbThickness": 4, "axesColour": [1, 1, 1, 1], "colOptions": {"type": "gradient", "data": {}}})");
    try
    {
        from_json(j, options);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Unknown colour options: gradient");
    }
    // The flags and optional keys were stored before the colour type was found to be unknown, and
    // they stay stored after the throw.
    EXPECT_EQ(options.flags, 2);
    EXPECT_EQ(options.bbThickness, 4);
    EXPECT_EQ(options.axesColour, cv::Scalar(1, 1, 1, 1));

    json capital = j;
    // Type names are case-sensitive: "Single" is as unknown as "gradient".
    capital["colOptions"] = json::parse(R"({"type": "Single", "data": {"colour": [1, 2, 3, 4]}})");
    EXPECT_THROW(from_json(capital, options), std::runtime_error);
    json missingData = j;
    missingData["colOptions"] = json::parse(R"({"type": "single"})");
    EXPECT_THROW(from_json(missingData, options), json::out_of_range);
    EXPECT_THROW(from_json(json::parse(R"({"colOptions": {}})"), options), json::out_of_range);
    // Two things are wrong here, a string as thickness and empty colour options. The type_error
    // shows that the thickness is read first.
    EXPECT_THROW(from_json(json::parse(R"({"flags": 1, "contourThickness": "2", "colOptions": {}})"), options),
                 json::type_error);
}

TEST(ObjDrawOptions, UndrawableLineTypesAndThicknessesKeepRecordValue)
{
    // A valid piece of JSON to splice into the documents below, so that their outcome depends on
    // the other keys.
    const char* const colour = R"("colOptions": {"type": "single", "data": {"colour": [1, 2, 3, 4]}})";
    for (int lineType : {4, 8, 16})
    {
        ObjDrawOptions options;
        from_json(json::parse(std::string(R"({"flags": 1, "contourLineType": )") + std::to_string(lineType) + ", " +
                              colour + "}"),
                  options);
        EXPECT_EQ(options.contourLineType, lineType);
    }
    for (const char* bad : {R"("contourLineType": 5)", R"("contourLineType": -1)", R"("contourLineType": 0)",
                            R"("contourThickness": 40000)", R"("bbThickness": 2147483647)"})
    {
        LogCapture log;
        ObjDrawOptions options;
        // None of these three is a default, so falling back to the default would be noticed as
        // well as taking the bad value.
        options.contourLineType = 4;
        options.contourThickness = 3;
        options.bbThickness = 7;
        from_json(json::parse(std::string(R"({"flags": 1, )") + bad + ", " + colour + "}"), options);
        EXPECT_EQ(options.contourLineType, 4) << bad;
        EXPECT_EQ(options.contourThickness, 3) << bad;
        EXPECT_EQ(options.bbThickness, 7) << bad;
        EXPECT_TRUE(log.Contains("ignored")) << bad;
    }
    ObjDrawOptions options;
    // A negative thickness asks OpenCV for a filled shape and is kept. 32767 is the largest
    // thickness OpenCV draws.
    from_json(json::parse(std::string(R"({"flags": 1, "contourThickness": -3, "bbThickness": 32767, )") + colour + "}"),
              options);
    EXPECT_EQ(options.contourThickness, -3);
    EXPECT_EQ(options.bbThickness, 32767);
    // 1e12 does not fit an int and throws, whereas 2147483647 above fits one and is merely ignored
    // as too thick.
    EXPECT_THROW(from_json(json::parse(std::string(R"({"flags": 1, "bbThickness": 1e12, )") + colour + "}"), options),
                 json::out_of_range);
}

TEST(ObjDrawOptions, Equality)
{
    ObjDrawOptions a;
    a.colOptions = RandomColours{1};
    ObjDrawOptions copy = a;
    EXPECT_TRUE(copy == a);
    ObjDrawOptions otherSeed = a;
    otherSeed.colOptions = RandomColours{2};
    EXPECT_FALSE(otherSeed == a);
    ObjDrawOptions otherAlternative = a;
    otherAlternative.colOptions = SingleColour{cv::Scalar(1, 0, 0, 0)};
    EXPECT_FALSE(otherAlternative == a);
    ObjDrawOptions otherColour;
    // Half a step in the fourth component alone is enough, so colours are compared without
    // rounding.
    otherColour.oriBbColour[3] = 254.5;
    EXPECT_TRUE(otherColour != ObjDrawOptions());
}
