#include <benchmark/benchmark.h>

#include "BenchPanels.h"
#include "MarkedMeans.h"
#include "PanZoomMath.h"

namespace
{
// A fitted view of a speckled 5000 x 4000 class picture in a panel of 1000 x 700 device pixels,
// drawn as each paint draws it: the nearest pixel a device pixel (the old drawing, which drops
// marks) against the marks' rule from the picture's copy 4 times smaller. The copy itself, made
// once a picture, is measured apart.
struct FittedView
{
    cv::Mat picture;
    PanZoomMath::ViewSampling sampling;
    wxSize image;

    FittedView()
    {
        Corvane engine = MakePanel(1, 5000, 4000);
        picture = engine.GetFilteredClassImage(Corvane::NotUsed, 128);
        image = wxSize(picture.cols, picture.rows);
        const wxSize client(1000, 700);
        sampling = PanZoomMath::SampleView(PanZoomMath::FitMatrix(client, image), {0, 0}, 100, image, client, 1);
    }
};

const FittedView& View()
{
    static const FittedView view;
    return view;
}

void BM_PanZoomPaintNearest(benchmark::State& state)
{
    const FittedView& v = View();
    cv::Mat out;
    for (auto _ : state)
    {
        PanZoomMath::GatherView(v.picture, false, v.sampling.columns, v.sampling.rows, out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_PanZoomPaintNearest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanZoomPaintMarked(benchmark::State& state)
{
    const FittedView& v = View();
    const cv::Mat level = MarkedMeans::Reduce(v.picture, MarkedMeans::Alpha::Straight, 2);
    std::vector<int> cb, ce, rb, re;
    cv::Mat out;
    for (auto _ : state)
    {
        PanZoomMath::BlockSpans(v.sampling.columns, v.sampling.columnEdges, 0.25, level.cols, cb, ce);
        PanZoomMath::BlockSpans(v.sampling.rows, v.sampling.rowEdges, 0.25, level.rows, rb, re);
        MarkedMeans::GatherBlocks(level, MarkedMeans::Alpha::Straight, cb, ce, rb, re, out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_PanZoomPaintMarked)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanZoomMarkedCopy(benchmark::State& state)
{
    const FittedView& v = View();
    for (auto _ : state)
    {
        cv::Mat level = MarkedMeans::Reduce(v.picture, MarkedMeans::Alpha::Straight, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(level.data);
    }
}
BENCHMARK(BM_PanZoomMarkedCopy)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
