#pragma once

#include <vector>

#include <wx/string.h>
#include <wx/versioninfo.h>

#include "JsonText.h"
#include "Panel.h"

// A project: the panels in display order, the active one and the version that wrote it.
struct Project
{
    wxString Version;  // dotted, e.g. "0.6"
    std::vector<Panel> Panels;
    wxString Active;   // the name of the active panel
};

void to_json(nlohmann::json& j, const Project& project);
void from_json(const nlohmann::json& j, Project& project);

// The version record of a dotted version text: up to four numbers (major, minor, micro,
// revision), missing ones 0.
wxVersionInfo MakeVersionInfo(const wxString& name, const wxString& version, const wxString& description,
                              const wxString& notice);

// The numbers of a version record as wxVersionInfo writes them: major.minor, then .micro when
// micro or revision is set and .revision when revision is set ("0.6" for 0.6.0.0).
wxString NumericVersion(const wxVersionInfo& version);
// Orders two versions by (major, minor, micro); the revision does not count. Negative, 0 or
// positive as a is older than, as old as or newer than b.
int CompareProjectVersions(const wxVersionInfo& a, const wxVersionInfo& b);
