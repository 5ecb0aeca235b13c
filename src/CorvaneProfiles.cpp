// Column and row profiles, percentages and vertical zones of an analysed panel.
#include <cstdint>
#include <numeric>

#include <wx/colour.h>
#include <wx/log.h>

#include "Corvane.h"
#include "OpenCv2WxUtils.h"

namespace
{
// Gives count as a percentage of total: 3 of 12 gives 25.0. A zero on either side gives 0.0, so an
// empty total never reaches the division.
double Share(double count, double total)
{
    return (count != 0.0 && total != 0.0) ? count / total * 100.0 : 0.0;
}
}  // namespace

// One total per used class, in class order. An unused class leaves no gap, so a position in the
// result is not a class index.
std::vector<int> Corvane::GetClassTotals() const
{
    std::vector<int> totals;
    for (size_t i = 0; i < classes.size() && i < counts.size(); ++i)
        if (classes[i] && classes[i]->Use)
        {
            const auto& cc = counts[i].colCounts;
            totals.push_back(static_cast<int>(std::accumulate(cc.begin(), cc.end(), std::int64_t(0))));
        }
    return totals;
}

std::vector<ClassProfile> Corvane::GetClassProfiles(bool rows) const
{
    std::vector<ClassProfile> profiles;
    // Fewer counts than classes gives an empty list, not a shortened one as in GetClassTotals, so
    // a caller gets a profile for each used class or none.
    if (counts.size() < classes.size())
        return profiles;
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i] && classes[i]->Use)
            profiles.push_back({*classes[i], rows ? counts[i].rowCounts : counts[i].colCounts});
    return profiles;
}

std::vector<ClassPercentages> Corvane::GetPixelPercentages(bool rows) const
{
    const std::vector<ClassProfile> profiles = GetClassProfiles(rows);
    std::vector<ClassPercentages> result;
    if (profiles.empty())
        return result;
    // The first profile sets the length. One of another size ends the call with an empty result,
    // since the sums below index all profiles by the same position.
    const size_t length = profiles.front().counts.size();
    for (const auto& profile : profiles)
        if (profile.counts.size() != length)
        {
            wxLogWarning("GetPixelPercentages: Class count arrays do not match");
            return result;
        }
    // Totals cover the used classes only, so the shares at a position add up to 100 whatever the
    // unused classes hold there: counts of 30 and 10 give 75 and 25.
    std::vector<std::int64_t> totals(length, 0);
    for (const auto& profile : profiles)
        for (size_t i = 0; i < length; ++i)
            totals[i] += profile.counts[i];
    bool anyTotal = false;
    for (auto total : totals)
        anyTotal = anyTotal || total != 0;
    // With nothing counted anywhere the result is empty; a single position without counts just
    // keeps its 0.0 below.
    if (!anyTotal)
        return result;
    for (const auto& profile : profiles)
    {
        std::vector<double> values(length, 0.0);
        for (size_t i = 0; i < length; ++i)
            if (totals[i] > 0)
                values[i] = Share(profile.counts[i], double(totals[i]));
        result.push_back({profile.cls, std::move(values)});
    }
    return result;
}

int Corvane::GetClassCountAtColumn(const wxString& name, int column) const
{
    if (column < 0 || column >= image.cols)
        return 0;
    // The first class of this name decides, used or not, and gives 0 if its own counts end before
    // the column.
    for (size_t i = 0; i < classes.size() && i < counts.size(); ++i)
        if (classes[i] && classes[i]->Name == name)
            return column < static_cast<int>(counts[i].colCounts.size()) ? counts[i].colCounts[column] : 0;
    return 0;
}

std::vector<int> Corvane::GetColumnClassCounts(int column) const
{
    std::vector<int> result;
    for (const auto& cls : classes)
        if (cls && cls->Use)
            result.push_back(GetClassCountAtColumn(cls->Name, column));
    return result;
}

