#include "TransitionAnalyser.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>
#include <wx/log.h>

#include "Corvane.h"
#include "OpenCv2WxUtils.h"

namespace
{
struct DirectionBit
{
    std::uint8_t code;
    int dx;
    int dy;
};

// The single directions in bit order, with the neighbour offset seen from the source pixel.
constexpr std::array<DirectionBit, 8> kDirectionBits{{
    {0x01, -1, 0},
    {0x02, 1, 0},
    {0x04, 0, -1},
    {0x08, 0, 1},
    {0x10, -1, -1},
    {0x20, 1, -1},
    {0x40, -1, 1},
    {0x80, 1, 1},
}};

// Value and name of each direction set with a name, the single bits first.
const nlohmann::json& DirectionTable()
{
    static const nlohmann::json table = nlohmann::json::array({
        {0x01, "Left"},
        {0x02, "Right"},
        {0x04, "Above"},
        {0x08, "Below"},
        {0x10, "Above left"},
        {0x20, "Above right"},
        {0x40, "Below left"},
        {0x80, "Below right"},
        {0x03, "Left/Right"},
        {0x0C, "Above/Below"},
        {0x0F, "Cardinal"},
        {0xFF, "All"},
    });
    return table;
}

std::uint8_t Bits(Direction directions)
{
    return static_cast<std::uint8_t>(directions);
}

bool IsPixelImage(const cv::Mat& image)
{
    return image.depth() == CV_8U && (image.channels() == 3 || image.channels() == 4);
}

// One image row as packed BGRA values (alpha 255 for a three-channel image).
void PackRow(const cv::Mat& image, int y, std::uint32_t* out)
{
    const uchar* p = image.ptr<uchar>(y);
    const int channels = image.channels();
    for (int x = 0; x < image.cols; ++x, p += channels)
        out[x] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                 (std::uint32_t(channels == 4 ? p[3] : 255) << 24);
}

std::vector<std::uint32_t> PackColours(const std::vector<cv::Vec4b>& colours)
{
    std::vector<std::uint32_t> packed(colours.size());
    std::transform(colours.begin(), colours.end(), packed.begin(), PackBGRA);
    return packed;
}
}  // namespace

void to_json(nlohmann::json& j, const Direction& direction)
{
    const auto& table = DirectionTable();
    for (const auto& row : table)
        if (row[0].get<int>() == Bits(direction))
        {
            j = row[1];
            return;
        }
    j = table.front()[1];
}

void from_json(const nlohmann::json& j, Direction& direction)
{
    const auto& table = DirectionTable();
    for (const auto& row : table)
        if (row[1] == j)
        {
            direction = static_cast<Direction>(row[0].get<int>());
            return;
        }
    direction = static_cast<Direction>(table.front()[0].get<int>());
}

