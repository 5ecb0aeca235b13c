#pragma once

// A page picture in levels, as its page fetches it: the whole picture at full detail, and
// smaller copies of it, each half the size of the one before (rounded up), down to about the
// size of a page's view. The page decodes the smallest level that its view can show at the
// screen's scale, and only where the user zooms in past it a larger level, in tiles of the part
// in view: what a page holds follows its view, not the panel.
//
// The smaller copies keep every mark visible: each pixel of a level is the mean of the pixels it
// stands for, pulled half-way towards the one of them that differs most from that mean, so that
// a one-pixel object or a line one pixel wide still shows in a level many times smaller, where a
// plain mean would leave a trace too faint to see.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

struct PictureLevels
{
    // A tiled level's tiles encoded so far, each once (PictureLevels.cpp).
    struct EncodedTiles;

    struct Level
    {
        cv::Size size;
        // The side of the level's square tiles, or 0 for a level held as one file.
        int tile = 0;
        // The PNG files, row by row of tiles; one for a level held whole. A tiled level made by
        // PagePictures::Make holds none: it keeps its pixels, and each tile is encoded the first
        // time a page asks for it (File).
        std::vector<std::vector<unsigned char>> files;
        // Such a level's pixels, BGRA; the full level shares the picture's own where it is BGRA.
        cv::Mat pixels;
        std::shared_ptr<EncodedTiles> encoded;

        int Columns() const { return tile > 0 ? (size.width + tile - 1) / tile : 1; }
        int Rows() const { return tile > 0 ? (size.height + tile - 1) / tile : 1; }

        // The file at index (row by row of tiles): the one held in files, or the tile encoded
        // from the pixels, once whichever threads ask. Null outside the level or for a tile that
        // could not be encoded. The bytes live as long as the level. Throws what the encoding
        // throws (a failed allocation), and the tile is encoded when asked for again.
        const std::vector<unsigned char>* File(std::size_t index) const;
        // Whether File(index) answers without encoding.
        bool HasFile(std::size_t index) const;
        // How many of the level's tiles have been encoded from its pixels.
        std::size_t TilesEncoded() const;
    };

    // The whole picture's size.
    cv::Size size;
    // levels[0] the whole picture at full detail, then each half the size of the one before.
    std::vector<Level> levels;

    bool Empty() const { return levels.empty(); }
    // A picture small enough to be sent whole, as one file (levels[0].files[0]).
    bool Single() const { return levels.size() == 1 && levels[0].files.size() == 1; }
};

namespace PagePictures
{
// A picture whose sides are both at most this is sent whole, in one file.
constexpr int kSmallSide = 1024;
// A level whose sides are both at most this is one file; a larger one is in tiles.
constexpr int kWholeSide = 2048;
// The side of a tile.
constexpr int kTileSide = 512;

// The smaller copies of an 8-bit picture of one, three or four channels, as BGRA: each half the
// size of the one before (rounded up), the last the first whose sides are both at most
// kSmallSide; none for a picture no larger than that. Empty once stop says so.
std::vector<cv::Mat> ReducedLevels(const cv::Mat& picture, const std::function<bool()>& stop = {});

// The picture and its smaller copies, PNG-encoded (Images/PagePng.h), large levels in tiles:
// the levels held whole are encoded here, a tiled level's tiles only when they are asked for.
// Empty for an empty picture or one of another type, and once stop says so. Throws what a failed
// allocation throws, from the threads that encode the tiles too.
PictureLevels Make(const cv::Mat& picture, const std::function<bool()>& stop = {});
}  // namespace PagePictures
