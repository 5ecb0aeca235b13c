/*
 * Writes a class image as a Petrel point set: a fixed header, then one line per pixel whose colour
 * belongs to a class, with three coordinates and the class index. The overload taking a file name
 * checks the input and runs the stream overload inside ExportFile::WriteStream, which commits the
 * file only if that succeeds. Result codes are 0 for success, 1 for cancelled, 2 for invalid input
 * and 3 for a failed write.
 */
#include "FileHandlers/PetrelPointSetHandler.h"

#include <array>
#include <string>
#include <vector>

#include <wx/intl.h>
#include <wx/log.h>

#include "Corvane.h"
#include "ExportFile.h"
#include "NumberText.h"
#include "OpenCv2WxUtils.h"

namespace
{
// The order of X, Y, Z and the index here must match the order in which each line is put together
// below.
const char* const kHeader =
    "# Petrel Points with attributes\r\n"
    "# Unit in X and Y direction: m\r\n"
    "# Unit in depth: m\r\n"
    "VERSION 1\r\n"
    "BEGIN HEADER\r\n"
    "X\r\n"
    "Y\r\n"
    "Z\r\n"
    "INT,FaciesFront\r\n"
    "END HEADER\r\n";

// Lines are collected and written in blocks of about this many bytes.
constexpr size_t kBlockBytes = size_t(1) << 20;

// An empty text counts as success, as the final block may have nothing in it.
bool WriteText(wxOutputStream& stream, const std::string& text)
{
    if (text.empty())
        return true;
    stream.Write(text.data(), text.size());
    return stream.LastWrite() == text.size() && stream.GetLastError() == wxSTREAM_NO_ERROR;
}

// Rows are read as cv::Vec4b, which fits four 8-bit channels and no other image type.
bool IsWritable(const Corvane& engine)
{
    return engine.IsValid() && engine.image.type() == CV_8UC4;
}

// Gives the centre of a pixel, with half a pixel as the position across the plane. For c = 2, d =
// 1.5, row 1 and column 3, h is 1.5 * 2 * 1.5 = 4.5, so XZ gives {7, 1, -4.5}, YZ {1, 7, -4.5} and
// XY {7, 4.5, -1.5}.
std::array<double, 3> Coordinates(AxisPlane plane, int row, int col, double c, double d)
{
    const double h = (row + 0.5) * c * d;
    switch (plane)
    {
    case AxisPlane::XZ:
        return {(col + 0.5) * c, c * 0.5, -h};
    case AxisPlane::YZ:
        return {c * 0.5, (col + 0.5) * c, -h};
    case AxisPlane::XY:
        return {(col + 0.5) * c, h, -(c * d * 0.5)};
    }
    return {0.0, 0.0, 0.0};
}
}  // namespace

namespace PetrelPointSetHandler
{
ExportResult Write(const wxString& filename, const Corvane& engine, AxisPlane plane, const ExportProgress& progress)
{
    if (filename.empty() || !IsWritable(engine))
        return {2, "Invalid input provided"};
    // Tells a file that could not be begun from one that failed later, since WriteStream returns
    // false for both.
    bool opened = false;
    ExportResult result;
    const bool written = ExportFile::WriteStream(filename, [&](wxOutputStream& stream) {
        opened = true;
        result = Write(stream, engine, plane, progress);
        return result.code == 0;
    });
    if (!opened)
        return {3, "Could not open stream"};
    // The lines were written but the file was not completed. Other failures keep the code of the
    // inner Write, such as 1 for a cancel.
    if (!written && result.code == 0)
        return {3, "Could not write stream"};
    return result;
}

ExportResult Write(wxOutputStream& stream, const Corvane& engine, AxisPlane plane, const ExportProgress& progress)
{
    if (!stream.IsOk() || !IsWritable(engine))
        return {2, "Invalid input provided"};
    if (!WriteText(stream, kHeader))
        return {3, "Could not write stream"};

    // The position in this list is the index written for a pixel, so the order of the classes must
    // be kept.
    const std::vector<cv::Vec4b> colours = GetClassColours(engine.GetClasses(Corvane::All));
    std::vector<std::uint32_t> packed;
    for (const auto& colour : colours)
        packed.push_back(PackBGRA(colour));
    const double c = engine.pixelSize;
    const double d = engine.scaleFactor;
    // One coordinate follows the column, the other two are the same along a row: each column's
    // text is made once, and the row's once a row, instead of three numbers for every pixel.
    const size_t columnAxis = plane == AxisPlane::YZ ? 1 : 0;
    // The texts lie end to end, and columnEnds marks where each stops: with lengths 3 and 4 it
    // holds 3 and 7, and column 1 is the 4 characters from 3.
    std::string columnTexts;
    std::vector<size_t> columnEnds;
    columnEnds.reserve(size_t(engine.image.cols));
    for (int k = 0; k < engine.image.cols; ++k)
    {
        NumberText::AppendWholeGeneral(columnTexts, Coordinates(plane, 0, k, c, d)[columnAxis]);
        columnEnds.push_back(columnTexts.size());
    }
    std::array<std::string, 3> rowTexts;
    std::array<std::string, 10> indexTexts;
    for (size_t i = 0; i < indexTexts.size(); ++i)
        indexTexts[i] = std::to_string(i);
    int unassigned = 0;  // images hold at most MaxImagePixels, well inside int
    std::string block;
    // The size is tested after a line is added, so the block can run past the limit by part of a
    // line; the extra room avoids a reallocation.
    block.reserve(kBlockBytes + 256);
    for (int r = 0; r < engine.image.rows; ++r)
    {
        const auto xyz = Coordinates(plane, r, 0, c, d);
        for (size_t axis = 0; axis < 3; ++axis)
        {
            rowTexts[axis].clear();
            if (axis != columnAxis)
                NumberText::AppendWholeGeneral(rowTexts[axis], xyz[axis]);
        }
        const auto* row = engine.image.ptr<cv::Vec4b>(r);
        for (int k = 0; k < engine.image.cols; ++k)
        {
            const std::uint32_t pixel = PackBGRA(row[k]);
            // The first class with the pixel's colour wins. A pixel that matches none gets no line
            // and is just counted.
            size_t index = 0;
            while (index < packed.size() && packed[index] != pixel)
                ++index;
            if (index == packed.size())
            {
                ++unassigned;
                continue;
            }
            for (size_t axis = 0; axis < 3; ++axis)
            {
                if (axis == columnAxis)
                {
                    const size_t begin = k == 0 ? 0 : columnEnds[size_t(k) - 1];
                    block.append(columnTexts, begin, columnEnds[size_t(k)] - begin);
                }
                else
                    block += rowTexts[axis];
                block += ' ';
            }
            if (index < indexTexts.size())
                block += indexTexts[index];
            else
                block += std::to_string(index);
            block += "\r\n";
            if (block.size() >= kBlockBytes)
            {
                if (!WriteText(stream, block))
                    return {3, "Could not write stream"};
                block.clear();
            }
        }
        // Reports the number of finished rows, starting at 1; a false answer stops the export.
        if (progress && !progress(r + 1))
            return {1, "Cancelled by user"};
    }
    // Writes what is left after the last full block.
    if (!WriteText(stream, block))
        return {3, "Could not write stream"};
    // Unassigned pixels lead to a warning, but the export still counts as successful.
    if (unassigned > 0)
        wxLogWarning(_("%d pixels could not be assigned to a class"), unassigned);
    return {0, ""};
}
}  // namespace PetrelPointSetHandler
