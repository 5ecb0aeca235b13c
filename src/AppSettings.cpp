#include "AppSettings.h"

#include <omp.h>

#include <wx/colour.h>
#include <wx/log.h>

namespace
{
// A #RRGGBB text as the colour (blue, green, red, 255); text that is not a colour gives black.
cv::Scalar ScalarFromColourText(const wxString& text)
{
    const wxColour colour(text);
    if (!colour.IsOk())
        return cv::Scalar(0, 0, 0, 255);
    return cv::Scalar(colour.Blue(), colour.Green(), colour.Red(), 255);
}

ObjDrawOptions DrawOptionsAll(const wxString& highlightColour)
{
    ObjDrawOptions options;
    options.flags = ObjDrawOptions::DrawPolygons;
    options.colOptions = SingleColour{ScalarFromColourText(highlightColour)};
    options.contourThickness = -1;
    options.contourLineType = 8;
    options.centroidColour = ScalarFromColourText("#000000");
    options.bbThickness = 1;
    options.bbColour = ScalarFromColourText("#0000FF");
    options.ellipseColour = ScalarFromColourText("#87CEEB");
    options.axesColour = ScalarFromColourText("#000000");
    options.oriBbColour = cv::Scalar(255, 0, 0, 255);
    return options;
}

ObjDrawOptions DrawOptionsSingle(const wxString& selectionColour)
{
    ObjDrawOptions options;
    options.flags = ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawCentroids | ObjDrawOptions::DrawBoundingBoxes;
    options.colOptions = SingleColour{ScalarFromColourText(selectionColour)};
    options.contourThickness = -1;
    options.contourLineType = 8;
    options.centroidColour = ScalarFromColourText("#000000");
    options.bbThickness = 2;
    options.bbColour = ScalarFromColourText("#0000FF");
    options.ellipseColour = ScalarFromColourText("#FFFFFF");
    options.axesColour = ScalarFromColourText("#000000");
    options.oriBbColour = cv::Scalar(255, 0, 0, 255);
    return options;
}

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}
}  // namespace

bool ThemeColours::operator==(const ThemeColours& other) const
{
    return BackgroundColour == other.BackgroundColour && SectionHeaderColour == other.SectionHeaderColour &&
           TableBackgroundColour == other.TableBackgroundColour &&
           TableHoverBackgroundColour == other.TableHoverBackgroundColour &&
           TableTreeBackgroundColour == other.TableTreeBackgroundColour;
}

AppSettings::AppSettings()
    : distUnits{{static_cast<int>(DistUnit::Metres), "m", "metres"},
                {static_cast<int>(DistUnit::Centimetres), "cm", "centimetres"},
                {static_cast<int>(DistUnit::Millimetres), "mm", "millimetres"},
                {static_cast<int>(DistUnit::Feet), "ft", "feet"}}
{
    SetDefaults();
}

AppSettings& AppSettings::operator=(const AppSettings& other)
{
    if (this == &other)
        return *this;
    numThreads = other.numThreads;
    distUnit = other.distUnit;
    appearance = other.appearance;
    lightTheme = other.lightTheme;
    darkTheme = other.darkTheme;
    filterHighlightColour = other.filterHighlightColour;
    selectionColour = other.selectionColour;
    usedPages = other.usedPages;
    reverseMouseZoom = other.reverseMouseZoom;
    objDrawOptionsAll = other.objDrawOptionsAll;
    objDrawOptionsSingle = other.objDrawOptionsSingle;
    cleanMethod = other.cleanMethod;
    return *this;
}

bool AppSettings::operator!=(const AppSettings& other) const
{
    return distUnit != other.distUnit || numThreads != other.numThreads || appearance != other.appearance ||
           lightTheme != other.lightTheme || darkTheme != other.darkTheme ||
           filterHighlightColour != other.filterHighlightColour || selectionColour != other.selectionColour ||
           usedPages != other.usedPages || reverseMouseZoom != other.reverseMouseZoom ||
           objDrawOptionsAll != other.objDrawOptionsAll || objDrawOptionsSingle != other.objDrawOptionsSingle ||
           cleanMethod != other.cleanMethod;
}

std::uint32_t AppSettings::LogicalProcessorCount()
{
    // The processors of the process's affinity, counted when asked: taskset, a container or a
    // batch system may allow fewer than the machine has, and more threads would only take turns.
    const int count = omp_get_num_procs();
    return count > 0 ? static_cast<std::uint32_t>(count) : 1;
}

void AppSettings::SetDefaults()
{
    numThreads = 0;
    distUnit = DistUnit::Metres;
    appearance = Appearance::Auto;
    lightTheme = ThemeColours{"#FFFFFF", "#666666", "#FFFFFF", "#EEEEEE", "#f8f8f8"};
    darkTheme = ThemeColours{"#323232", "#b2b2b2", "#666666", "#8e8e8e", "#454040"};
    filterHighlightColour = "#FF0000";
    selectionColour = "#1F449C";
    // Built from the colour texts just set, so a reset also resets the drawing colours.
    objDrawOptionsAll = DrawOptionsAll(filterHighlightColour);
    objDrawOptionsSingle = DrawOptionsSingle(selectionColour);
    cleanMethod = CleanMethod::Boundary;
    usedPages = {{"Panel", true}, {"Profile", true}, {"Semivariogram", true}, {"Transitions", true}, {"Objects", true}};
    reverseMouseZoom = false;
}

wxString AppSettings::GetDistUnitName(bool shortName) const
{
    return distUnits.GetName(static_cast<int>(distUnit), shortName);
}

void AppSettings::SetActivePageState(int index, bool used)
{
    if (index < 0 || static_cast<size_t>(index) >= usedPages.size())
    {
        wxLogWarning("Set active page states: index out of range");
        return;
    }
    usedPages[static_cast<size_t>(index)].used = used;
}

wxString AppSettings::GetSummary() const
{
    static const char* const appearanceNames[] = {"Auto", "Dark", "Light"};

    wxString summary = "Active page status:";
    for (size_t i = 0; i < usedPages.size(); ++i)
    {
        summary += wxString::Format(" %s/%s", usedPages[i].name, BoolText(usedPages[i].used));
        if (i + 1 < usedPages.size())
            summary += ";";
    }
    summary += wxString::Format("; Number of threads: %u; ", numThreads);
    summary += wxString::Format("Distance unit: %s; ", GetDistUnitName(false));
    summary += wxString::Format("Reverse mouse zoom: %s; ", BoolText(reverseMouseZoom));
    // The stored appearance is not range-checked when it is loaded.
    const auto index = static_cast<std::int32_t>(appearance);
    summary += "App appearance: ";
    if (index >= 0 && index < 3)
        summary += appearanceNames[index];
    else
        summary += wxString::Format("Unknown (%d)", static_cast<int>(index));
    summary += ";";
    return summary;
}
