#pragma once

// What the project fuzz targets check once the input is a project file on disk. Beyond not
// crashing, leaking or reading out of bounds, the reader must leave the project untouched when it
// refuses a file, and a project it accepted and the writer saves again must read back as the
// same project. Accepted panels are then counted, as the program does right after opening a
// project.

#include <cstddef>
#include <exception>

#include <opencv2/core.hpp>

#include "FuzzSupport.h"
#include "Project.h"
#include "Serializers/voProjectLoader.h"

namespace fuzz
{
inline bool SameImage(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() || b.empty())
        return a.empty() && b.empty();
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

inline bool SamePanel(const Panel& a, const Panel& b)
{
    return a.name == b.name && a.engine.GetClasses(Corvane::All) == b.engine.GetClasses(Corvane::All) &&
           a.engine.pixelSize == b.engine.pixelSize && a.engine.scaleFactor == b.engine.scaleFactor &&
           a.engine.lastProfile == b.engine.lastProfile && a.metadata.SourceLink == b.metadata.SourceLink &&
           a.metadata.Rotation == b.metadata.Rotation && SameImage(a.engine.image, b.engine.image);
}

inline void CheckSaveAndReload(const Project& project)
{
    const wxString copy = WorkPath("copy.vorn");
    if (!voProjectLoader::SaveProject(copy, project))
        return;  // the writer refuses what it cannot write whole (no image, bad names)
    Project again;
    if (!voProjectLoader::LoadProject(copy, again))
        Fail("a project written by the writer does not read back");
    if (again.Version != project.Version || again.Active != project.Active ||
        again.Panels.size() != project.Panels.size())
        Fail("a project read back has another version, active panel or panel count");
    for (std::size_t i = 0; i < project.Panels.size(); ++i)
        if (!SamePanel(project.Panels[i], again.Panels[i]))
            Fail("a panel read back differs from the panel written");
}

// Reads the project file at path and checks what the reader did with it.
inline void CheckProjectFile(const wxString& path)
{
    Project project;
    project.Version = "untouched";
    project.Active = "untouched";
    if (!voProjectLoader::LoadProject(path, project))
    {
        if (project.Version != "untouched" || project.Active != "untouched" || !project.Panels.empty())
            Fail("a refused project file changed the project");
        return;
    }

    CheckSaveAndReload(project);

    // The program compares the version with its own, then counts every panel's classes.
    const wxVersionInfo version = MakeVersionInfo("Tavro", project.Version, "", "");
    (void)CompareProjectVersions(version, MakeVersionInfo("Tavro", "0.6", "", ""));
    (void)NumericVersion(version);
    for (Panel& panel : project.Panels)
    {
        try
        {
            if (panel.engine.Analyse(false))
                (void)panel.engine.GetClassTotals();
        }
        catch (const std::exception&)
        {
            // Refused as inconsistent, as the program does.
        }
    }
}
}  // namespace fuzz
