/*
 * Leads both ways of making an object chart, from measures at hand or straight from the engine, to
 * the one MakeConfigFrom of the concrete chart.
 */
#include "Charts/ObjectMeasuresChart.h"

#include "Corvane.h"

nlohmann::json ObjectMeasuresChart::MakeConfigWith(const ObjectClasses& classes, const ObjectMeasures& measures,
                                                   bool valid)
{
    return MakeConfigFrom(MakeTitledOptions(), classes, measures, valid);
}

nlohmann::json ObjectMeasuresChart::MakeConfigOf(const Corvane& engine)
{
    return MakeConfigWith(CopyObjectClasses(engine), MeasureObjects(engine, Corvane::Used, false), engine.IsValid());
}
