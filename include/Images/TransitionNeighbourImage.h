#pragma once

#include "Images/ImageBase.h"
#include "Transitions.h"

// The transitions page's image: the pixels of one class that neighbour another class in the
// chosen directions.
class TransitionNeighbourImage : public ImageBase
{
public:
    explicit TransitionNeighbourImage(const ImageOptions& options);

    void SetFilterConditions(const FilterConditions& conditions);
    const FilterConditions& GetFilter() const { return filter; }
    bool GetFilterApplied() const { return filterApplied; }
    void SetFilterApplied(bool applied) { filterApplied = applied; }

    // Forgets the filter (no classes, Cardinal) and empties the element.
    void Clear(ScriptTarget* view) override;

private:
    FilterConditions filter{{}, {}, static_cast<std::uint8_t>(Direction::Cardinal)};
    bool filterApplied = false;
};
