#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>
#include <wx/mstream.h>

#include "Charts/ObjectWHChart.h"
#include "Charts/ProportionsChart.h"
#include "Corvane.h"
#include "Images/PagePng.h"
#include "Images/PictureLevels.h"
#include "PanelDataExporter.h"
#include "ParallelFailure.h"
#include "Tables/ObjectStatsTable.h"
#include "support/Panels.h"
#include "support/RandomPanels.h"

// An exception thrown inside the body of any of the program's parallel loops (a failed allocation
// for one class or one band) comes out of the call on the calling thread, where its caller's catch
// sees it, in place of ending the program; the call does its work again once nothing throws.
TEST(ParallelFailure, AThrowInsideEachParallelLoopComesOutOfTheCall)
{
    Corvane engine = EngineOf(RandomPanel(240, 160, 3, 6, 5), MakeClasses({PaletteClass(0), PaletteClass(1),
                                                                            PaletteClass(2)}));
    ASSERT_TRUE(engine.Analyse(false));
    ASSERT_EQ(engine.CalcContourData({}), 2);

    // A picture sent in levels, the largest in tiles.
    const cv::Mat largePicture(1500, 2100, CV_8UC4, cv::Scalar(10, 20, 30, 255));

    struct Region
    {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Region> regions{
        {"semivariogram", [&] { engine.CalcSemivariogram(1.0, {}); }},
        {"object measures", [&] { ObjectStatsTable().MakeDataConfig(engine); }},
        {"object measures", [&] { ObjProportionsChart("").MakeConfig(engine); }},
        {"object measures", [&] { ObjWidthHeightChart("").MakeConfig(engine); }},
        {"object statistics export",
         [&] {
             wxMemoryOutputStream stream;
             PanelDataExporter::WriteObjectStats(stream, engine);
         }},
        {"page picture", [&] { PagePng::Encode(engine.image); }},
        {"page picture means", [&] { PagePictures::Make(largePicture); }},
        {"page picture levels", [&] { PagePictures::Make(largePicture); }},
        {"page picture files", [&] { PagePictures::Make(largePicture); }},
    };
    for (size_t k = 0; k < regions.size(); ++k)
    {
        const Region& region = regions[k];
        SCOPED_TRACE(std::string(region.name) + " (region " + std::to_string(k) + ")");
        int thrown = 0;
        bool insideRegion = true;
        ParallelFailure::SetTestFault([&](const char* name) {
            if (std::string(name) != region.name)
                return;
            // The bodies run on the team's threads: only the count is shared.
#pragma omp critical
            {
                ++thrown;
                insideRegion = insideRegion && omp_get_level() > 0;
            }
            throw std::bad_alloc();
        });
        EXPECT_THROW(region.call(), std::bad_alloc);
        ParallelFailure::SetTestFault(nullptr);
        EXPECT_GE(thrown, 1);
        EXPECT_TRUE(insideRegion);
        EXPECT_NO_THROW(region.call());
    }
}
