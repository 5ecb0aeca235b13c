#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/mstream.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "FileHandlers/PetrelPointSetHandler.h"
#include "FilterPopupData.h"
#include "Images/WebPWriter.h"
#include "ImageUtils.h"
#include "JsonText.h"
#include "NumberText.h"
#include "OpenCv2WxUtils.h"
#include "PanelDataExporter.h"
#include "SettingsProvider.h"
#include "Tables/ObjectStatsTable.h"
#include "support/LogCapture.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"
#include "support/ScopedSettings.h"

namespace
{
const char* const kPetrelHeader =
    "# Petrel Points with attributes\r\n# Unit in X and Y direction: m\r\n# Unit in depth: m\r\nVERSION 1\r\n"
    "BEGIN HEADER\r\nX\r\nY\r\nZ\r\nINT,FaciesFront\r\nEND HEADER\r\n";

// A scratch folder removed with its files.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/tavro-exports-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE); }
    wxString File(const char* name) const { return path + "/" + name; }
    // The files it holds, hidden ones (an export's temporary file) too.
    size_t FileCount() const
    {
        wxArrayString files;
        wxDir::GetAllFiles(path, &files, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
        return files.size();
    }

    std::string path;
};

std::string ReadFile(const wxString& path)
{
    std::ifstream in(path.utf8_string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The steps the exports report through their progress while it lives; an export is stopped at
// its cancelAt-th step (0: never).
struct ExportSteps
{
    ExportSteps()
    {
        PanelDataExporter::Services services;
        services.withProgress = [this](const wxString&, int count,
                                       const std::function<void(const ExportProgress&)>& work) {
            total = count;
            work([this](int done) {
                steps.push_back(done);
                return cancelAt == 0 || static_cast<int>(steps.size()) < cancelAt;
            });
            return true;
        };
        PanelDataExporter::InstallServices(services);
    }
    ~ExportSteps() { PanelDataExporter::InstallServices({}); }
    ExportSteps(const ExportSteps&) = delete;
    ExportSteps& operator=(const ExportSteps&) = delete;

    std::vector<int> steps;
    int total = -1;
    int cancelAt = 0;
};

// An engine of the picture with two classes, as if analysed: what the image exports ask for.
Corvane AsIfAnalysed(const cv::Mat& image)
{
    Corvane engine;
    engine.SetImage(image, 1.0, 1.0);
    engine.classes = MakeClasses({PaletteClass(0), PaletteClass(1)});
    engine.counts.assign(engine.classes.size(), ClassCounts{{1}, {1}});
    return engine;
}

Corvane Analysed(const cv::Mat& image, std::vector<std::shared_ptr<Class>> classes, double pixelSize = 1.0,
                 double scale = 1.0)
{
    Corvane engine;
    engine.SetImage(image, pixelSize, scale);
    engine.classes = classes;
    // The analysis sorts the classes by their pixel counts; the tests want them in their own order.
    engine.Analyse(false);
    std::vector<ClassCounts> counts;
    for (const auto& cls : classes)
        counts.push_back(engine.counts.at(engine.GetClassIndex(*cls)));
    engine.classes = classes;
    engine.counts = counts;
    return engine;
}

// The 2 × 2 panel: A, B over B and an unclassified colour.
Corvane TwoByTwo(double scale = 1.0)
{
    return Analysed(MakeImage(2, 2, {kRed, kGreen, kGreen, kBlue}),
                    MakeClasses({{true, "#ff0000", "A", true}, {true, "#00FF00", "B", false}}), 1.0, scale);
}

// Switches LC_NUMERIC to a locale with a decimal comma while it lives, if one exists.
class CommaLocale
{
public:
    CommaLocale()
    {
        previous = std::setlocale(LC_NUMERIC, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "de_DE"})
            if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',')
            {
                active = true;
                return;
            }
        std::setlocale(LC_NUMERIC, previous.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, previous.c_str()); }

    bool active = false;

private:
    std::string previous;
};
}  // namespace

TEST(NumberText, MatchesPrintfInTheCLocale)
{
    for (double v : {0.0, 0.5, -1.5, 1234567.0, 1e-7, 2.0 / 3.0, 100.0, -0.0004, 1e300})
    {
        char expected[512];
        std::snprintf(expected, sizeof expected, "%g", v);
        EXPECT_EQ(NumberText::General(v), expected);
        std::snprintf(expected, sizeof expected, "%.3f", v);
        EXPECT_EQ(NumberText::Fixed(v, 3), expected);
    }
    EXPECT_EQ(NumberText::General(1234567.0), "1.23457e+06");
    EXPECT_EQ(NumberText::Fixed(0.0005, 3), "0.001");  // as printf: the double is just above half
}

// A value widened from single precision comes back as the decimal it stands for; double
// arithmetic loses its last bits; what is not finite or beyond a float stays.
TEST(NumberText, DecimalsWithoutPrecisionNoise)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        double single;
        double decimal;
    } cases[] = {
        {double(21.55f), 21.55, 21.5499992370605},
        {0.1 * 3, 0.3, 0.3},
        {1.0 / 3.0, 0.33333334, 0.333333333333333},
        {1234567.0, 1234567.0, 1234567.0},
        {-double(8.62f), -8.62, -8.61999988555908},
        {1e300, 1e300, 1e300},
        {inf, inf, inf},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(NumberText::SingleDecimal(c.value), c.single) << c.value;
        EXPECT_EQ(NumberText::Decimal(c.value), c.decimal) << c.value;
    }
    EXPECT_TRUE(std::isnan(NumberText::SingleDecimal(std::nan(""))));
    EXPECT_EQ(nlohmann::json(NumberText::SingleDecimal(double(21.55f))).dump(), "21.55");
}

