#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "Corvane.h"
#include "CsvText.h"
#include "FilterPopupData.h"
#include "PanelDataExporter.h"
#include "support/Panels.h"

namespace
{
// A reader of comma-separated text as RFC 4180 defines it: records end in CRLF (a lone CR or LF
// outside quotes ends one too), a quoted field runs to the next lone quote and "" inside it is
// one quote. Returns false for text that breaks the format (a quote inside an unquoted field, a
// quoted field not closed or followed by something other than a separator or record end).
bool ReadCsv(const std::string& text, std::vector<std::vector<std::string>>& records)
{
    records.clear();
    std::vector<std::string> record;
    std::string field;
    size_t i = 0;
    while (i < text.size())
    {
        if (text[i] == '"')
        {
            if (!field.empty())
                return false;
            ++i;
            for (;; ++i)
            {
                if (i >= text.size())
                    return false;
                if (text[i] == '"')
                {
                    if (i + 1 < text.size() && text[i + 1] == '"')
                    {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i];
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                return false;
            continue;
        }
        if (text[i] == ',')
        {
            record.push_back(field);
            field.clear();
            ++i;
            continue;
        }
        if (text[i] == '\r' || text[i] == '\n')
        {
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
            continue;
        }
        field += text[i++];
        if (field.back() == '"')
            return false;
    }
    if (!field.empty() || !record.empty())
    {
        record.push_back(field);
        records.push_back(record);
    }
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Class names that need quoting: separators, quotes and every kind of line break, alone and
// mixed; and names that need none.
struct NameCase
{
    const char* name;
    const char* field;
};
const NameCase kNames[] = {
    {"Sand", "Sand"},
    {"Fine sand", "Fine sand"},
    {"", ""},
    {"Sand, fine", "\"Sand, fine\""},
    {"Sand \"fine\"", "\"Sand \"\"fine\"\"\""},
    {"\"", "\"\"\"\""},
    {"Sand\nfine", "\"Sand\nfine\""},
    {"Sand\rfine", "\"Sand\rfine\""},
    {"Sand\r\nfine", "\"Sand\r\nfine\""},
    {"\r\n", "\"\r\n\""},
    {"Sand\n", "\"Sand\n\""},
    {"\rSand", "\"\rSand\""},
    {"a,\"b\"\r\nc,\nd\r", "\"a,\"\"b\"\"\r\nc,\nd\r\""},
    {"\"\r\n\",\"", "\"\"\"\r\n\"\",\"\"\""},
};
}  // namespace

TEST(CsvText, NamesAreQuotedWithInnerQuotesDoubledAndLineBreaksKept)
{
    for (const auto& c : kNames)
    {
        const std::string field = CsvText::Field(wxString::FromUTF8(c.name));
        EXPECT_EQ(field, c.field) << c.name;
        // The field, alone and between two others, reads back as the name.
        std::vector<std::vector<std::string>> records;
        ASSERT_TRUE(ReadCsv("x," + field + ",y\r\n", records)) << field;
        ASSERT_EQ(records.size(), 1u) << field;
        EXPECT_EQ(records[0], (std::vector<std::string>{"x", c.name, "y"})) << field;
    }
    EXPECT_EQ(CsvText::Field(wxString::FromUTF8("Grès, \"fin\"\n")), "\"Grès, \"\"fin\"\"\n\"");
}

// Both writers of class names into comma-separated text, the object line for the clipboard and
// the object table file, keep every name one field of one record.
TEST(CsvText, ObjectLinesAndObjectTableKeepEachNameOneField)
{
    char pattern[] = "/tmp/tavro-csv-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    for (const auto& c : kNames)
    {
        SCOPED_TRACE(c.name);
        const wxString name = wxString::FromUTF8(c.name);
        if (name.empty())
            continue;  // a class has a name
        cv::Mat image(4, 6, CV_8UC4, cv::Scalar(kGreen));
        image(cv::Rect(1, 1, 2, 2)).setTo(cv::Scalar(kRed));
        Corvane engine;
        engine.SetImage(image, 1.0, 1.0);
        engine.classes = MakeClasses({{true, "#FF0000", name, true}, {true, "#00FF00", "Clay", false}});
        engine.Analyse(false);
        ASSERT_EQ(engine.CalcContourData({}), 2);

        // The analysis orders the classes by pixel count: the named class is the smaller one.
        const std::vector<Class> classes = engine.GetClasses(Corvane::All);
        ASSERT_EQ(classes.size(), 2u);
        ASSERT_EQ(classes[1].Name, name);
        const auto object = FilterPopupData::MakeObjectStats(engine, 1, 0, "m");
        ASSERT_TRUE(object);
        std::vector<std::vector<std::string>> records;
        const std::string line = FilterPopupData::ObjectStatsLine(*object);
        ASSERT_TRUE(ReadCsv(line, records)) << line;
        ASSERT_EQ(records.size(), 1u) << line;
        ASSERT_EQ(records[0].size(), 7u) << line;
        EXPECT_EQ(records[0][0], c.name);
        EXPECT_EQ(records[0][1], "0");

        const std::string file = dir + "/objects.csv";
        ASSERT_EQ(PanelDataExporter::ExportObjectStats(engine, file).code, 0);
        const std::string text = ReadFile(file);
        ASSERT_TRUE(ReadCsv(text, records)) << text;
        ASSERT_EQ(records.size(), 2u) << text;  // the header and the one object of the used class
        ASSERT_EQ(records[1].size(), 14u) << text;
        EXPECT_EQ(records[1][0], c.name);
        EXPECT_EQ(records[1][1], "2.000");
    }
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}
