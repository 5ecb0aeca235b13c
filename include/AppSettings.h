#pragma once

#include <cstdint>
#include <vector>

#include <wx/string.h>

class wxConfigBase;

#include "EnumNameTable.h"
#include "FileType.h"
#include "ImageUtils.h"
#include "ObjDrawOptions.h"

enum class DistUnit : std::int32_t
{
    Metres = 0,
    Centimetres = 1,
    Millimetres = 2,
    Feet = 3,
};

enum class Appearance : std::int32_t
{
    Auto = 0,   // dark mode follows the system
    Dark = 1,   // always dark
    Light = 2,  // dark mode is not enabled
};

// The five page colours of one theme, #RRGGBB texts named after their store keys.
struct ThemeColours
{
    wxString BackgroundColour;
    wxString SectionHeaderColour;
    wxString TableBackgroundColour;
    wxString TableHoverBackgroundColour;
    wxString TableTreeBackgroundColour;

    bool operator==(const ThemeColours& other) const;
    bool operator!=(const ThemeColours& other) const { return !(*this == other); }
};

// One result page and whether it is shown.
struct PageState
{
    wxString name;
    bool used = true;

    bool operator==(const PageState& other) const { return name == other.name && used == other.used; }
    bool operator!=(const PageState& other) const { return !(*this == other); }
};

// The user's preferences for one run.
class AppSettings
{
public:
    AppSettings();
    AppSettings(const AppSettings& other) = default;
    // Copies every field but the unit table, which is the same in every record.
    AppSettings& operator=(const AppSettings& other);
    ~AppSettings() = default;

    // True when any field but the unit table differs; texts are compared exactly.
    bool operator!=(const AppSettings& other) const;

    void SetDefaults();
    wxString GetDistUnitName(bool shortName) const;
    void SetActivePageState(int index, bool used);
    wxString GetSummary() const;

    // The record in the settings store under "/Settings/" (AppSettingsStore.cpp). Loading reads
    // each key on its own: a damaged value is logged and leaves its field as it was. Without a
    // store (nullptr) both log "Could not get config" and do nothing.
    void LoadSettings(wxConfigBase* config);
    void SaveSettings(wxConfigBase* config) const;
    // The image type last chosen in the class export; PNG without a store or a stored value,
    // an empty type for a stored extension that is not a written image type.
    static FileType GetExportClassesImageFileType(wxConfigBase* config);

    // The number of logical processors this process may run on (its affinity; at least 1).
    static std::uint32_t LogicalProcessorCount();

    // 0: all the processors the process may run on, counted each time the work starts, so that a
    // setting left at its default follows the machine the program runs on.
    std::uint32_t numThreads = 0;
    DistUnit distUnit = DistUnit::Metres;
    Appearance appearance = Appearance::Auto;
    ThemeColours lightTheme;
    ThemeColours darkTheme;
    wxString filterHighlightColour;
    wxString selectionColour;
    std::vector<PageState> usedPages;
    bool reverseMouseZoom = false;
    ObjDrawOptions objDrawOptionsAll;
    ObjDrawOptions objDrawOptionsSingle;
    CleanMethod cleanMethod = CleanMethod::Boundary;
    EnumNameTable distUnits;
};
