#pragma once

#include <cstdint>
#include <variant>

#include <opencv2/core.hpp>

#include "JsonText.h"

// One colour for every object polygon (blue, green, red, alpha).
struct SingleColour
{
    cv::Scalar colour{0, 0, 255, 255};

    bool operator==(const SingleColour& other) const { return colour == other.colour; }
};

// A random colour per object, from a seeded generator so that every drawing looks the same.
struct RandomColours
{
    std::uint32_t seed = 0;

    bool operator==(const RandomColours& other) const { return seed == other.seed; }
};

using ColourOption = std::variant<SingleColour, RandomColours>;

// How the objects of a class are drawn over the panel image.
struct ObjDrawOptions
{
    // Bits of `flags`.
    static constexpr std::uint8_t DrawPolygons = 0x01;
    static constexpr std::uint8_t DrawCentroids = 0x02;
    static constexpr std::uint8_t DrawBoundingBoxes = 0x04;
    static constexpr std::uint8_t DrawEllipses = 0x08;
    static constexpr std::uint8_t DrawEllipseAxes = 0x10;
    static constexpr std::uint8_t DrawRotatedBoxes = 0x20;

    // The image library refuses thicker lines when drawing.
    static constexpr int MaxThickness = 32767;

    std::uint8_t flags = DrawPolygons;
    ColourOption colOptions = SingleColour{cv::Scalar(0, 0, 255, 255)};
    int contourThickness = 1;  // -1 (any negative value) fills the polygons
    int contourLineType = 8;   // the image library's 4, 8 or 16 (anti-aliased)
    cv::Scalar centroidColour{255, 255, 255, 255};
    int bbThickness = 2;
    cv::Scalar bbColour{255, 0, 0, 255};
    cv::Scalar ellipseColour{255, 255, 255, 255};
    cv::Scalar axesColour{0, 0, 0, 255};
    cv::Scalar oriBbColour{255, 0, 0, 255};

    bool operator==(const ObjDrawOptions& other) const;
    bool operator!=(const ObjDrawOptions& other) const { return !(*this == other); }

    static bool IsValidLineType(int lineType);
    static bool IsValidThickness(int thickness);
};

void to_json(nlohmann::json& j, const ObjDrawOptions& options);
// Reads into the given record: optional keys missing from the document keep its values.
// "flags", "colOptions" with "type" and "data" are required (the library's errors otherwise);
// an unknown colour type raises std::runtime_error. Line types and thicknesses that could not be
// drawn are ignored with a warning, keeping the record's value.
void from_json(const nlohmann::json& j, ObjDrawOptions& options);
