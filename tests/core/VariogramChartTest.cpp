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

// A panel a million pixels long has about a million lags: its curves and its pair counts reach
// the page as at most kMostCurvePoints points each, the means of runs of neighbouring lags (those
// with a semivariance), while the results and the table keep every lag.
TEST(VariogramChart, AMillionLagsSendRunMeansOfAtMostTheBound)
{
    constexpr size_t kLags = 1048575;
    Corvane engine = PanelWithVariograms(0);
    engine.variograms.resize(2);
    for (size_t k = 0; k < kLags; ++k)
    {
        LagEntry lag;
        lag.lag = double(k + 1);
        // Every seventh lag of no semivariance, left out of the curve.
        lag.gammaH = k % 7 == 3 ? 0.0 : 0.25 * double(k % 1000) / 1000.0;
        lag.gammaV = 0.125;
        lag.nH = int(kLags - k);
        lag.nV = int(k);
        engine.variograms[0].lags.push_back(lag);
        engine.variograms[1].lags.push_back(lag);
    }
    engine.variograms[0].variance = 0.25;
    VariogramChart chart("");
    chart.countShown = true;
    chart.normalised = true;
    const json config = chart.MakeConfig(engine);
    const json& datasets = config["data"]["datasets"];
    ASSERT_EQ(datasets.size(), 3u);

    // The curve: the lags with a semivariance, in runs.
    std::vector<std::pair<double, double>> kept;
    for (const LagEntry& lag : engine.variograms[0].lags)
        if (lag.gammaH != 0.0)
            kept.emplace_back(lag.lag * 0.5, lag.gammaH / 0.25);
    const size_t run = (kept.size() + kMostCurvePoints - 1) / kMostCurvePoints;
    const json& curve = datasets[0]["data"];
    ASSERT_LE(curve.size(), kMostCurvePoints);
    ASSERT_EQ(curve.size(), (kept.size() + run - 1) / run);
    for (size_t i = 0; i < curve.size(); i += 613)
    {
        const size_t first = i * run, last = std::min(first + run, kept.size());
        double x = 0.0, y = 0.0;
        for (size_t j = first; j < last; ++j)
        {
            x += kept[j].first;
            y += kept[j].second;
        }
        EXPECT_NEAR(curve[i]["x"].get<double>(), x / double(last - first), 1e-6) << i;
        EXPECT_NEAR(curve[i]["y"].get<double>(), y / double(last - first), 1e-12) << i;
    }
    // The pair counts: every lag, in runs.
    const json& counts = datasets[2]["data"];
    const size_t countRun = (kLags + kMostCurvePoints - 1) / kMostCurvePoints;
    ASSERT_LE(counts.size(), kMostCurvePoints);
    ASSERT_EQ(counts.size(), (kLags + countRun - 1) / countRun);
    EXPECT_DOUBLE_EQ(counts[0]["y"].get<double>(), double(kLags) - 0.5 * double(countRun - 1));
    EXPECT_DOUBLE_EQ(counts[0]["x"].get<double>(), 0.5 * 0.5 * double(1 + countRun));
    // The whole configuration is a few megabytes, not the tens a million points would make.
    EXPECT_LT(config.dump().size(), size_t(4) << 20);
    // What the window's thread quotes for the page follows what a chart can show across: a few
    // thousand points a curve, well under half a megabyte for these three.
    EXPECT_LT(ScriptUtils::MakeChartScriptUtf8(chart.id, config, json::array()).size(), 500000u);
    // The axis spans the panel as before.
    EXPECT_EQ(config["options"]["scales"]["x"]["min"], 0.0);
}