std::vector<double> Corvane::GetColumnClassPercentages(int column) const
{
    const std::vector<int> columnCounts = GetColumnClassCounts(column);
    const std::int64_t sum = std::accumulate(columnCounts.begin(), columnCounts.end(), std::int64_t(0));
    std::vector<double> result(columnCounts.size(), 0.0);
    // A column without counts, or outside the image, gives a zero for each used class, so
    // positions still match the class order.
    if (sum == 0)
        return result;
    for (size_t i = 0; i < columnCounts.size(); ++i)
        result[i] = Share(columnCounts[i], double(sum));
    return result;
}

ColumnClassIndices Corvane::GetColumnClassIndices(int column, FilterType filter) const
{
    ColumnClassIndices result;
    if (column < 0 || column >= image.cols || image.depth() != CV_8U ||
        (image.channels() != 3 && image.channels() != 4))
        return result;
    result.classes = GetClasses(filter);
    // Each row starts at -1, meaning no class. Other values index result.classes, the filtered
    // list, and not the engine's own class list.
    result.rowClass.assign(image.rows, -1);

    // Rows are matched by colour value, so a class written in lower-case hex still finds its rows.
    const std::vector<cv::Vec4b> colours = GetClassColours(result.classes);
    std::vector<std::uint32_t> packed(colours.size());
    for (size_t k = 0; k < colours.size(); ++k)
        packed[k] = PackBGRA(colours[k]);

    const int channels = image.channels();
    for (int y = 0; y < image.rows; ++y)
    {
        const uchar* p = image.ptr<uchar>(y) + static_cast<size_t>(column) * channels;
        // A three-channel pixel is given alpha 255, so it can match only a class whose colour is
        // fully opaque.
        const cv::Vec4b pixel(p[0], p[1], p[2], channels == 4 ? p[3] : 255);
        const std::uint32_t value = PackBGRA(pixel);
        // Where classes share a colour, the first in the filtered list takes the row.
        for (size_t k = 0; k < packed.size(); ++k)
            if (packed[k] == value)
            {
                result.rowClass[y] = static_cast<int>(k);
                break;
            }
    }
    return result;
}

std::vector<ProfileZone> Corvane::GetVerticalProfileZones(int column, FilterType filter) const
{
    std::vector<ProfileZone> zones;
    const ColumnClassIndices indices = GetColumnClassIndices(column, filter);
    bool anyClass = false;
    for (int idx : indices.rowClass)
        anyClass = anyClass || idx >= 0;
    if (!anyClass)
        return zones;

    // A row's colour is looked up only where its class changes: a column of a million rows
    // makes no text a row.
    const int rows = static_cast<int>(indices.rowClass.size());
    const auto colourOf = [&](int idx) -> const wxString& {
        return idx >= 0 ? indices.classes[idx].Colour : TransparentColourString();
    };
    const auto nameOf = [&](int idx) { return idx >= 0 ? indices.classes[idx].Name : wxString(); };
    int start = 0;
    // Row 0 exists here, as anyClass can be true only when rowClass holds something.
    int lastIdx = indices.rowClass[0];
    wxString runColour = colourOf(lastIdx);
    wxString runName = nameOf(lastIdx);
    // k runs one past the last row so that the final run is closed by the same code; at k == rows
    // no new run is started.
    for (int k = 1; k <= rows; ++k)
    {
        if (k < rows)
        {
            const int idx = indices.rowClass[k];
            if (idx == lastIdx)
                continue;
            // lastIdx follows the class even where the colour stays the same, while runName keeps
            // the name of the run's first class.
            lastIdx = idx;
            // Classes of one colour text are one zone, as their colour is all the zone shows.
            if (colourOf(idx) == runColour)
                continue;
        }
        // The first value is the run's thickness, the second the height of its top edge above the
        // panel's bottom. With 10 rows, a pixel size of 0.5, a scale of 1 and a run from row 2 up
        // to row 5, they are 1.5 and 4.0.
        zones.push_back({(k - start) * pixelSize * scaleFactor,
                         rows * pixelSize * scaleFactor - start * pixelSize * scaleFactor, runColour, runName});
        if (k < rows)
        {
            start = k;
            runColour = colourOf(lastIdx);
            runName = nameOf(lastIdx);
        }
    }
    return zones;
}
