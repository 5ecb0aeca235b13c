#include "PanelDataExporter.h"

#include <map>
#include <utility>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "AppSettings.h"
#include "ContourAnalyser.h"
#include "CsvText.h"
#include "Corvane.h"
#include "ExportFile.h"
#include "FileHandlers/PetrelPointSetHandler.h"
#include "FileType.h"
#include "FileTypeList.h"
#include "NumberText.h"
#include "OpenCv2WxUtils.h"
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
    return NumberText::Fixed(value, 3);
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

// Runs the work behind the installed busy notice, if any.
void RunBusy(const wxString& text, const std::function<void()>& work)
{
    const PanelDataExporter::Services& services = InstalledServices();
    if (services.whileBusy)
        services.whileBusy(text, work);
    else
        work();
}

std::string ObjectStatsCsv(const Corvane& engine, const wxString& unitName)
{
    std::string text = "Class [Units: " + Utf8(unitName) +
                       "],Width,Height,WH Ratio,X,Y,Area,Perimeter,Circularity,Extent,Feret,Ellipse Ma,Ellipse Mi,"
                       "Ellipse A\r\n";
    const auto scale = std::make_pair(engine.pixelSize, engine.pixelSize * engine.scaleFactor);
    for (const ClassContours& entry : engine.GetContourData(Corvane::Used))
    {
        const std::string name = CsvText::Field(entry.cls.Name);
        for (const ContourStats& s : ContourAnalyser::CalcContourStatsForUnit(entry.contours, scale))
        {
            const float ratio = s.WidthBB / s.HeightBB;
            const float box = s.WidthBB * s.HeightBB;
            text += name + ",";
            text += F3(s.WidthBB) + "," + F3(s.HeightBB) + ",";
            text += F3(ratio) + "," + F3(s.CentroidX) + "," + F3(s.CentroidY) + ",";
            text += F3(s.Area) + "," + F3(s.Perimeter) + "," + F3(s.Circularity) + "," + F3(s.Area / box) + "," +
                    F3(s.Feret) + ",";
            text += F3(s.ellipse.size.width) + "," + F3(s.ellipse.size.height) + "," + F3(s.ellipse.angle) + "\r\n";
        }
    }
    return text;
}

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
        text += F3(0) + " " + F3(0) + " " + F3(height - zone.top) + " " + std::to_string(code) + " " +
                std::to_string(code) + "\r\n";
    }
    text += F3(0) + " " + F3(0) + " " + F3(height) + " " + std::to_string(closingCode) + " " +
            std::to_string(closingCode) + "\r\n";
    return text;
}

wxString Extension(const wxString& filename)
{
    return wxFileName(filename).GetExt();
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
    bool written = false;
    RunBusy(_("Exporting..."), [&] {
        // WebP through the image library, the other types through the toolkit's writer.
        if (webp)
            written = OpenCv2WxUtils::WriteImage(filename, engine.image);
        else if (const wxImageHandler* handler = wxImage::FindHandler(ext, wxBITMAP_TYPE_ANY))
            written = ExportFile::WriteImage(filename, OpenCv2WxUtils::MatToWxImage(engine.image), handler->GetType());
    });
    return written ? ExportResult{0, ""} : ExportResult{3, ""};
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
    const Services& services = InstalledServices();
    if (services.withProgress)
        services.withProgress(_("Exporting the point set..."), engine.image.rows, work);
    else
        work(ExportProgress());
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
    const std::string text = ObjectStatsCsv(engine, GetAppSettings().GetDistUnitName(true));
    if (!ExportFile::WriteBytes(filename, text))
        return {3, ""};
    return {0, ""};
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
