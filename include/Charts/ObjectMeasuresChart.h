#pragma once

#include "JsonText.h"
#include "ObjectMeasures.h"

class Corvane;

// One of the Objects page's charts drawn from the objects' measures: the width/height scatter
// and the measure histogram. Their options read the settings, so they are made on the window's
// thread; the configuration from them reads neither the engine nor the settings, so that the
// page's data can be built beside the window.
class ObjectMeasuresChart
{
public:
    virtual ~ObjectMeasuresChart() = default;

    // The options with the axis titles.
    virtual nlohmann::json MakeTitledOptions() = 0;
    // The configuration from options that MakeTitledOptions made, the objects' measures and
    // copies of the engine's classes; valid: whether the engine could show objects.
    virtual nlohmann::json MakeConfigFrom(nlohmann::json options, const ObjectClasses& classes,
                                          const ObjectMeasures& measures, bool valid) = 0;

    // The two in one, from measures at hand.
    nlohmann::json MakeConfigWith(const ObjectClasses& classes, const ObjectMeasures& measures, bool valid);
    // The same from the engine: its classes and its used classes' objects measured.
    nlohmann::json MakeConfigOf(const Corvane& engine);

protected:
    ObjectMeasuresChart() = default;
    ObjectMeasuresChart(const ObjectMeasuresChart&) = default;
    ObjectMeasuresChart& operator=(const ObjectMeasuresChart&) = default;
};
