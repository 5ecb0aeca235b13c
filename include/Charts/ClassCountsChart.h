#pragma once

#include <string>
#include <vector>

#include "Charts/ChartBase.h"
#include "ValueMode.h"

struct ClassProfile;
struct ClassPercentages;

// Along which image axis a profile runs.
enum class ProfileDirection : std::int32_t
{
    Columns = 0,  // one point per image column
    Rows = 1,     // one point per image row
};

// The lateral or vertical variability of the classes: one line per used class with its pixel
// count or percentage share at every column or row.
class ClassCountsChart : public ChartBase
{
public:
    ClassCountsChart(const wxString& title, ProfileDirection direction, bool filled);

    nlohmann::json MakeOptions() override;
    nlohmann::json MakeConfig(const Corvane& engine) override;

    std::string GetIndexAxis() const;
    std::string GetValueAxis() const;
    static wxString MakeAxisTitle(const wxString& word, const wxString& unitName);

    nlohmann::json MakeCountsDatasets(nlohmann::json& options, const std::vector<ClassProfile>& profiles,
                                      double pixelLength) const;
    nlohmann::json MakePercentageDatasets(nlohmann::json& options, const std::vector<ClassPercentages>& percentages,
                                          double pixelLength) const;

    ProfileDirection direction;
    bool stacked = false;
    bool filled;
    ValueMode mode = ValueMode::Percentages;
    AxisUnit unit = AxisUnit::AppUnits;

private:
    template <typename Entry, typename ValuesOf>
    nlohmann::json MakeDatasets(nlohmann::json& options, const std::vector<Entry>& entries, double pixelLength,
                                ValuesOf valuesOf) const;
    nlohmann::json MakeDataset(const Class& cls, nlohmann::json points, size_t count, size_t index) const;
};
