#pragma once

#include <variant>

#include "Images/ObjectStatsImage.h"
#include "Images/TransitionNeighbourImage.h"

// The page images; pages and the main window dispatch on this index order.
using ImageVariant = std::variant<TransitionNeighbourImage, ObjectStatsImage>;
