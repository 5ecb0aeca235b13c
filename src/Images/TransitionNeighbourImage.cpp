/*
 * Holds an image's class and direction filter; setting it copies three fields and leaves
 * filterApplied alone, while Clear resets both before the base class clears the view.
 */
#include "Images/TransitionNeighbourImage.h"

TransitionNeighbourImage::TransitionNeighbourImage(const ImageOptions& options) : ImageBase(options) {}

void TransitionNeighbourImage::SetFilterConditions(const FilterConditions& conditions)
{
    filter.SelClass = conditions.SelClass;
    filter.SrcClass = conditions.SrcClass;
    filter.Direction = conditions.Direction;
}

void TransitionNeighbourImage::Clear(ScriptTarget* view)
{
    filter = FilterConditions({}, {}, static_cast<std::uint8_t>(Direction::Cardinal));
    filterApplied = false;
    ImageBase::Clear(view);
}
