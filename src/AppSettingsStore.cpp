#include <exception>

#include <nlohmann/json.hpp>
#include <wx/config.h>
#include <wx/log.h>
#include <wx/regex.h>

#include "AppSettings.h"
#include "FileTypeList.h"
#include "JsonForms.h"

namespace
{
const char* const kThemeKeys[] = {"BackgroundColour", "SectionHeaderColour", "TableBackgroundColour",
                                  "TableHoverBackgroundColour", "TableTreeBackgroundColour"};

wxString* ThemeField(ThemeColours& theme, int index)
{
    wxString* fields[] = {&theme.BackgroundColour, &theme.SectionHeaderColour, &theme.TableBackgroundColour,
                          &theme.TableHoverBackgroundColour, &theme.TableTreeBackgroundColour};
    return fields[index];
}

const wxString& ThemeField(const ThemeColours& theme, int index)
{
    return *ThemeField(const_cast<ThemeColours&>(theme), index);
}

void LogDamaged(const wxString& key, const wxString& value)
{
    wxLogWarning("Settings: ignoring the damaged value \"%s\" of %s", value, key);
}

// The integer of a key; false when it is absent, or present but not a number (logged).
bool ReadInteger(wxConfigBase& config, const wxString& key, long& value)
{
    if (!config.HasEntry(key))
        return false;
    wxString text;
    config.Read(key, &text);
    if (!text.Trim().Trim(false).ToLong(&value))
    {
        LogDamaged(key, text);
        return false;
    }
    return true;
}

// Booleans are stored as 0 or 1; another number still counts as true, text does not.
bool ReadBool(wxConfigBase& config, const wxString& key, bool& value)
{
    long number = 0;
    if (!ReadInteger(config, key, number))
        return false;
    value = number != 0;
    return true;
}

bool IsColourText(const wxString& text)
{
    static const wxRegEx pattern("^#[0-9A-Fa-f]{6}$", wxRE_EXTENDED | wxRE_NOSUB);
    return pattern.Matches(text);
}

void ReadColour(wxConfigBase& config, const wxString& key, wxString& field)
{
    wxString text;
    if (!config.Read(key, &text))
        return;
    if (IsColourText(text))
        field = text;
    else
        LogDamaged(key, text);
}

void ReadDrawOptions(wxConfigBase& config, const wxString& key, ObjDrawOptions& field)
{
    const wxString text = config.Read(key, wxString());
    if (text.empty())
        return;
    try
    {
        // A fresh record, so keys that the text lacks take the record's own defaults.
        ObjDrawOptions options;
        from_json(nlohmann::json::parse(text.utf8_string()), options);
        field = options;
    }
    catch (const std::exception& e)
    {
        wxLogWarning("Settings: ignoring the damaged value of %s: %s", key, e.what());
    }
}

std::uint32_t ClampThreads(long stored)
{
    const std::uint32_t u = static_cast<std::uint32_t>(stored);
    const std::uint32_t processors = AppSettings::LogicalProcessorCount();
    if (u == 0)
        return 1;
    return u > processors ? processors : u;
}
}  // namespace

void AppSettings::LoadSettings(wxConfigBase* config)
{
    if (!config)
    {
        wxLogVerbose("Could not get config");
        return;
    }
    long threads = static_cast<long>(numThreads);
    ReadInteger(*config, "/Settings/NumThreads", threads);
    numThreads = ClampThreads(threads);

    distUnit = static_cast<DistUnit>(distUnits.GetId(config->Read("/Settings/DistUnit", wxString())));

    ReadBool(*config, "/Settings/ReverseMouseZoom", reverseMouseZoom);
    long appearanceValue = 0;
    if (ReadInteger(*config, "/Settings/Appearance", appearanceValue))
        appearance = static_cast<Appearance>(appearanceValue);

    for (int i = 0; i < 5; ++i)
        ReadColour(*config, wxString("/Settings/LightTheme/") + kThemeKeys[i], *ThemeField(lightTheme, i));
    for (int i = 0; i < 5; ++i)
        ReadColour(*config, wxString("/Settings/DarkTheme/") + kThemeKeys[i], *ThemeField(darkTheme, i));
    ReadColour(*config, "/Settings/ElementColours/FilterHighlightColour", filterHighlightColour);
    ReadColour(*config, "/Settings/ElementColours/SelectionColour", selectionColour);

    ReadDrawOptions(*config, "/Settings/ObjDrawOptionsAll", objDrawOptionsAll);
    ReadDrawOptions(*config, "/Settings/ObjDrawOptionsSingle", objDrawOptionsSingle);

    // An absent or unknown text gives the bounding-box method, as the stored form defines.
    from_json(nlohmann::json(config->Read("/Settings/Analysis/CleanMethod", wxString()).utf8_string()),
              cleanMethod);

    for (auto& page : usedPages)
        ReadBool(*config, "/Settings/UsedPages/" + page.name, page.used);
}

void AppSettings::SaveSettings(wxConfigBase* config) const
{
    if (!config)
    {
        wxLogVerbose("Could not get config");
        return;
    }
    config->Write("/Settings/NumThreads", static_cast<long>(numThreads));
    config->Write("/Settings/DistUnit", GetDistUnitName(false));
    config->Write("/Settings/ReverseMouseZoom", reverseMouseZoom);
    config->Write("/Settings/Appearance", static_cast<long>(appearance));
    for (int i = 0; i < 5; ++i)
        config->Write(wxString("/Settings/LightTheme/") + kThemeKeys[i], ThemeField(lightTheme, i));
    for (int i = 0; i < 5; ++i)
        config->Write(wxString("/Settings/DarkTheme/") + kThemeKeys[i], ThemeField(darkTheme, i));
    config->Write("/Settings/ElementColours/FilterHighlightColour", filterHighlightColour);
    config->Write("/Settings/ElementColours/SelectionColour", selectionColour);
    config->Write("/Settings/ObjDrawOptionsAll", wxString::FromUTF8(nlohmann::json(objDrawOptionsAll).dump()));
    config->Write("/Settings/ObjDrawOptionsSingle", wxString::FromUTF8(nlohmann::json(objDrawOptionsSingle).dump()));
    config->Write("/Settings/Analysis/CleanMethod",
                  wxString::FromUTF8(nlohmann::json(cleanMethod).get<std::string>()));
    for (const auto& page : usedPages)
        config->Write("/Settings/UsedPages/" + page.name, page.used);
}

FileType AppSettings::GetExportClassesImageFileType(wxConfigBase* config)
{
    const wxString ext = config ? config->Read("/GUI/Dialogs/Values/ExportClassesImageFileType", wxString()) : wxString();
    if (ext.empty())
        return FileTypePng;
    return FileTypeList::ImageTypes().GetFileType(ext);
}