// Numbers for the export files keep three decimals where those give the value back, and every
// digit it needs otherwise: small pixel sizes must not turn widths and areas into zeros.
TEST(NumberText, WholeKeepsEveryDigitTheValueNeeds)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        const char* whole;
    } doubles[] = {
        {12.5, "12.500"},
        {0.1 * 3, "0.300"},
        {-0.0, "-0.000"},
        {0.000123, "0.000123"},
        {1.23e-10, "1.23e-10"},
        {0.0005, "0.0005"},
        {2.0 / 3.0, "0.666666666666667"},
        {1.1 * 1.1, "1.210"},
        {8796093844054.0625, "8796093844054.062"},
        {1e20, "1e+20"},
        {1234567.25, "1234567.250"},
        {5.0, "5.000"},
        {99999999999.9995, "99999999999.9995"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const Case& c : doubles)
        EXPECT_EQ(NumberText::Whole(c.value, 3), c.whole) << c.value;
    EXPECT_EQ(NumberText::Whole(std::nan(""), 3), "nan");
    struct SingleCase
    {
        float value;
        const char* whole;
    } singles[] = {
        {21.55f, "21.550"}, {99.600006f, "99.600006"}, {0.0042f, "0.0042"},
        {1e-7f, "1e-07"},   {4999.5f, "4999.500"},     {16777216.0f, "16777216.000"},
        {100000.0f, "100000.000"}, {2e7f, "20000000.000"}, {-0.25f, "-0.250"},
        {8191.999f, "8191.999"}, {16383.999f, "16383.999"}, {16384.998f, "16384.998"},
    };
    for (const SingleCase& c : singles)
        EXPECT_EQ(NumberText::WholeSingle(c.value, 3), c.whole) << c.value;
    // "%g" where its six digits hold the value.
    struct GeneralCase
    {
        double value;
        const char* whole;
    } generals[] = {
        {0.5, "0.5"},           {-1.5, "-1.5"},        {1e-7, "1e-07"},      {1e6, "1e+06"},
        {14999.85, "14999.85"}, {1234567.0, "1234567"}, {0.1 * 3, "0.3"},     {2.0 / 3.0, "0.666666666666667"},
        {-0.0, "-0"},           {inf, "inf"},
    };
    for (const GeneralCase& c : generals)
        EXPECT_EQ(NumberText::WholeGeneral(c.value), c.whole) << c.value;
    std::string text = "x";
    NumberText::AppendWhole(text, 0.000123, 3);
    NumberText::AppendWholeSingle(text, 2.0f, 3);
    EXPECT_EQ(text, "x0.0001232.000");
}

