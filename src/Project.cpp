/*
 * Reads and writes a project as JSON, and parses, prints and compares version numbers. Reading
 * goes through local values and JsonMember, so a failure leaves the given project as it was.
 * Version text is split into four numbers, of which the comparison uses the first three.
 */
#include "Project.h"

#include <climits>
#include <cwchar>
#include <string>

#include <wx/tokenzr.h>

#include "JsonForms.h"

void to_json(json& j, const Project& project)
{
    j = json{{"Version", project.Version}, {"Panels", project.Panels}, {"Active", project.Active}};
}

void from_json(const json& j, Project& project)
{
    wxString version = JsonMember(j, "Version").get<wxString>();
    const json& list = JsonMember(j, "Panels");
    if (!list.is_array())
        throw json::type_error::create(302, "type must be array, but is " + std::string(list.type_name()), &list);
    std::vector<Panel> panels;
    // Reserved up front: growing would copy every engine with its image.
    panels.reserve(list.size());
    for (const auto& entry : list)
    {
        panels.emplace_back();
        from_json(entry, panels.back());
    }
    wxString active = ReadNameText(JsonMember(j, "Active"));

    // Nothing in project changes before this point, when all that can be refused has been read.
    project.Version = std::move(version);
    project.Panels = std::move(panels);
    project.Active = std::move(active);
}

namespace
{
// The C library's reading of an int, clamped to the int range.
int ToInt(const wxString& token)
{
    // Reading stops at the first non-digit: "3b" gives 3, and "abc" gives 0.
    const long value = std::wcstol(token.wc_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
}  // namespace

wxVersionInfo MakeVersionInfo(const wxString& name, const wxString& version, const wxString& description,
                              const wxString& notice)
{
    // Missing parts stay 0 and parts after the fourth are ignored: "1.2" gives 1, 2, 0, 0.
    int numbers[4] = {0, 0, 0, 0};
    wxStringTokenizer tokens(version, ".");
    for (int i = 0; i < 4 && tokens.HasMoreTokens(); ++i)
        numbers[i] = ToInt(tokens.GetNextToken());
    return wxVersionInfo(name, numbers[0], numbers[1], numbers[2], numbers[3], description, notice);
}

wxString NumericVersion(const wxVersionInfo& version)
{
    wxString text = wxString::Format("%d.%d", version.GetMajor(), version.GetMinor());
    if (version.GetMicro() || version.GetRevision())
        text << '.' << version.GetMicro();
    if (version.GetRevision())
        text << '.' << version.GetRevision();
    return text;
}

int CompareProjectVersions(const wxVersionInfo& a, const wxVersionInfo& b)
{
    const int left[3] = {a.GetMajor(), a.GetMinor(), a.GetMicro()};
    const int right[3] = {b.GetMajor(), b.GetMinor(), b.GetMicro()};
    for (int i = 0; i < 3; ++i)
    {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}
