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

// Passwords that hold what the address grammar reads as the end of the authority or of the user
// information ("#", "?", "/", "@", a backslash), escaped or not: none of the password is left in
// what is kept or logged. An address whose password ends its authority early cannot be read by
// the grammar and is left out whole; an "@" in the path of an address with a host stays.
TEST(UrlUtils, NoPartOfAPasswordIsLeftWhateverItHolds)
{
    const char* const passwords[] = {"p#w", "p?w", "p/w", "p@w", "p\\w", "p%23w", "p%40w", "p%2Fw", "#?/@", "pa#s?s/w@rd"};
    for (const char* password : passwords)
    {
        const wxString address = wxString::Format("http://user:%s@example.org:8080/a/scan.png", password);
        const wxString kept = UrlUtils::WithoutCredentials(address);
        EXPECT_EQ(kept.Find(password), wxNOT_FOUND) << address << " -> " << kept;
        EXPECT_EQ(kept.Find("user"), wxNOT_FOUND) << address << " -> " << kept;
        // Every piece of the password of two characters or more.
        const wxString text = wxString::FromUTF8(password);
        for (size_t from = 0; from + 2 <= text.size(); ++from)
            for (size_t length = 2; from + length <= text.size(); ++length)
                EXPECT_EQ(kept.Find(text.Mid(from, length)), wxNOT_FOUND) << address << " -> " << kept;
        EXPECT_TRUE(kept == "http://example.org:8080/a/scan.png" || kept == "http://" + UrlUtils::UnreadableAddressText())
            << address << " -> " << kept;
    }
    EXPECT_EQ(UrlUtils::WithoutCredentials("http://u:p#w@host/x.png"), "http://" + UrlUtils::UnreadableAddressText());
    EXPECT_EQ(UrlUtils::WithoutCredentials("http://u:12/34@host/x.png"), "http://" + UrlUtils::UnreadableAddressText());
    EXPECT_EQ(UrlUtils::WithoutCredentials("http://u:p@w@host/x.png"), "http://host/x.png");
    EXPECT_EQ(UrlUtils::WithoutCredentials("https://example.org/icons/scan@2x.png"),
              "https://example.org/icons/scan@2x.png");
    EXPECT_EQ(UrlUtils::WithoutCredentials("https://example.org/a?who=me@there#at@"),
              "https://example.org/a?who=me@there#at@");
    // With a port, such an "@" might end a password of digits and a slash: the address is left out.
    EXPECT_EQ(UrlUtils::WithoutCredentials("http://[::1]:8080/a@b.png"), "http://" + UrlUtils::UnreadableAddressText());
}
