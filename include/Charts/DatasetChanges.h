#pragma once

// A chart whose new configuration differs from the one its page shows in whole datasets alone
// (a class taken out of use or put back: the other classes' curves, points and bars stay as they
// are) is changed in its page by those datasets, not made anew: the page keeps the rest, and
// neither the window nor the page works through the datasets that stayed.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "JsonText.h"

struct DatasetChanges
{
    // The number of datasets shown, which the page checks before it changes any.
    size_t shown = 0;
    // The positions among those shown of the datasets that go, ascending.
    std::vector<size_t> removed;
    // The datasets that come, with their positions among the new ones, ascending.
    std::vector<std::pair<size_t, const nlohmann::json*>> inserted;
};

// The changes that turn the datasets of shown into those of fresh, when the two configurations
// are equal but for their datasets and fresh keeps, in their order, datasets of shown that are
// equal to them and at least one of them (else nothing: the chart is made anew). The inserted
// datasets point into fresh.
std::optional<DatasetChanges> FindDatasetChanges(const nlohmann::json& shown, const nlohmann::json& fresh);

// What the page holds after the colours of fresh were sent to a chart showing shown
// (ScriptUtils::MakeChartColoursScriptUtf8): shown with each dataset's colour keys taken from the
// dataset at its position in fresh, as the page takes them.
nlohmann::json WithDatasetColours(const nlohmann::json& shown, const nlohmann::json& fresh);

// "chartManager.changeDatasets('<id>', <shown>, [<removed>], '<inserted JSON>', <class
// visibility list>);": the changes applied in the page, the classes' visibility set again as a
// chart made anew gets it, and the chart drawn once.
std::string MakeDatasetChangesScriptUtf8(const wxString& chartId, const DatasetChanges& changes,
                                         const nlohmann::json& classStates);
