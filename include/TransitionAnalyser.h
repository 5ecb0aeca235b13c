#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "Class.h"
#include "Transitions.h"

class Corvane;

// Neighbour transitions between the classes of a panel. Direction sets are expanded into single
// directions in ascending bit order (Left first, Below right last).
namespace TransitionAnalyser
{
// How the pairs of two neighbouring rows are counted: by merging the rows' runs of equal
// classes, pixel by pixel, or (Auto) whichever suits the two rows. The counts are the same; the
// choice is there so that each way can be tested. Pixels falls back to Runs above 255 classes.
enum class PairCounting
{
    Auto,
    Runs,
    Pixels,
};

// For each class of the list, the number of neighbours of each class in each direction of the
// set. Pixels of classes whose Use is false are neither sources nor targets. Empty once stop,
// looked at every few rows, is set.
std::vector<TransitionCounts> Analyse(const Corvane& engine, const std::vector<Class>& classes,
                                      Direction directions, bool includeSelf,
                                      PairCounting counting = PairCounting::Auto,
                                      const std::atomic<bool>* stop = nullptr);
// The counts as percentages of each source class's counted neighbours per direction.
std::vector<TransitionPercentages> GetPercentages(const std::vector<TransitionCounts>& counts);
// 255 at the SelClass pixels that neighbour a SrcClass pixel in the conditions' directions. Empty
// once stop, asked every few hundred rows, has said to give up.
cv::Mat ApplyFilter(const Corvane& engine, const FilterConditions& conditions, const std::function<bool()>& stop = {});

std::vector<wxString> GetDirectionNames(const Direction& directions);
std::vector<cv::Point> GetDirectionOffsets(Direction directions);
std::vector<std::uint8_t> GetDirectionCodes(Direction directions);
}  // namespace TransitionAnalyser