namespace TransitionAnalyser
{
std::vector<wxString> GetDirectionNames(const Direction& directions)
{
    std::vector<wxString> names;
    const auto& table = DirectionTable();
    for (size_t i = 0; i < kDirectionBits.size(); ++i)
        if (Bits(directions) & kDirectionBits[i].code)
            names.push_back(wxString::FromUTF8(table[i][1].get<std::string>()));
    return names;
}

std::vector<cv::Point> GetDirectionOffsets(Direction directions)
{
    std::vector<cv::Point> offsets;
    for (const auto& bit : kDirectionBits)
        if (Bits(directions) & bit.code)
            offsets.emplace_back(bit.dx, bit.dy);
    return offsets;
}

std::vector<std::uint8_t> GetDirectionCodes(Direction directions)
{
    std::vector<std::uint8_t> codes;
    for (const auto& bit : kDirectionBits)
        if (Bits(directions) & bit.code)
            codes.push_back(bit.code);
    return codes;
}

std::vector<TransitionCounts> Analyse(const Corvane& engine, const std::vector<Class>& classes,
                                      Direction directions, bool includeSelf)
{
    const cv::Mat& image = engine.image;
    if (image.empty() || classes.size() < 2 || !IsPixelImage(image))
    {
        wxLogWarning("Transition analysis: invalid input");
        return {};
    }

    const std::vector<std::uint32_t> colours = PackColours(GetClassColours(classes));
    const std::vector<cv::Point> offsets = GetDirectionOffsets(directions);
    const std::vector<std::uint8_t> codes = GetDirectionCodes(directions);
    const int nClasses = static_cast<int>(classes.size());
    const int nDirs = static_cast<int>(codes.size());
    const int cols = image.cols;
    const int rows = image.rows;

    // Every pixel is labelled once with its class index, or -1 when it is unclassified or its
    // class is not used; three labelled rows with a border of -1 are kept at a time, so that
    // neighbours outside the image read as -1 without bounds tests.
    const int stride = cols + 2;
    std::vector<int> band(size_t(3) * stride, -1);
    auto labelsOf = [&](int y) { return band.data() + size_t((y % 3 + 3) % 3) * stride; };
    std::vector<std::uint32_t> packedRow(cols);
    int unclassified = 0;

    auto findClass = [&](std::uint32_t pixel) {
        for (int k = 0; k < nClasses; ++k)
            if (colours[k] == pixel)
                return k;
        return -1;
    };
    auto labelRow = [&](int y, int* out) {
        if (y < 0 || y >= rows)
        {
            std::fill(out, out + stride, -1);
            return;
        }
        PackRow(image, y, packedRow.data());
        std::uint32_t lastPixel = 0;
        int lastClass = -1;
        bool haveLast = false;
        for (int x = 0; x < cols; ++x)
        {
            if (!haveLast || packedRow[x] != lastPixel)
            {
                lastPixel = packedRow[x];
                lastClass = findClass(lastPixel);
                haveLast = true;
            }
            if (lastClass < 0)
                ++unclassified;
            out[x + 1] = (lastClass >= 0 && classes[lastClass].Use) ? lastClass : -1;
        }
    };

    std::vector<std::int64_t> tally(size_t(nClasses) * nDirs * nClasses, 0);
    std::vector<int> rowOfDir(nDirs);
    std::vector<int> dxOfDir(nDirs);
    for (int d = 0; d < nDirs; ++d)
    {
        rowOfDir[d] = offsets[d].y + 1;
        dxOfDir[d] = offsets[d].x;
    }

    labelRow(-1, labelsOf(-1));
    labelRow(0, labelsOf(0));
    for (int y = 0; y < rows; ++y)
    {
        labelRow(y + 1, labelsOf(y + 1));
        const int* band3[3] = {labelsOf(y - 1), labelsOf(y), labelsOf(y + 1)};
        const int* cur = band3[1];
        for (int x = 1; x <= cols; ++x)
        {
            const int s = cur[x];
            if (s < 0)
                continue;
            std::int64_t* base = tally.data() + size_t(s) * nDirs * nClasses;
            for (int d = 0; d < nDirs; ++d)
            {
                const int t = band3[rowOfDir[d]][x + dxOfDir[d]];
                if (t >= 0 && (includeSelf || t != s))
                    ++base[size_t(d) * nClasses + t];
            }
        }
    }

    if (unclassified > 0)
        wxLogWarning("%d pixels not classified", unclassified);

    std::vector<TransitionCounts> result(nClasses);
    for (int s = 0; s < nClasses; ++s)
        for (int d = 0; d < nDirs; ++d)
        {
            const std::int64_t* counts = tally.data() + (size_t(s) * nDirs + d) * nClasses;
            result[s][codes[d]] = std::vector<int>(counts, counts + nClasses);
        }
    return result;
}

std::vector<TransitionPercentages> GetPercentages(const std::vector<TransitionCounts>& counts)
{
    if (counts.empty())
    {
        wxLogWarning("Transition counts data empty");
        return {};
    }
    std::vector<TransitionPercentages> result(counts.size());
    for (size_t i = 0; i < counts.size(); ++i)
        for (const auto& [code, row] : counts[i])
        {
            std::vector<double> shares(counts.size(), 0.0);
            std::int64_t sum = 0;
            for (int c : row)
                sum += c;
            if (sum > 0)
                for (size_t t = 0; t < row.size() && t < shares.size(); ++t)
                    if (row[t] != 0)
                        shares[t] = double(row[t]) / double(sum) * 100.0;
            result[i][code] = std::move(shares);
        }
    return result;
}

cv::Mat ApplyFilter(const Corvane& engine, const FilterConditions& conditions)
{
    const cv::Mat& image = engine.image;
    if (image.empty() || !IsPixelImage(image))
    {
        wxLogWarning("Transition filter: invalid input");
        return cv::Mat();
    }
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    const auto sel = conditions.SelClass.lock();
    const auto src = conditions.SrcClass.lock();
    if (!sel || !src || (sel->Name.empty() && sel->Colour.empty()) ||
        (src->Name.empty() && src->Colour.empty()))
    {
        wxLogWarning("Transition filter: invalid filter conditions");
        return mask;
    }

    const std::vector<std::uint32_t> colours = PackColours(GetClassColours({*sel, *src}));
    const std::uint32_t selColour = colours[0];
    const std::uint32_t srcColour = colours[1];
    const std::vector<cv::Point> offsets = GetDirectionOffsets(static_cast<Direction>(conditions.Direction));
    const int cols = image.cols;
    const int rows = image.rows;

    // Rows y - 1, y and y + 1 as packed pixels.
    std::vector<std::uint32_t> band(size_t(3) * cols);
    auto rowAt = [&](int y) { return band.data() + size_t((y % 3 + 3) % 3) * cols; };
    PackRow(image, 0, rowAt(0));
    for (int y = 0; y < rows; ++y)
    {
        if (y + 1 < rows)
            PackRow(image, y + 1, rowAt(y + 1));
        const std::uint32_t* cur = rowAt(y);
        for (int x = 0; x < cols; ++x)
        {
            if (cur[x] != srcColour)
                continue;
            for (const auto& o : offsets)
            {
                const int nx = x + o.x;
                const int ny = y + o.y;
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows)
                    continue;
                if (rowAt(ny)[nx] == selColour)
                    mask.at<uchar>(ny, nx) = 255;
            }
        }
    }

    const int selected = cv::countNonZero(mask);
    const double share = selected == 0 ? 0.0 : double(selected) / (double(rows) * double(cols)) * 100.0;
    wxLogMessage("Filter result: %d pixels (%.2f%%)", selected, share);
    return mask;
}
}  // namespace TransitionAnalyser
