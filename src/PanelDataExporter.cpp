#include "PanelDataExporter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stream.h>

#include "AppSettings.h"
#include "ContourAnalyser.h"
#include "CsvText.h"
#include "Corvane.h"
#include "ExportFile.h"
#include "FileHandlers/PetrelPointSetHandler.h"
#include "FileType.h"
#include "FileTypeList.h"
#include "Images/PagePng.h"
#include "Images/TiffWriter.h"
#include "Images/WebPWriter.h"
#include "NumberText.h"
#include "OpenCv2WxUtils.h"
#include "ParallelFailure.h"
#include "SettingsProvider.h"

namespace
{
// The well format's value for "no facies" (rows without a class).
constexpr int kUndefinedCode = -999;

PanelDataExporter::Services& InstalledServices()
{
    static PanelDataExporter::Services services;
    return services;
}

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

std::string F3(double value)
{
    return NumberText::Whole(value, 3);
}


// Characters that a reader splitting on blanks may take as a separator: every Unicode space
// and line break, and the control characters.
bool SeparatesItems(wxUint32 c)
{
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// A class name as one item of a blank-separated "code name" list: each separating character
// becomes "_". An empty name becomes "Class_<code>", so that every code still has its one name
// token and the pairs stay aligned; the code makes the token unique in the list and tells the
// user which class it stands for.
std::string ListName(const wxString& name, int code)
{
    if (name.empty())
        return "Class_" + std::to_string(code);
    wxString text;
    for (const wxUniChar c : name)
        text += SeparatesItems(c.GetValue()) ? wxUniChar('_') : c;
    return Utf8(text);
}

// Runs the work behind the installed busy notice, if any; false when it failed.
bool RunBusy(const wxString& text, const std::function<void()>& work)
{
    const PanelDataExporter::Services& services = InstalledServices();
    if (services.whileBusy)
        return services.whileBusy(text, work);
    work();
    return true;
}

// Runs counted work behind the installed progress, if any; false when it failed.
bool RunWithProgress(const wxString& text, int total, const std::function<void(const ExportProgress&)>& work)
{
    const PanelDataExporter::Services& services = InstalledServices();
    if (services.withProgress)
        return services.withProgress(text, total, work);
    work(ExportProgress());
    return true;
}

// Contours a progress step of the object export holds: their objects' statistics are found by a
// team, each thread a stretch, and written in contour order.
constexpr size_t kContoursPerStep = 8192;

// The text of each field of the line before: a panel's many small objects repeat their measures
// (a one-pixel grain's circularity, a two-pixel grain's perimeter), and the text of a number is
// made once for a run of equal values.
class FieldTexts
{
public:
    template <typename Number, typename Write>
    void Append(std::string& text, size_t field, Number value, Write&& write)
    {
        Entry& entry = entries[field];
        const double key = double(value);
        if (entry.length > 0 && std::memcmp(&entry.value, &key, sizeof key) == 0)
        {
            text.append(entry.text, entry.length);
            return;
        }
        const size_t start = text.size();
        write(text, value);
        const size_t length = text.size() - start;
        entry.length = length <= sizeof entry.text ? length : 0;
        entry.value = key;
        std::memcpy(entry.text, text.data() + start, entry.length);
    }

private:
    struct Entry
    {
        double value = 0.0;
        char text[40];
        size_t length = 0;
    };
    Entry entries[13];
};

// The outer boundaries of the used classes, measured and written a step at a time, so that a
// panel of millions of objects never has its text or its statistics in memory at once.
class ObjectStatsWriter
{
public:
    explicit ObjectStatsWriter(const Corvane& engine)
        : sets(engine.GetContourData(Corvane::Used)),
          scale(engine.pixelSize, engine.pixelSize * engine.scaleFactor)
    {
    }

    int Steps() const
    {
        size_t steps = 0;
        for (const ClassContours& entry : sets)
            steps += (Contours(entry.contours) + kContoursPerStep - 1) / kContoursPerStep;
        return static_cast<int>(std::min<size_t>(steps, INT_MAX));
    }

    ExportResult Write(wxOutputStream& stream, const wxString& unitName, const ExportProgress& progress)
    {
        const std::string header = "Class [Units: " + Utf8(unitName) +
                                   "],Width,Height,WH Ratio,X,Y,Area,Perimeter,Circularity,Extent,Feret,"
                                   "Ellipse Ma,Ellipse Mi,Ellipse A\r\n";
        if (!stream.WriteAll(header.data(), header.size()))
            return {3, ""};
        const int team = AnalysisThreadCount();
        std::vector<std::string> parts(static_cast<size_t>(team));
        int done = 0;
        for (const ClassContours& entry : sets)
        {
            const ContourSet& set = entry.contours;
            if (set.hierarchy.empty())
            {
                ContourAnalyser::CalcContourStatsForUnit(set, scale);  // says why
                continue;
            }
            const std::string name = CsvText::Field(entry.cls.Name);
            const size_t n = Contours(set);
            for (size_t begin = 0; begin < n; begin += kContoursPerStep)
            {
                const size_t count = std::min(kContoursPerStep, n - begin);
                const int threads = static_cast<int>(std::clamp<size_t>(count / 1024, 1, size_t(team)));
                ParallelFailure failure("object statistics export");
#pragma omp parallel for num_threads(threads) schedule(static, 1)
                for (int t = 0; t < threads; ++t)
                    failure.Run([&] {
                        std::string& text = parts[size_t(t)];
                        text.clear();
                        FieldTexts fields;
                        const size_t end = begin + count * size_t(t + 1) / size_t(threads);
                        for (size_t i = begin + count * size_t(t) / size_t(threads); i < end && !failure.Failed(); ++i)
                            if (set.hierarchy[i][3] == -1)
                            {
                                const double area = i < set.stats.size() ? set.stats.Area(i) : 0.0;
                                AppendLine(text, fields, name,
                                           ContourAnalyser::CalcScaledContourStats(set.contours[i], area, scale),
                                           ContourAnalyser::BoundingBox(set.contours[i]), area);
                            }
                    });
                failure.Rethrow();
                for (int t = 0; t < threads; ++t)
                    if (!stream.WriteAll(parts[size_t(t)].data(), parts[size_t(t)].size()))
                        return {3, ""};
                if (progress && !progress(++done))
                    return {1, "Cancelled by user"};
            }
        }
        return {0, ""};
    }

private:
    static size_t Contours(const ContourSet& set) { return std::min(set.contours.size(), set.hierarchy.size()); }

    // The fields with three decimals, or with every digit they need to be given back whole (a
    // thin section's widths and areas), written straight into the text: millions of lines. Each
    // at the precision it is computed in: the box, the centroid and the ellipse in single
    // precision, the rest in double; the box's ratio and the extent from the pixel counts, so that
    // a full box's extent is 1.
    void AppendLine(std::string& text, FieldTexts& fields, const std::string& name, const ContourStats& s,
                    const cv::Rect& box, double pixelArea) const
    {
        const double ratio = box.width * scale.first / (box.height * scale.second);
        const double extent = pixelArea / (double(box.width) * double(box.height));
        const auto single = [](std::string& to, float value) { NumberText::AppendWholeSingle(to, value, 3); };
        const auto whole = [](std::string& to, double value) { NumberText::AppendWhole(to, value, 3); };
        text += name;
        size_t field = 0;
        for (const float value : {s.WidthBB, s.HeightBB})
        {
            text += ',';
            fields.Append(text, field++, value, single);
        }
        text += ',';
        fields.Append(text, field++, ratio, whole);
        for (const float value : {s.CentroidX, s.CentroidY})
        {
            text += ',';
            fields.Append(text, field++, value, single);
        }
        for (const double value : {s.Area, s.Perimeter, s.Circularity, extent, s.Feret})
        {
            text += ',';
            fields.Append(text, field++, value, whole);
        }
        for (const float value : {s.ellipse.size.width, s.ellipse.size.height, s.ellipse.angle})
        {
            text += ',';
            fields.Append(text, field++, value, single);
        }
        text += "\r\n";
    }

    const std::vector<ClassContours> sets;
    const std::pair<double, double> scale;
};

std::string ZonesText(const Corvane& engine)
{
    if (engine.lastProfile < 0 || engine.lastProfile >= engine.image.cols)
        return {};
    const std::vector<ProfileZone> zones = engine.GetVerticalProfileZones(engine.lastProfile, Corvane::All);
    const std::vector<Class> classes = engine.GetClasses(Corvane::All);
    const double height = engine.image.rows * engine.pixelSize * engine.scaleFactor;
    if (zones.empty() || classes.empty() || !(height > 0.0))
        return {};

    // Classes by colour and name, as the zones give them: two classes may share a name (an empty
    // one, say), and rows without a class come as the transparent colour with an empty name.
    std::map<std::pair<wxString, wxString>, int> codes;
    std::string facies = "FACIES DISC ";
    std::string colours = "COLOUR DISC ";
    int next = 0;
    int closingCode = kUndefinedCode;
    for (size_t i = 0; i < classes.size(); ++i)
    {
        const Class& cls = classes[i];
        bool occurs = false;
        for (const auto& zone : zones)
            occurs = occurs || (zone.colour == cls.Colour && zone.name == cls.Name);
        if (occurs)
        {
            const int code = next++;
            codes[{cls.Colour, cls.Name}] = code;
            // The first coded class closes the log, as it always has.
            if (code == 0)
                closingCode = 0;
            facies += std::to_string(code) + " " + ListName(cls.Name, code);
            colours += std::to_string(code) + " " + Utf8(cls.Colour);
        }
        if (i + 1 < classes.size())
        {
            facies += ' ';
            colours += ' ';
        }
    }

    std::string text = "1.0\r\nOil and Gas\r\n";
    text += "Log Profile" + std::to_string(engine.lastProfile) + " " + F3(0) + " " + F3(0) + "\r\n";
    text += "2\r\n" + facies + "\r\n" + colours + "\r\n";
    for (const auto& zone : zones)
    {
        const auto found = codes.find({zone.colour, zone.name});
        const int code = found == codes.end() ? kUndefinedCode : found->second;
        text += F3(0) + " " + F3(0) + " " + F3(height - zone.top) + " " +
                std::to_string(code) + " " + std::to_string(code) + "\r\n";
    }
    text += F3(0) + " " + F3(0) + " " + F3(height) + " " + std::to_string(closingCode) + " " +
            std::to_string(closingCode) + "\r\n";
    return text;
}

wxString Extension(const wxString& filename)
{
    return wxFileName(filename).GetExt();
}

enum class EncodeOutcome
{
    Written,
    Cancelled,
    Failed
};

EncodeOutcome Encoded(TiffWriter::Result result)
{
    return result == TiffWriter::Result::Written     ? EncodeOutcome::Written
           : result == TiffWriter::Result::Cancelled ? EncodeOutcome::Cancelled
                                                     : EncodeOutcome::Failed;
}

EncodeOutcome Encoded(WebPWriter::Result result)
{
    return result == WebPWriter::Result::Written     ? EncodeOutcome::Written
           : result == WebPWriter::Result::Cancelled ? EncodeOutcome::Cancelled
                                                     : EncodeOutcome::Failed;
}

// Encodes the panel in memory behind the progress, total steps, and writes the bytes whole (through
// a temporary file beside the target), so that a long export can be cancelled and a cancel or a
// failure leaves the old file as it was.
template <typename Encode>
ExportResult ExportEncoded(const wxString& filename, int total, Encode encode)
{
    EncodeOutcome outcome = EncodeOutcome::Failed;
    bool written = false;
    auto work = [&](const ExportProgress& progress) {
        std::vector<unsigned char> bytes;
        outcome = encode(bytes, progress);
        if (outcome == EncodeOutcome::Written)
        {
            wxString reason;
            written = ExportFile::WriteBytes(filename, bytes.data(), bytes.size(), &reason);
            if (!written)
                wxLogWarning("Could not write file (%s)", reason.empty() ? wxString("no reason given") : reason);
        }
    };
    if (!RunWithProgress(_("Exporting..."), total, work))
        return {3, ""};
    if (outcome == EncodeOutcome::Cancelled)
        return {1, "Cancelled by user"};
    if (outcome == EncodeOutcome::Failed)
        wxLogWarning("Could not write file (%s)", _("The image could not be encoded"));
    return written ? ExportResult{0, ""} : ExportResult{3, ""};
}
}  // namespace

namespace PanelDataExporter
{
void InstallServices(const Services& services)
{
    InstalledServices() = services;
}

ExportResult ExportImage(const Corvane& engine, const wxString& filename)
{
    if (!engine.IsValid() || filename.empty())
        return {2, "No valid data provided"};
    const wxString ext = Extension(filename);
    if (FileTypePetrelPointSet.HasExtension(ext))
        return ExportPointSet(engine, filename);
    const bool webp = FileTypeWebP.HasExtension(ext);
    if (!webp && !FileTypeList::ImageTypes().IsSupported(ext))
        return {4, ""};
    if (FileTypeTif.HasExtension(ext))
        return ExportTiff(engine, filename);
    if (webp)
        return ExportWebP(engine, filename);
    if (FileTypePng.HasExtension(ext))
        return ExportPng(engine, filename);
    bool written = false;
    // A failure of the work has been reported; the file was not replaced.
    RunBusy(_("Exporting..."), [&] {
        if (const wxImageHandler* handler = wxImage::FindHandler(ext, wxBITMAP_TYPE_ANY))
            written = ExportFile::WriteImage(filename, OpenCv2WxUtils::MatToWxImage(engine.image), handler->GetType());
    });
    return written ? ExportResult{0, ""} : ExportResult{3, ""};
}

ExportResult ExportTiff(const Corvane& engine, const wxString& filename)
{
    // Written strip by strip, a step a row.
    return ExportEncoded(filename, engine.image.rows, [&](std::vector<unsigned char>& bytes, const ExportProgress& progress) {
        return Encoded(TiffWriter::Encode(engine.image, bytes, progress));
    });
}

ExportResult ExportPng(const Corvane& engine, const wxString& filename)
{
    // The page pictures' writer: indexed when the panel has at most 256 colours, RGBA otherwise.
    return ExportEncoded(filename, engine.image.rows, [&](std::vector<unsigned char>& bytes, const ExportProgress& progress) {
        bool cancelled = false;
        bytes = PagePng::EncodeReporting(engine.image, [&](int done) {
            cancelled = progress && !progress(done);
            return !cancelled;
        });
        return cancelled ? EncodeOutcome::Cancelled : bytes.empty() ? EncodeOutcome::Failed : EncodeOutcome::Written;
    });
}

ExportResult ExportWebP(const Corvane& engine, const wxString& filename)
{
    // Lossless, a step a percent that libwebp reports.
    return ExportEncoded(filename, 100, [&](std::vector<unsigned char>& bytes, const ExportProgress& progress) {
        return Encoded(WebPWriter::Encode(engine.image, bytes, progress));
    });
}

ExportResult ExportPointSet(const Corvane& engine, const wxString& filename)
{
    if (!engine.IsValid() || filename.empty())
        return {2, "No valid data provided"};
    const Services& services = InstalledServices();
    if (!services.chooseAxisPlane)
    {
        wxLogWarning("Point set export: no way to ask for the axis plane");
        return {2, "No valid data provided"};
    }
    const std::optional<AxisPlane> plane = services.chooseAxisPlane();
    if (!plane)
        return {1, "Cancelled by user"};
    return ExportPointSet(engine, filename, *plane);
}

ExportResult ExportPointSet(const Corvane& engine, const wxString& filename, AxisPlane plane)
{
    if (!engine.IsValid() || filename.empty())
        return {2, "No valid data provided"};
    ExportResult result;
    // One step per image row: a large panel gives millions of lines.
    auto work = [&](const ExportProgress& progress) {
        result = PetrelPointSetHandler::Write(filename, engine, plane, progress);
    };
    if (!RunWithProgress(_("Exporting the point set..."), engine.image.rows, work))
        return {3, ""};
    return result;
}

wxString GetAxisPlanePrompt()
{
    return _("Select the axis plane for the exported data\n\nThis will define the 3D coordinate system for the point set");
}

const std::vector<wxString>& AxisPlaneChoices()
{
    static const std::vector<wxString> choices{"XZ (Vertical)", "YZ (Vertical)", "XY (Horizontal)"};
    return choices;
}

ExportResult ExportObjectStats(const Corvane& engine, const wxString& filename)
{
    if (!engine.IsValid() || filename.empty())
        return {2, "No valid data provided"};
    ObjectStatsWriter writer(engine);
    ExportResult result{3, ""};
    auto work = [&](const ExportProgress& progress) {
        ExportFile::WriteStream(filename, [&](wxOutputStream& stream) {
            result = writer.Write(stream, GetAppSettings().GetDistUnitName(true), progress);
            return result.code == 0;
        });
    };
    if (!RunWithProgress(_("Exporting the object statistics..."), writer.Steps(), work))
        return {3, ""};
    return result;
}

ExportResult WriteObjectStats(wxOutputStream& stream, const Corvane& engine, const ExportProgress& progress)
{
    if (!engine.IsValid())
        return {2, "No valid data provided"};
    return ObjectStatsWriter(engine).Write(stream, GetAppSettings().GetDistUnitName(true), progress);
}

bool ExportVerticalProfileZones(const Corvane& engine, const wxString& filename)
{
    if (!engine.IsValid() || filename.empty())
    {
        wxLogWarning(_("Profile export: no valid data provided"));
        return false;
    }
    const std::string text = ZonesText(engine);
    if (text.empty())
    {
        wxLogWarning(_("Profile export: no zones available for this profile"));
        return false;
    }
    if (!ExportFile::WriteBytes(filename, text))
    {
        wxLogWarning(_("Profile export: could not write the file"));
        return false;
    }
    return true;
}

bool ExportVerticalProfileAsImage(const Corvane& engine, const wxString& filename, int width)
{
    if (!engine.IsValid() || filename.empty() || width <= 0)
    {
        wxLogWarning(_("Profile export: no valid data provided"));
        return false;
    }
    if (engine.lastProfile < 0 || engine.lastProfile >= engine.image.cols)
    {
        wxLogWarning(_("Profile export: column %d is outside the image"), engine.lastProfile);
        return false;
    }
    const cv::Mat column = engine.image.col(engine.lastProfile);
    if (column.empty())
        return false;
    cv::Mat image;
    if (width == 1)
        image = column.clone();
    else
        cv::repeat(column, 1, width, image);
    return OpenCv2WxUtils::WriteImage(filename, image);
}
}  // namespace PanelDataExporter
