#include <gtest/gtest.h>

#include "AppSettings.h"
#include "Charts/VariogramChart.h"
#include "Corvane.h"
#include "JsonForms.h"
#include "ScriptUtils.h"
#include "SettingsProvider.h"
#include "support/JsonDoc.h"
#include "support/Panels.h"
#include "support/ScriptParse.h"

namespace
{
// A 4 x 3 panel (pixel size 0.5, scale factor 2) with two used classes and stored results:
// class A with variance 0.25, class B with variance 0 (zero semivariance everywhere).
Corvane PanelWithVariograms(size_t lagCount)
{
    Corvane engine;
    engine.SetImage(MakeImage(4, 3, {kRed, kRed, kRed, kRed, kRed, kRed, kRed, kRed, kRed, kRed, kRed, kRed}), 0.5, 2.0);
    engine.classes = MakeClasses({{true, "#FF0000", "A", true}, {true, "#00FF00", "B", true}});
    engine.Analyse(false);
    engine.variograms.resize(2);
    for (size_t k = 0; k < lagCount; ++k)
    {
        LagEntry lag;
        lag.lag = double(k * 4);
        lag.gammaH = k == 0 ? 0.0 : 0.125;
        lag.gammaV = k == 0 ? 0.0 : 0.0625;
        lag.nH = int(10 - k);
        lag.nV = int(20 - k);
        engine.variograms[0].lags.push_back(lag);
        LagEntry flat;
        flat.lag = lag.lag;
        engine.variograms[1].lags.push_back(flat);
    }
    engine.variograms[0].variance = 0.25;
    engine.variograms[0].sill = 0.25;
    return engine;
}
}  // namespace

TEST(VariogramChart, WithoutResults)
{
    VariogramChart chart("Semivariogram: Horizontal");
    Corvane engine = PanelWithVariograms(0);
    engine.variograms.clear();
    EXPECT_TRUE(SameJson(chart.MakeConfig(engine), R"J({
        "type": "line", "data": null, "plugins": ["customSettingsButton"],
        "options": {"animation": false, "responsive": true, "maintainAspectRatio": false, "parsing": false,
            "elements": {"point": {"radius": 0, "hitRadius": 10}},
            "plugins": {"legend": {"display": false}, "title": {"display": true, "text": "Semivariogram: Horizontal"}},
            "scales": {"x": {"title": {"display": true, "text": "Lag Distance (m)"}, "type": "linear",
                             "suggestedMin": 0, "suggestedMax": 1500},
                       "y": {"title": {"display": true, "text": "Semivariance (\u03B3)"},
                             "suggestedMin": 0.0, "suggestedMax": 0.5}}}})J"));
}

TEST(VariogramChart, VerticalLagsNormalisedWithCounts)
{
    VariogramChart chart("");
    chart.xShown = false;
    chart.normalised = true;
    chart.countShown = true;
    // A lag of 4 pixels lies at 4 distance units down (0.5 x 2); B's variance of 0 leaves it
    // unnormalised, and its zero curve has no points.
    EXPECT_TRUE(SameJson(chart.MakeConfig(PanelWithVariograms(2)), R"J({
        "type": "line", "plugins": ["customSettingsButton"],
        "data": {"datasets": [
            {"label": "A", "data": [{"x": 0.0, "y": 0.0}, {"x": 4.0, "y": 0.25}], "borderColor": "#FF0000",
             "tension": 0.1, "borderWidth": 2, "yAxisID": "y"},
            {"label": "B", "data": [{"x": 0.0, "y": 0.0}], "borderColor": "#00FF00",
             "tension": 0.1, "borderWidth": 2, "yAxisID": "y"},
            {"label": "Count", "data": [{"x": 0.0, "y": 20}, {"x": 4.0, "y": 19}], "borderColor": "#40404080",
             "borderWidth": 2, "borderDash": [10, 10], "yAxisID": "y1"}]},
        "options": {"animation": false, "responsive": true, "maintainAspectRatio": false, "parsing": false,
            "elements": {"point": {"radius": 0, "hitRadius": 10}},
            "plugins": {"legend": {"display": false}},
            "scales": {"x": {"title": {"display": true, "text": "Lag Distance (m)"}, "type": "linear",
                             "min": 0.0, "max": 3.0},
                       "y": {"title": {"display": true, "text": "Normalised Semivariance (\u03B3)"}, "min": 0},
                       "y1": {"position": "right", "grid": {"drawOnChartArea": false}, "min": 0}}}})J"));
}

TEST(VariogramChart, HorizontalLagsAndTension)
{
    VariogramChart chart("");
    json config = chart.MakeConfig(PanelWithVariograms(49));
    const json& a = config["data"]["datasets"][0];
    EXPECT_EQ(a["tension"], 0.1);
    EXPECT_EQ(a["data"][1]["x"], 2.0);  // 4 pixels across at 0.5
    EXPECT_EQ(a["data"][1]["y"], 0.125);
    EXPECT_TRUE(config["data"]["datasets"][1]["data"][0]["x"] == 0.0);
    EXPECT_EQ(config["data"]["datasets"].size(), 2u);  // no count dataset
    EXPECT_FALSE(config["options"]["scales"].contains("y1"));
    EXPECT_EQ(config["options"]["scales"]["x"]["max"], 2.0);  // 4 columns x 0.5
    EXPECT_EQ(chart.MakeConfig(PanelWithVariograms(50))["data"]["datasets"][0]["tension"], 0.3);
}

TEST(VariogramChart, CurveWithoutAnyPointIsNull)
{
    Corvane engine = PanelWithVariograms(3);
    // Drop the zero lag: B has no point left at all.
    for (auto& r : engine.variograms)
        r.lags.erase(r.lags.begin());
    VariogramChart chart("");
    json config = chart.MakeConfig(engine);
    EXPECT_TRUE(config["data"]["datasets"][1]["data"].is_null());
    EXPECT_EQ(config["options"]["scales"]["x"]["min"], 2.0);
}

TEST(VariogramChart, AxisTitleReachesThePageAsGamma)
{
    VariogramChart chart("");
    chart.normalised = true;
    const json config = chart.MakeConfig(PanelWithVariograms(2));
    const auto args = ScriptParse::ParseCall(ScriptUtils::MakeChartScript(chart.id, config, json::array()), "makeChart");
    ASSERT_EQ(args.size(), 3u);
    const json parsed = json::parse(args[1].text.utf8_string());
    EXPECT_EQ(parsed["options"]["scales"]["y"]["title"]["text"], "Normalised Semivariance (\xCE\xB3)");
}
