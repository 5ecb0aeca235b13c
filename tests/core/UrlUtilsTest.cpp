#include <gtest/gtest.h>

#include "UrlUtils.h"

TEST(UrlUtils, RecognisesOnlyFileFtpAndWebSchemes)
{
    struct Case
    {
        const char* text;
        bool isUrl;
    };
    const Case cases[] = {
        {"", false},
        {"HTTPS://example.org/a/scan.jpg", true},
        {"http://example.org", true},
        {"ftp://host/x.png", true},
        {"file:///home/user/core.png", true},
        {"C:\\Users\\me\\core.png", false},
        {"/home/user/core.png", false},
        {"mailto:someone@example.org", false},
        {"javascript:alert(1)", false},
        {"just some text", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlUtils::IsUrl(c.text), c.isUrl) << c.text;
}

TEST(UrlUtils, FileNameIsTheLastPathSegment)
{
    EXPECT_EQ(UrlUtils::GetFileNameFromUrl("https://example.org/a/scan.jpg?size=2#top"), "scan.jpg");
    EXPECT_EQ(UrlUtils::GetFileNameFromUrl("https://example.org/a/"), "");
    EXPECT_EQ(UrlUtils::GetFileNameFromUrl("https://example.org"), "");
    EXPECT_EQ(UrlUtils::GetFileNameFromUrl("not a url/scan.jpg"), "");
    EXPECT_EQ(UrlUtils::GetFileNameFromUrl("file:///tmp/core.a.tif"), "core.a.tif");
}

TEST(UrlUtils, CredentialsAreCutOutOfAddresses)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"http://user:secret@example.org/a/scan.jpg", "http://example.org/a/scan.jpg"},
        {"HTTPS://user@example.org:8443/x?y=1", "HTTPS://example.org:8443/x?y=1"},
        {"http://:secret@example.org", "http://example.org"},
        {"http:/user:secret@example.org/x", "http:/example.org/x"},
        {"http:///user:secret@example.org/x", "http:///example.org/x"},
        {"http://us@er:sec@ret@example.org/x", "http://example.org/x"},
        {" http://user:secret@example.org", " http://example.org"},
        {"http://example.org/a@b?c@d#e@f", "http://example.org/a@b?c@d#e@f"},
        {"http://example.org?q=a@b", "http://example.org?q=a@b"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"just@some text", "just@some text"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlUtils::WithoutCredentials(c.text), c.expected) << c.text;
}