namespace
{
// The export numbers by their definition, through printf: the value's 15 significant digits
// ("%.15g"), as "%.3f" where those have no more than three decimals, and "%g" where they are no
// more than its six.
std::string WholeByPrintf(double value)
{
    char text[512];
    std::snprintf(text, sizeof text, "%.15g", value);
    const std::string digits = text;
    const size_t point = digits.find('.');
    if (!std::isfinite(value) || digits.find('e') != std::string::npos ||
        (point != std::string::npos && digits.size() - point - 1 > 3))
        return digits;
    std::snprintf(text, sizeof text, "%.3f", value);
    if (std::fabs(value) < 1e11)
        return (point == std::string::npos ? digits + "." : digits) +
               std::string(3 - (point == std::string::npos ? 0 : digits.size() - point - 1), '0');
    return text;
}

std::string GeneralByPrintf(double value)
{
    char text[512];
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string digits = text;
    digits = digits.substr(0, digits.find('e'));
    const size_t first = digits.find_first_of("123456789");
    size_t significant = 0;
    for (size_t i = first == std::string::npos ? digits.size() : first; i < digits.size(); ++i)
        significant += digits[i] != '.';
    if (digits.find('.') == std::string::npos)
        while (!digits.empty() && digits.back() == '0' && significant > 0)
            digits.pop_back(), --significant;
    if (significant > 6)
        return text;
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A float by its definition: its shortest decimal (the fewest "%.*e" digits that read back as the
// float), without an exponent from 1e-4 on and below 1e15, as "%.3f" where it has no more than
// three decimals and the float's step is below a thousandth.
std::string WholeSingleByPrintf(float value)
{
    char text[512];
    int precision = 0;
    for (; precision < 9; ++precision)
    {
        std::snprintf(text, sizeof text, "%.*e", precision, double(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    const double magnitude = std::fabs(double(value));
    if (value != 0.0f && (magnitude < double(1e-4f) || magnitude >= 1e15))
    {
        std::string mantissa(text, std::strchr(text, 'e'));
        if (mantissa.find('.') != std::string::npos)
        {
            mantissa.erase(mantissa.find_last_not_of('0') + 1);
            if (mantissa.back() == '.')
                mantissa.pop_back();
        }
        const int exponent = std::atoi(std::strchr(text, 'e') + 1);
        std::snprintf(text, sizeof text, "%se%c%02d", mantissa.c_str(), exponent < 0 ? '-' : '+', std::abs(exponent));
        return text;
    }
    const int exponent = std::atoi(std::strchr(text, 'e') + 1);
    const int decimals = std::max(0, precision - exponent);
    if (decimals > 3 || magnitude >= 16384)
    {
        std::snprintf(text, sizeof text, "%.*f", decimals <= 3 ? 3 : decimals, double(value));
        return text;
    }
    std::snprintf(text, sizeof text, "%.3f", double(value));
    return text;
}
}  // namespace

// Floats likewise, against their shortest decimal found by printf.
TEST(NumberText, WholeSingleIsTheShortestDecimal)
{
    cv::RNG rng(47);
    size_t wrong = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const float unit = float(std::pow(10.0, rng.uniform(-8, 9)));
        const float values[] = {float(std::round(rng.uniform(0.0, 1e5)) / 1000.0) * (i % 2 ? 1.0f : -1.0f),
                                float(rng.uniform(0.0, 1.0)) * unit, float(rng.uniform(0, 20000)) * 0.5f,
                                float(rng.uniform(0, 200000)) * 0.001f};
        for (const float v : values)
        {
            const std::string got = NumberText::WholeSingle(v, 3), expected = WholeSingleByPrintf(v);
            if (got != expected && ++wrong < 10)
                ADD_FAILURE() << std::hexfloat << v << ": " << got << ", by printf " << expected;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The export numbers are made from the shortest decimal, rounded at its 15th digit where it is
// longer: they must be the decimals printf gives, ties of the 16th digit and carries over a
// power of ten included.
TEST(NumberText, WholeIsTheFifteenDigitDecimal)
{
    std::vector<double> values = {0.1234567890123455, 0.9999999999999995, 9.999999999999995, 99999.99999999995,
                                  1.0000000000000005, 0.30000000000000004, 2.0 / 3.0, 1e15 - 0.5, 123456789012.3455,
                                  4.35, 0.0001234567890123455, 1e-5, 999999.5, 1e-300, 1.7976931348623157e308};
    cv::RNG rng(46);
    for (int i = 0; i < 50000; ++i)
    {
        // Decimals of every length at every magnitude, their products (arithmetic noise) and
        // random bit patterns.
        const double unit = std::pow(10.0, rng.uniform(-9, 13));
        const double decimal = std::round(rng.uniform(0.0, 1e6)) / std::pow(10.0, rng.uniform(0, 8));
        values.push_back(decimal * unit);
        values.push_back(decimal * 0.1 * 3 * (i % 2 ? 1 : -1));
        values.push_back(std::sqrt(rng.uniform(0.0, 1e4)) * unit);
        std::uint64_t bits = (std::uint64_t(rng.next()) << 32) | rng.next();
        double random;
        std::memcpy(&random, &bits, sizeof random);
        values.push_back(random);
    }
    size_t wrong = 0;
    for (const double v : values)
    {
        const std::string whole = NumberText::Whole(v, 3), general = NumberText::WholeGeneral(v);
        if (std::isnan(v) || (whole == WholeByPrintf(v) && general == GeneralByPrintf(v)))
            continue;
        if (++wrong < 10)
            ADD_FAILURE() << std::hexfloat << v << std::defaultfloat << ": " << whole << " and " << general
                          << ", by printf " << WholeByPrintf(v) << " and " << GeneralByPrintf(v);
    }
    EXPECT_EQ(wrong, 0u);
}

// Numbers at a number of decimals as the pages show them: the table of cases is the browser
// tests' too, which check the page's own rounding against it.
TEST(NumberText, ShownAsThePagesRound)
{
    std::ifstream file(TAVRO_SHOWN_NUMBERS);
    ASSERT_TRUE(file) << TAVRO_SHOWN_NUMBERS;
    const nlohmann::json cases = nlohmann::json::parse(file).at("cases");
    ASSERT_GT(cases.size(), 20u);
    for (const nlohmann::json& c : cases)
        EXPECT_EQ(NumberText::Shown(c.at("value").get<double>(), c.at("decimals").get<int>()),
                  c.at("shown").get<std::string>())
            << c.at("why").get<std::string>();

    // What JSON cannot carry, and decimals beyond what toFixed takes.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(NumberText::Shown(std::nan(""), 2), "NaN");
    EXPECT_EQ(NumberText::Shown(inf, 2), "Infinity");
    EXPECT_EQ(NumberText::Shown(-inf, 2), "-Infinity");
    EXPECT_EQ(NumberText::Shown(-0.0, 2), "0.00");
    EXPECT_EQ(NumberText::Shown(2.5, -1), "3");
    EXPECT_EQ(NumberText::Shown(1.0, 150), NumberText::Shown(1.0, 100));
}

// The program's own screens show a value that its decimals would show as zero with as many
// significant digits instead: a thin section's grain is not "0.000 m".
TEST(NumberText, ReadableShowsWhatRoundsToZero)
{
    struct Case
    {
        double value;
        int decimals;
        const char* shown;
    } cases[] = {
        {0.000123, 3, "0.000123"}, {6e-06, 3, "6e-06"},     {-6e-06, 3, "-6e-06"},  {0.00049, 3, "0.00049"},
        {4e-14, 3, "4e-14"},       {1.23456789e-07, 6, "1.23457e-07"},              {2e-07, 6, "2e-07"},
        {0.0002, 3, "0.0002"},     {0.000123 * 3, 3, "0.000369"},                   {0.0123, 3, "0.012"},
        {0.0005, 3, "0.001"},      {1.5, 3, "1.500"},       {0.0, 3, "0.000"},      {2.4e-07, 0, "2e-07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberText::Readable(c.value, c.decimals), c.shown) << c.value << " at " << c.decimals;
}

TEST(NumberText, IgnoresADecimalCommaLocale)
{
    CommaLocale comma;
    if (!comma.active)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    ASSERT_EQ(std::string(probe), "0,5");
    EXPECT_EQ(NumberText::General(0.5), "0.5");
    EXPECT_EQ(NumberText::Fixed(2.25, 3), "2.250");
    wxMemoryOutputStream stream;
    EXPECT_EQ(PetrelPointSetHandler::Write(stream, TwoByTwo(), AxisPlane::XZ).code, 0);
}

TEST(PetrelPointSet, TwoByTwoPanelInEachPlane)
{
    struct Case
    {
        AxisPlane plane;
        double scale;
        const char* points;
    } cases[] = {
        {AxisPlane::XZ, 1.0, "0.5 0.5 -0.5 0\r\n1.5 0.5 -0.5 1\r\n0.5 0.5 -1.5 1\r\n"},
        {AxisPlane::YZ, 1.0, "0.5 0.5 -0.5 0\r\n0.5 1.5 -0.5 1\r\n0.5 0.5 -1.5 1\r\n"},
        {AxisPlane::XY, 2.0, "0.5 1 -1 0\r\n1.5 1 -1 1\r\n0.5 3 -1 1\r\n"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.plane));
        const wxString file = dir.File("points.txt");
        LogCapture log;
        EXPECT_EQ(PetrelPointSetHandler::Write(file, TwoByTwo(c.scale), c.plane), (ExportResult{0, ""}));
        EXPECT_EQ(ReadFile(file), std::string(kPetrelHeader) + c.points);
        EXPECT_TRUE(log.Contains("1 pixels could not be assigned to a class"));
    }

    // Coordinates that need more than "%g"'s six digits keep them.
    const wxString file = dir.File("fine.txt");
    const Corvane fine = Analysed(MakeImage(2, 2, {kRed, kGreen, kGreen, kBlue}),
                                  MakeClasses({{true, "#ff0000", "A", true}, {true, "#00FF00", "B", false}}), 0.123457,
                                  1.0);
    EXPECT_EQ(PetrelPointSetHandler::Write(file, fine, AxisPlane::XZ), (ExportResult{0, ""}));
    EXPECT_EQ(ReadFile(file), std::string(kPetrelHeader) +
                                  "0.0617285 0.0617285 -0.0617285 0\r\n0.1851855 0.0617285 -0.0617285 1\r\n"
                                  "0.0617285 0.0617285 -0.1851855 1\r\n");
}

TEST(PetrelPointSet, RefusesBadInputAndReportsFailedWrites)
{
    TempDir dir;
    const Corvane good = TwoByTwo();
    Corvane notAnalysed;
    notAnalysed.SetImage(good.image, 1.0, 1.0);
    notAnalysed.classes = good.classes;
    Corvane threeChannels = good;
    cv::cvtColor(good.image, threeChannels.image, cv::COLOR_BGRA2BGR);

    LogCapture log;
    EXPECT_EQ(PetrelPointSetHandler::Write(wxString(), good, AxisPlane::XZ), (ExportResult{2, "Invalid input provided"}));
    EXPECT_EQ(PetrelPointSetHandler::Write(dir.File("a.txt"), notAnalysed, AxisPlane::XZ).code, 2);
    EXPECT_EQ(PetrelPointSetHandler::Write(dir.File("b.txt"), threeChannels, AxisPlane::XZ).code, 2);
    EXPECT_FALSE(wxFileExists(dir.File("a.txt")) || wxFileExists(dir.File("b.txt")));

    EXPECT_EQ(PetrelPointSetHandler::Write(dir.File("missing/p.txt"), good, AxisPlane::XZ),
              (ExportResult{3, "Could not open stream"}));
    std::ofstream(dir.path + "/file");
    EXPECT_EQ(PetrelPointSetHandler::Write(dir.File("file/p.txt"), good, AxisPlane::XZ).code, 3);
    // A pipe is no file to replace. (Failed writes: ExportFilesTest.cpp.)
    ASSERT_EQ(::mkfifo(dir.File("pipe").utf8_str(), 0644), 0);
    EXPECT_EQ(PetrelPointSetHandler::Write(dir.File("pipe"), good, AxisPlane::XZ),
              (ExportResult{3, "Could not open stream"}));
}

TEST(PanelExports, ImageExportDispatchesOnTheExtension)
{
    TempDir dir;
    const Corvane engine = TwoByTwo();
    std::optional<AxisPlane> answer = AxisPlane::YZ;
    int asked = 0;
    PanelDataExporter::Services services;
    services.chooseAxisPlane = [&] {
        ++asked;
        return answer;
    };
    PanelDataExporter::InstallServices(services);
    LogCapture log;
    EXPECT_EQ(PanelDataExporter::ExportImage(engine, dir.File("p.TXT")), (ExportResult{0, ""}));
    EXPECT_EQ(asked, 1);
    EXPECT_NE(ReadFile(dir.File("p.TXT")).find("0.5 1.5 -0.5 1\r\n"), std::string::npos);

    answer.reset();
    EXPECT_EQ(PanelDataExporter::ExportImage(engine, dir.File("q.txt")), (ExportResult{1, "Cancelled by user"}));
    EXPECT_FALSE(wxFileExists(dir.File("q.txt")));

    for (const char* name : {"p.webp", "p.tif", "p.png"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(PanelDataExporter::ExportImage(engine, dir.File(name)).code, 0);
        // An opaque image may come back without its alpha channel.
        const cv::Mat read = cv::imread(dir.File(name).utf8_string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(read.empty());
        const cv::Mat back = ImageUtils::ToBGRA(read);
        EXPECT_EQ(back.at<cv::Vec4b>(0, 1), kGreen);
        EXPECT_EQ(back.at<cv::Vec4b>(1, 1), kBlue);
    }
    EXPECT_EQ(PanelDataExporter::ExportImage(engine, dir.File("p.jpg")).code, 4);
    EXPECT_EQ(PanelDataExporter::ExportImage(engine, dir.File("missing/p.png")).code, 3);
    EXPECT_EQ(PanelDataExporter::ExportImage(engine, wxString()), (ExportResult{2, "No valid data provided"}));
    PanelDataExporter::InstallServices({});
    EXPECT_EQ(PanelDataExporter::ExportPointSet(engine, dir.File("r.txt")).code, 2);
}

// A TIFF export writes the panel strip by strip, a step a row: the file decodes to the panel's
// own pixels, alpha included, and a Cancel at a step stops it there, leaving the old file.
TEST(PanelExports, TiffExportReportsAsItWritesAndCanBeCancelled)
{
    TempDir dir;
    cv::Mat image = RandomPanel(1200, 90, 4, 9, 5);
    image(cv::Rect(0, 0, 40, 7)).setTo(cv::Scalar(10, 20, 30, 100));  // translucent
    const Corvane engine = AsIfAnalysed(image);
    ASSERT_TRUE(engine.IsValid());
    ExportSteps progress;
    const wxString path = dir.File("panel.TIF");
    EXPECT_EQ(PanelDataExporter::ExportImage(engine, path), (ExportResult{0, ""}));
    EXPECT_EQ(progress.total, 90);
    ASSERT_EQ(progress.steps.size(), 90u);  // strips of one 4800-byte row: 8 KiB strips hold one
    EXPECT_EQ(progress.steps.back(), 90);
    const cv::Mat read = cv::imread(path.utf8_string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(read, engine.image, cv::NORM_INF), 0.0);

    std::ofstream(path.utf8_string(), std::ios::trunc) << "old";
    progress.steps.clear();
    progress.cancelAt = 3;
    EXPECT_EQ(PanelDataExporter::ExportImage(engine, path), (ExportResult{1, "Cancelled by user"}));
    EXPECT_EQ(progress.steps.size(), 3u);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(dir.FileCount(), 1u) << "no temporary file is left";
}

// The PNG and WebP exports report as they encode and a Cancel from inside their progress stops
// them, leaving the old file. Their files decode to the pixels the writers before gave: the PNG
// to the panel's own (indexed for a classified panel, RGBA for a picture of more colours), the
// WebP to what the image library's lossless writer gives.
TEST(PanelExports, PngAndWebPExportsReportAsTheyEncodeAndCanBeCancelled)
{
    TempDir dir;
    cv::Mat classified = RandomPanel(700, 600, 4, 9, 11);
    classified(cv::Rect(0, 0, 40, 7)).setTo(cv::Scalar(10, 20, 30, 100));  // translucent
    classified(cv::Rect(50, 10, 30, 5)).setTo(cv::Scalar(0, 0, 0, 0));    // transparent
    // An opaque picture of noise: far more than 256 colours.
    cv::Mat noise(600, 700, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat photo;
    cv::cvtColor(noise, photo, cv::COLOR_BGR2BGRA);

    struct Case
    {
        const char* name;
        const cv::Mat& image;
        int total;
    };
    const Case cases[] = {{"panel.png", classified, 600}, {"photo.PNG", photo, 600},
                          {"panel.webp", classified, 100}, {"photo.WEBP", photo, 100}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Corvane engine = AsIfAnalysed(c.image.clone());
        ASSERT_TRUE(engine.IsValid());
        ExportSteps progress;
        const wxString path = dir.File(c.name);
        EXPECT_EQ(PanelDataExporter::ExportImage(engine, path), (ExportResult{0, ""}));
        EXPECT_EQ(progress.total, c.total);
        ASSERT_GE(progress.steps.size(), 3u);
        EXPECT_TRUE(std::is_sorted(progress.steps.begin(), progress.steps.end()));
        EXPECT_EQ(progress.steps.back(), c.total);
        const cv::Mat read = cv::imread(path.utf8_string(), cv::IMREAD_UNCHANGED);
        cv::Mat expected = engine.image;
        if (wxFileName(path).GetExt().Lower() == "webp")
        {
            std::vector<unsigned char> library;
            ASSERT_TRUE(cv::imencode(".webp", engine.image, library, {cv::IMWRITE_WEBP_QUALITY, 101}));
            expected = cv::imdecode(library, cv::IMREAD_UNCHANGED);  // an opaque one without alpha
        }
        ASSERT_EQ(read.type(), expected.type());
        EXPECT_EQ(cv::norm(read, expected, cv::NORM_INF), 0.0);

        std::ofstream(path.utf8_string(), std::ios::trunc) << "old";
        progress.steps.clear();
        progress.cancelAt = 2;
        EXPECT_EQ(PanelDataExporter::ExportImage(engine, path), (ExportResult{1, "Cancelled by user"}));
        EXPECT_EQ(progress.steps.size(), 2u);
        EXPECT_EQ(ReadFile(path), "old");
    }
    EXPECT_EQ(dir.FileCount(), 4u) << "no temporary file is left";
}

// libwebp reports between the steps of its lossless search only, and some of them report nothing
// for seconds on a large panel: the export asks for a Cancel between its reports too, and a
// Cancel told there (at the third look in a row at one percent) returns at once as cancelled,
// libwebp still inside its step. The encoding left behind ends at libwebp's next report and gives
// its memory back.
TEST(PanelExports, WebPExportIsCancelledWhileLibwebpReportsNothing)
{
    const cv::Mat speckled = RandomPanel(3000, 2000, 8, 1, 5);
    auto waitForAbandonedToEnd = [] {
        for (int wait = 0; wait < 600 && WebPWriter::AbandonedEncodingsRunning() > 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    waitForAbandonedToEnd();  // those an earlier cancel left
    ASSERT_EQ(WebPWriter::AbandonedEncodingsRunning(), 0);
    int last = -1, same = 0;
    std::vector<unsigned char> bytes;
    const WebPWriter::Result result = WebPWriter::Encode(speckled, bytes, [&](int percent) {
        same = percent == last ? same + 1 : 0;
        last = percent;
        return same < 2;
    });
    EXPECT_EQ(WebPWriter::AbandonedEncodingsRunning(), 1) << "the Cancel waited for libwebp's next report";
    EXPECT_EQ(result, WebPWriter::Result::Cancelled);
    EXPECT_TRUE(bytes.empty());
    EXPECT_LT(last, 100);
    waitForAbandonedToEnd();
    EXPECT_EQ(WebPWriter::AbandonedEncodingsRunning(), 0);

    // A progress that fails leaves the encoding to stop likewise, and its failure goes on.
    int looks = 0;
    EXPECT_THROW(WebPWriter::Encode(speckled, bytes, [&](int) -> bool {
        if (++looks == 3)
            throw std::runtime_error("the runner's progress failed");
        return true;
    }),
                 std::runtime_error);
    EXPECT_EQ(WebPWriter::AbandonedEncodingsRunning(), 1) << "the encoding went on after the failure";
    waitForAbandonedToEnd();
    EXPECT_EQ(WebPWriter::AbandonedEncodingsRunning(), 0);
}

TEST(PanelExports, ObjectStatsCsv)
{
    TempDir dir;
    AppSettings settings;
    settings.distUnit = DistUnit::Centimetres;
    InstallAppSettings(&settings);
    cv::Mat image(4, 6, CV_8UC4, cv::Scalar(kGreen));
    image(cv::Rect(1, 1, 2, 2)).setTo(cv::Scalar(kRed));
    Corvane engine = Analysed(image, MakeClasses({{true, "#FF0000", "Sand, \"fine\"", true},
                                                  {true, "#00FF00", "Clay", false}}));
    const std::string header =
        "Class [Units: cm],Width,Height,WH Ratio,X,Y,Area,Perimeter,Circularity,Extent,Feret,Ellipse Ma,Ellipse Mi,"
        "Ellipse A\r\n";
    EXPECT_EQ(PanelDataExporter::ExportObjectStats(engine, dir.File("none.csv")), (ExportResult{0, ""}));
    EXPECT_EQ(ReadFile(dir.File("none.csv")), header);

    ASSERT_EQ(engine.CalcContourData({}), 2);
    EXPECT_EQ(PanelDataExporter::ExportObjectStats(engine, dir.File("objects.csv")).code, 0);
    const std::string text = ReadFile(dir.File("objects.csv"));
    ASSERT_EQ(text.substr(0, header.size()), header);
    const std::string line = text.substr(header.size());
    // One object of the used class only, its name quoted, fourteen fields.
    EXPECT_EQ(line.rfind("\"Sand, \"\"fine\"\"\",2.000,2.000,1.000,", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 13 + 1);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

    // A thin section's pixels of 0.1 micrometre: the widths and areas keep their digits.
    Corvane thin = Analysed(image, MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Clay", false}}),
                            1e-7, 1.0);
    ASSERT_EQ(thin.CalcContourData({}), 2);
    EXPECT_EQ(PanelDataExporter::ExportObjectStats(thin, dir.File("thin.csv")).code, 0);
    const std::string thinLine = ReadFile(dir.File("thin.csv")).substr(header.size());
    EXPECT_EQ(thinLine.rfind("Sand,2e-07,2e-07,1.000,1.5e-07,1.5e-07,4e-14,", 0), 0u) << thinLine;

    EXPECT_EQ(PanelDataExporter::ExportObjectStats(engine, dir.File("missing/o.csv")).code, 3);
    ASSERT_EQ(::mkfifo(dir.File("pipe").utf8_str(), 0644), 0);
    EXPECT_EQ(PanelDataExporter::ExportObjectStats(engine, dir.File("pipe")).code, 3);
    EXPECT_EQ(PanelDataExporter::ExportObjectStats(Corvane(), dir.File("x.csv")).code, 2);
    InstallAppSettings(nullptr);
}

namespace
{
// Beds and grains at the pixel sizes of a core plug and of thin sections: two identical beds of
// 25 x 10 pixels, a one-pixel grain and two-pixel grains along a row and along a column.
Corvane BedsPanel(double pixelSize, double scaleFactor)
{
    cv::Mat image(30, 60, CV_8UC4, cv::Scalar(kGreen));
    image(cv::Rect(2, 2, 25, 10)).setTo(cv::Scalar(kRed));
    image(cv::Rect(31, 16, 25, 10)).setTo(cv::Scalar(kRed));
    image.at<cv::Vec4b>(2, 58) = kRed;
    image(cv::Rect(40, 5, 2, 1)).setTo(cv::Scalar(kRed));
    image(cv::Rect(45, 8, 1, 2)).setTo(cv::Scalar(kRed));
    return Analysed(image, MakeClasses({{true, "#FF0000", "Bed", true}, {true, "#00FF00", "Matrix", false}}),
                    pixelSize, scaleFactor);
}

std::string Text(const std::string& line, int field)
{
    std::stringstream in(line);
    std::string item;
    for (int i = 0; i <= field; ++i)
        std::getline(in, item, ',');
    return item;
}

double Field(const std::string& line, int field)
{
    return std::stod(Text(line, field));
}
}  // namespace

// Every measure of the object export, the object table and the statistics popup's copy is the
// decimal of what the pixels give at the pixel size, computed here from the geometry: widths,
// centroids, areas and perimeters as their exact decimals (no single-precision noise), the
// perimeter of a grain of one or two pixels in the scaled pixel edges, an extent of a full box 1,
// and identical beds with identical numbers.
TEST(PanelExports, ObjectNumbersAtEveryPixelSize)
{
    TempDir dir;
    ScopedSettings scoped;
    struct Object
    {
        const char* fields;  // width, height, ratio, x, y, area, perimeter
        double polygon;      // the area of the polygon through the pixel centres, in pixels
        int steps[2];        // the longest pixel distance, in columns and rows
    };
    struct Case
    {
        double pixel, factor;
        Object beds[2], dot, row, column;
    } cases[] = {
        {0.01, 1.0,
         {{"0.250,0.100,2.500,0.140,0.065,0.025,0.660", 216, {24, 9}},
          {"0.250,0.100,2.500,0.430,0.205,0.025,0.660", 216, {24, 9}}},
         {"0.010,0.010,1.000,0.580,0.020,0.0001,0.040", 1, {0, 0}},
         {"0.020,0.010,2.000,0.405,0.050,0.0002,0.060", 2, {1, 0}},
         {"0.010,0.020,0.500,0.450,0.085,0.0002,0.060", 2, {0, 1}}},
        {0.000123, 1.0,
         {{"0.003075,0.00123,2.500,0.001722,0.0007995,3.78225e-06,0.008118", 216, {24, 9}},
          {"0.003075,0.00123,2.500,0.005289,0.0025215,3.78225e-06,0.008118", 216, {24, 9}}},
         {"0.000123,0.000123,1.000,0.007134,0.000246,1.5129e-08,0.000492", 1, {0, 0}},
         {"0.000246,0.000123,2.000,0.0049815,0.000615,3.0258e-08,0.000738", 2, {1, 0}},
         {"0.000123,0.000246,0.500,0.005535,0.0010455,3.0258e-08,0.000738", 2, {0, 1}}},
        {2e-07, 1.0,
         {{"5e-06,2e-06,2.500,2.8e-06,1.3e-06,1e-11,1.32e-05", 216, {24, 9}},
          {"5e-06,2e-06,2.500,8.6e-06,4.1e-06,1e-11,1.32e-05", 216, {24, 9}}},
         {"2e-07,2e-07,1.000,1.16e-05,4e-07,4e-14,8e-07", 1, {0, 0}},
         {"4e-07,2e-07,2.000,8.1e-06,1e-06,8e-14,1.2e-06", 2, {1, 0}},
         {"2e-07,4e-07,0.500,9e-06,1.7e-06,8e-14,1.2e-06", 2, {0, 1}}},
        // Rows twice as high as the pixels are wide: the grains' edges scale apart.
        {0.01, 2.0,
         {{"0.250,0.200,1.250,0.140,0.130,0.050,0.840", 216, {24, 9}},
          {"0.250,0.200,1.250,0.430,0.410,0.050,0.840", 216, {24, 9}}},
         {"0.010,0.020,0.500,0.580,0.040,0.0002,0.060", 1, {0, 0}},
         {"0.020,0.020,1.000,0.405,0.100,0.0004,0.080", 2, {1, 0}},
         {"0.010,0.040,0.250,0.450,0.170,0.0004,0.100", 2, {0, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pixel << " x " << c.factor);
        Corvane engine = BedsPanel(c.pixel, c.factor);
        ASSERT_EQ(engine.CalcContourData({}), 2);
        ASSERT_EQ(PanelDataExporter::ExportObjectStats(engine, dir.File("beds.csv")).code, 0);
        const std::string text = ReadFile(dir.File("beds.csv"));
        const double sx = c.pixel, sy = c.pixel * c.factor;
        double perimeters = 0.0;
        std::vector<std::string> bedLines;
        for (const Object* object : {&c.beds[0], &c.beds[1], &c.dot, &c.row, &c.column})
        {
            const std::string start = std::string("\r\nBed,") + object->fields + ",";
            const size_t at = text.find(start);
            ASSERT_NE(at, std::string::npos) << start << "\n" << text;
            const std::string line = text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
            const double perimeter = Field(line, 7);
            perimeters += perimeter;
            const double circularity = 4 * CV_PI * object->polygon * sx * sy / (perimeter * perimeter);
            EXPECT_NEAR(Field(line, 8), circularity, 1e-14 * circularity) << line;
            EXPECT_EQ(Text(line, 9), "1.000") << line;  // the extent of a full box
            const double feret = std::hypot(object->steps[0] * sx, object->steps[1] * sy);
            EXPECT_NEAR(Field(line, 10), feret, 1e-14 * feret) << line;
            if (object == &c.beds[0] || object == &c.beds[1])
                bedLines.push_back(line);
        }
        ASSERT_EQ(bedLines.size(), 2u);
        for (int field : {7, 8, 10})
            EXPECT_EQ(Text(bedLines[0], field), Text(bedLines[1], field)) << "the beds' field " << field;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);

        // The table's mean perimeter and the popup's copy of the grain.
        const nlohmann::json rows = ObjectStatsTable("", false).MakeDataConfig(engine);
        ASSERT_EQ(rows.at(0).at("class"), "Bed");
        EXPECT_NEAR(rows[0].at("meanPerimeter").get<double>(), perimeters / 5, 1e-14 * perimeters);
        const std::string dot = std::string(c.dot.fields);
        bool copied = false;
        for (int k = 0; k < int(engine.contours[0].contours.size()); ++k)
        {
            const auto object = FilterPopupData::MakeObjectStats(engine, 0, k, "m");
            ASSERT_TRUE(object);
            if (object->stats.XBB != static_cast<float>(58 * sx))
                continue;
            const std::string line = FilterPopupData::ObjectStatsLine(*object);
            // Width, height, area and perimeter as in the file, then the circularity.
            std::vector<std::string> f;
            std::stringstream in(dot);
            for (std::string item; std::getline(in, item, ',');)
                f.push_back(item);
            EXPECT_EQ(line.rfind("Bed," + std::to_string(k) + "," + f[0] + "," + f[1] + "," + f[5] + "," + f[6] + ",", 0),
                      0u)
                << line;
            copied = true;
        }
        EXPECT_TRUE(copied);
    }
}

namespace
{
// Small objects of three classes in runs of one to four pixels, with holes; the second class
// unused, the first named with a comma and quotes. Pixel size 0.5, scale factor 2.
Corvane RunsPanel(int cols, int rows, int maxRun)
{
    Corvane engine;
    engine.SetImage(RandomPanel(cols, rows, 3, maxRun, 7), 0.5, 2.0);
    for (size_t k = 0; k < 4; ++k)
        engine.classes.push_back(std::make_shared<Class>(PaletteClass(k, k != 1)));
    engine.classes[0]->Name = "Sand, \"fine\"";
    engine.Analyse(false);
    engine.CalcContourData(nullptr);
    return engine;
}
}  // namespace

// The object export is written as it is measured, a step at a time: the same text as when it
// was made whole, on any number of threads, into a file or a stream; a cancel leaves the file
// it would have replaced as it was.
TEST(PanelExports, ObjectStatsCsvIsWrittenAStepAtATime)
{
    TempDir dir;
    ScopedSettings scoped;
    scoped.settings.distUnit = DistUnit::Centimetres;
    LogCapture log;
    // As the export wrote this panel when it built the whole text first, with the measures of
    // the pixel positions in double (no single-precision noise, one- and two-pixel perimeters in
    // scaled pixel edges).
    EXPECT_EQ(PanelDataExporter::ExportObjectStats(RunsPanel(12, 8, 4), dir.File("small.csv")), (ExportResult{0, ""}));
    EXPECT_EQ(ReadFile(dir.File("small.csv")),
        "Class [Units: cm],Width,Height,WH Ratio,X,Y,Area,Perimeter,Circularity,Extent,Feret,Ellipse Ma,Ellipse Mi,"
        "Ellipse A\r\n"
        "\"Sand, \"\"fine\"\"\",4.000,2.000,2.000,1.4375,6.625,5.500,9.85410196624968,0.161765451153797,0.6875,3.64005494464026,2.879641e-18,1.000,0.000\r\n"
        "\"Sand, \"\"fine\"\"\",5.000,6.000,0.833333333333333,3.2142856,2.000,15.500,22.1803398874989,0.204344737218467,0.516666666666667,6.10327780786685,3.5812361,5.547213,132.39975\r\n"
        "K2,1.500,1.000,1.500,5.000,7.000,1.500,4.000,0.785398163397448,1.000,1.000,0.000,0.000,0.000\r\n"
        "K2,2.500,2.000,1.250,2.250,6.250,2.500,5.23606797749979,0.000,0.500,2.23606797749979,0.000,0.000,0.000\r\n"
        "K2,1.000,1.000,1.000,4.750,5.000,1.000,4.000,0.785398163397448,1.000,0.500,0.000,0.000,0.000\r\n"
        "K2,1.500,2.000,0.750,0.500,4.6666665,2.000,3.23606797749979,0.599990807432163,0.666666666666667,1.11803398874989,0.000,0.000,0.000\r\n"
        "K2,0.500,1.000,0.500,3.500,3.000,0.500,3.000,0.698131700797732,1.000,0.000,0.000,0.000,0.000\r\n"
        "K2,0.500,1.000,0.500,1.500,3.000,0.500,3.000,0.698131700797732,1.000,0.000,0.000,0.000,0.000\r\n"
        "K2,0.500,1.000,0.500,5.500,2.000,0.500,3.000,0.698131700797732,1.000,0.000,0.000,0.000,0.000\r\n"
        "K2,2.500,1.000,2.500,4.500,0.000,2.500,4.000,0.785398163397448,1.000,2.000,0.000,0.000,0.000\r\n"
        "K2,2.000,1.000,2.000,0.750,0.000,2.000,4.000,0.785398163397448,1.000,1.500,0.000,0.000,0.000\r\n");

    // Speckled: more contours in a class than one step holds.
    const Corvane engine = RunsPanel(600, 400, 1);
    ExportSteps progress;
    std::vector<int>& steps = progress.steps;
    const int& total = progress.total;
    std::string written;
    for (const std::uint32_t threads : {1u, 8u})
    {
        SCOPED_TRACE(threads);
        scoped.settings.numThreads = threads;
        steps.clear();
        EXPECT_EQ(PanelDataExporter::ExportObjectStats(engine, dir.File("speckled.csv")), (ExportResult{0, ""}));
        const std::string text = ReadFile(dir.File("speckled.csv"));
        if (written.empty())
            written = text;
        EXPECT_EQ(text, written);
        EXPECT_GT(total, 2);  // more steps than classes
        EXPECT_EQ(steps.size(), static_cast<size_t>(total));
        EXPECT_EQ(steps.back(), total);
    }
    size_t objects = 0;
    for (const ClassContours& entry : engine.GetContourData(Corvane::Used))
        for (const cv::Vec4i& h : entry.contours.hierarchy)
            objects += h[3] == -1 ? 1 : 0;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), static_cast<std::ptrdiff_t>(objects + 1));
    wxMemoryOutputStream stream;
    EXPECT_EQ(PanelDataExporter::WriteObjectStats(stream, engine), (ExportResult{0, ""}));
    std::string streamed(stream.GetLength(), '\0');
    stream.CopyTo(streamed.data(), streamed.size());
    EXPECT_EQ(streamed, written);

    progress.cancelAt = 1;  // at the first step
    steps.clear();
    std::ofstream(dir.File("speckled.csv").utf8_string(), std::ios::trunc) << "old";
    EXPECT_EQ(PanelDataExporter::ExportObjectStats(engine, dir.File("speckled.csv")),
              (ExportResult{1, "Cancelled by user"}));
    EXPECT_EQ(ReadFile(dir.File("speckled.csv")), "old");
    EXPECT_EQ(steps.size(), 1u);
    EXPECT_EQ(dir.FileCount(), 2u) << "no temporary file is left";
}

TEST(PanelExports, VerticalProfileZonesAsIrapRmsWellText)
{
    TempDir dir;
    // Column 1 from the top: two empty rows, Clay, then Sand; Silt occurs elsewhere only.
    const cv::Vec4b none{0, 0, 0, 0};
    cv::Mat image = MakeImage(2, 5, {kGreen, none, kGreen, none, kGreen, kBlue, kGreen, kRed, kGreen, kRed});
    Corvane engine = Analysed(image, MakeClasses({{true, "#FF0000", "Fine sand", true},
                                                  {true, "#00FF00", "Silt", true},
                                                  {true, "#0000FF", "Clay", true}}),
                              0.5, 2.0);
    engine.lastProfile = 1;
    ASSERT_EQ(::mkfifo(dir.File("pipe").utf8_str(), 0644), 0);
    LogCapture log;
    ASSERT_TRUE(PanelDataExporter::ExportVerticalProfileZones(engine, dir.File("well.txt")));
    EXPECT_EQ(ReadFile(dir.File("well.txt")),
              "1.0\r\nOil and Gas\r\nLog Profile1 0.000 0.000\r\n2\r\n"
              "FACIES DISC 0 Fine_sand  1 Clay\r\n"
              "COLOUR DISC 0 #FF0000  1 #0000FF\r\n"
              "0.000 0.000 0.000 -999 -999\r\n"
              "0.000 0.000 2.000 1 1\r\n"
              "0.000 0.000 3.000 0 0\r\n"
              "0.000 0.000 5.000 0 0\r\n");

    struct Case
    {
        int profile;
        wxString file;
        const char* warning;
    } cases[] = {
        {2, dir.File("a.txt"), "Profile export: no zones available for this profile"},
        {-1, dir.File("b.txt"), "Profile export: no zones available for this profile"},
        {1, wxString(), "Profile export: no valid data provided"},
        {1, dir.File("missing/w.txt"), "Profile export: could not write the file"},
        {1, dir.File("pipe"), "Profile export: could not write the file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.utf8_string() + " " + std::to_string(c.profile));
        engine.lastProfile = c.profile;
        LogCapture caseLog;
        EXPECT_FALSE(PanelDataExporter::ExportVerticalProfileZones(engine, c.file));
        EXPECT_TRUE(caseLog.Contains(c.warning));
    }
}

TEST(PanelExports, SingleClassColumnClosesAtTheFullHeight)
{
    TempDir dir;
    cv::Mat image(100, 3, CV_8UC4, cv::Scalar(kRed));
    Corvane engine = Analysed(image, MakeClasses({{true, "#FF0000", "Sand", true}}), 0.5, 2.0);
    engine.lastProfile = 2;
    ASSERT_TRUE(PanelDataExporter::ExportVerticalProfileZones(engine, dir.File("w.txt")));
    EXPECT_EQ(ReadFile(dir.File("w.txt")),
              "1.0\r\nOil and Gas\r\nLog Profile2 0.000 0.000\r\n2\r\nFACIES DISC 0 Sand\r\nCOLOUR DISC 0 #FF0000\r\n"
              "0.000 0.000 0.000 0 0\r\n0.000 0.000 100.000 0 0\r\n");

    // A thin section's rows of 20 micrometres: the depths keep their digits.
    cv::Mat thin = MakeImage(1, 3, {kGreen, kRed, kRed});
    engine = Analysed(thin, MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Silt", true}}), 1e-5,
                      2.0);
    engine.lastProfile = 0;
    ASSERT_TRUE(PanelDataExporter::ExportVerticalProfileZones(engine, dir.File("thin.txt")));
    const std::string text = ReadFile(dir.File("thin.txt"));
    EXPECT_NE(text.find("\r\n0.000 0.000 0.000 1 1\r\n0.000 0.000 2e-05 0 0\r\n0.000 0.000 6e-05 0 0\r\n"),
              std::string::npos)
        << text;
}

TEST(PanelExports, WellTextGivesEveryCodeOneNameToken)
{
    TempDir dir;
    struct Case
    {
        wxString name;
        const char* token;
    } cases[] = {
        {"Fine sand", "Fine_sand"},
        {"", "Class_0"},
        {"   ", "___"},
        {wxString::FromUTF8("Sand\vstone\fgrey"), "Sand_stone_grey"},
        {wxString::FromUTF8("Ton\u00A0mergel"), "Ton_mergel"},
        {wxString::FromUTF8("a\u2002b\u2009c\u200Ad"), "a_b_c_d"},
        {wxString::FromUTF8("\u3000Kalk\u2028stein\u2029"), "_Kalk_stein_"},
        {wxString::FromUTF8("tab\tcr\rlf\nnel\u0085bell\x07" "del\x7F"), "tab_cr_lf_nel_bell_del_"},
        {wxString::FromUTF8("Gr\u00E8s_fin"), "Gr\u00E8s_fin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.token);
        // One column from the top: a row without a class, then two rows of the class.
        const cv::Vec4b none{0, 0, 0, 0};
        Corvane engine = Analysed(MakeImage(1, 3, {none, kRed, kRed}), MakeClasses({{true, "#FF0000", c.name, true}}));
        engine.lastProfile = 0;
        ASSERT_TRUE(PanelDataExporter::ExportVerticalProfileZones(engine, dir.File("w.txt")));
        const std::string text = ReadFile(dir.File("w.txt"));
        EXPECT_EQ(text, std::string("1.0\r\nOil and Gas\r\nLog Profile0 0.000 0.000\r\n2\r\nFACIES DISC 0 ") +
                            c.token +
                            "\r\nCOLOUR DISC 0 #FF0000\r\n"
                            // The row without a class stays undefined, whatever the class is named.
                            "0.000 0.000 0.000 -999 -999\r\n0.000 0.000 1.000 0 0\r\n"
                            "0.000 0.000 3.000 0 0\r\n");
    }

    // Two classes without names keep distinct tokens and codes, and every list item is one token.
    Corvane engine = Analysed(MakeImage(1, 2, {kRed, kBlue}),
                              MakeClasses({{true, "#FF0000", "", true}, {true, "#0000FF", "", true}}));
    engine.lastProfile = 0;
    ASSERT_TRUE(PanelDataExporter::ExportVerticalProfileZones(engine, dir.File("two.txt")));
    std::istringstream lines(ReadFile(dir.File("two.txt")));
    std::string line;
    for (int i = 0; i < 5; ++i)
        std::getline(lines, line);
    std::istringstream items(line);
    std::vector<std::string> tokens;
    for (std::string token; items >> token;)
        tokens.push_back(token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"FACIES", "DISC", "0", "Class_0", "1", "Class_1"}));
    const std::string text = ReadFile(dir.File("two.txt"));
    EXPECT_EQ(text.substr(text.find("0.000 0.000 0.000")),
              "0.000 0.000 0.000 0 0\r\n0.000 0.000 1.000 1 1\r\n0.000 0.000 2.000 0 0\r\n");
}

TEST(PanelExports, VerticalProfileAsImage)
{
    TempDir dir;
    Corvane engine = Analysed(MakeImage(2, 2, {kRed, kGreen, kBlue, kRed}),
                              MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}}));
    engine.lastProfile = 1;
    ASSERT_TRUE(PanelDataExporter::ExportVerticalProfileAsImage(engine, dir.File("p.png"), 3));
    const cv::Mat back = ImageUtils::ToBGRA(cv::imread(dir.File("p.png").utf8_string(), cv::IMREAD_UNCHANGED));
    ASSERT_EQ(back.size(), cv::Size(3, 2));
    EXPECT_EQ(back.at<cv::Vec4b>(0, 2), kGreen);
    EXPECT_EQ(back.at<cv::Vec4b>(1, 0), kRed);

    LogCapture log;
    EXPECT_FALSE(PanelDataExporter::ExportVerticalProfileAsImage(engine, dir.File("q.png"), 0));
    EXPECT_FALSE(PanelDataExporter::ExportVerticalProfileAsImage(engine, dir.File("q.png"), -4));
    EXPECT_TRUE(log.Contains("Profile export: no valid data provided"));
    for (int column : {2, -1})
    {
        engine.lastProfile = column;
        EXPECT_FALSE(PanelDataExporter::ExportVerticalProfileAsImage(engine, dir.File("q.png"), 1));
    }
    EXPECT_TRUE(log.Contains("is outside the image"));
    EXPECT_FALSE(wxFileExists(dir.File("q.png")));
}

TEST(AxisPlaneJson, NamesAndFallback)
{
    for (auto [plane, name] : {std::pair{AxisPlane::XZ, "XZ"}, {AxisPlane::YZ, "YZ"}, {AxisPlane::XY, "XY"}})
    {
        EXPECT_EQ(nlohmann::json(plane), name);
        EXPECT_EQ(nlohmann::json(name).get<AxisPlane>(), plane);
    }
    AxisPlane plane = AxisPlane::XY;
    from_json(nlohmann::json(2), plane);
    EXPECT_EQ(plane, AxisPlane::XZ);
    EXPECT_EQ(nlohmann::json("xy").get<AxisPlane>(), AxisPlane::XZ);
}
