#include <gtest/gtest.h>

#include <memory>

#include <wx/filename.h>
#include <wx/fileconf.h>

#include "AppSettings.h"
#include "support/LogCapture.h"

namespace
{
// A settings file in a fresh temporary folder, removed afterwards.
class TempStore
{
public:
    TempStore()
    {
        dir = wxFileName::CreateTempFileName("tavroconf");
        wxRemoveFile(dir);
        wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        path = dir + "/Tavro.conf";
    }
    ~TempStore() { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }

    std::unique_ptr<wxFileConfig> Open() const
    {
        return std::make_unique<wxFileConfig>("Tavro", "Quelmar", path, "", wxCONFIG_USE_LOCAL_FILE);
    }

    wxString dir, path;
};
}  // namespace

TEST(AppSettingsStore, RoundTripThroughTheSettingsFile)
{
    TempStore store;
    AppSettings saved;
    saved.numThreads = 1;
    saved.distUnit = DistUnit::Feet;
    saved.appearance = Appearance::Dark;
    saved.reverseMouseZoom = true;
    saved.lightTheme.SectionHeaderColour = "#123456";
    saved.darkTheme.TableTreeBackgroundColour = "#ABCDEF";
    saved.filterHighlightColour = "#00FF00";
    saved.selectionColour = "#0000FF";
    saved.objDrawOptionsAll.contourThickness = -1;
    saved.objDrawOptionsAll.colOptions = RandomColours{42};
    saved.objDrawOptionsSingle.bbThickness = 5;
    saved.cleanMethod = CleanMethod::BoundingBox;
    saved.SetActivePageState(3, false);
    {
        auto config = store.Open();
        saved.SaveSettings(config.get());
    }  // the file is written when the store goes away

    auto config = store.Open();
    EXPECT_EQ(config->Read("/Settings/DistUnit", ""), "feet");
    EXPECT_EQ(config->Read("/Settings/Analysis/CleanMethod", ""), "bbox");
    const wxString json = config->Read("/Settings/ObjDrawOptionsSingle", "");
    EXPECT_EQ(json.Find(' '), wxNOT_FOUND);
    EXPECT_NE(json.Find("255.0"), wxNOT_FOUND);

    AppSettings loaded;
    loaded.LoadSettings(config.get());
    EXPECT_FALSE(loaded != saved);
    EXPECT_FALSE(loaded.usedPages[3].used);
}

TEST(AppSettingsStore, StoredValuesAreMappedAsTheStoreDefines)
{
    TempStore store;
    auto config = store.Open();
    const std::uint32_t processors = AppSettings::LogicalProcessorCount();
    struct ThreadCase { long stored; std::uint32_t expected; };
    for (const ThreadCase& c : {ThreadCase{0, 1}, ThreadCase{1000000, processors}, ThreadCase{-5, processors},
                                ThreadCase{1, 1}})
    {
        config->Write("/Settings/NumThreads", c.stored);
        AppSettings s;
        s.LoadSettings(config.get());
        EXPECT_EQ(s.numThreads, c.expected) << c.stored;
    }
    struct UnitCase { const char* stored; DistUnit expected; };
    for (const UnitCase& c : {UnitCase{"cm", DistUnit::Centimetres}, UnitCase{"centimetres", DistUnit::Centimetres},
                              UnitCase{"Centimetres", DistUnit::Metres}, UnitCase{"km", DistUnit::Metres},
                              UnitCase{"ft", DistUnit::Feet}})
    {
        config->Write("/Settings/DistUnit", c.stored);
        AppSettings s;
        s.LoadSettings(config.get());
        EXPECT_EQ(s.distUnit, c.expected) << c.stored;
    }
    config->Write("/Settings/Analysis/CleanMethod", "Boundary");
    config->Write("/Settings/UsedPages/Profile", false);
    config->Write("/Settings/ObjDrawOptionsAll", "{\"flags\":3,\"colOptions\":{\"type\":\"random\",\"data\":{\"seed\":7}}}");
    config->Write("/Settings/ObjDrawOptionsSingle", "");
    AppSettings s;
    s.LoadSettings(config.get());
    EXPECT_EQ(s.cleanMethod, CleanMethod::BoundingBox);
    EXPECT_TRUE(s.usedPages[0].used);
    EXPECT_FALSE(s.usedPages[1].used);
    // Keys missing from the text take the record's constructor defaults, not the field's.
    EXPECT_EQ(s.objDrawOptionsAll.bbThickness, ObjDrawOptions().bbThickness);
    EXPECT_EQ(s.objDrawOptionsAll.flags, 3);
    EXPECT_FALSE(s.objDrawOptionsSingle != AppSettings().objDrawOptionsSingle);
}

TEST(AppSettingsStore, EmptyStoreKeepsDefaultsButTheCleaningMethod)
{
    TempStore store;
    auto config = store.Open();
    AppSettings s;
    s.LoadSettings(config.get());
    AppSettings expected;
    expected.cleanMethod = CleanMethod::BoundingBox;
    EXPECT_FALSE(s != expected);
}

TEST(AppSettingsStore, DamagedValuesFallBackOneByOneAndAreLogged)
{
    TempStore store;
    auto config = store.Open();
    config->Write("/Settings/ObjDrawOptionsAll", "not json {");
    config->Write("/Settings/ObjDrawOptionsSingle", "{\"flags\":1,\"colOptions\":{\"type\":\"sparkly\",\"data\":{}}}");
    config->Write("/Settings/ElementColours/FilterHighlightColour", "red");
    config->Write("/Settings/LightTheme/BackgroundColour", "#12345");
    config->Write("/Settings/NumThreads", "many");
    config->Write("/Settings/ReverseMouseZoom", "yes please");
    // Keys after the damaged ones still load.
    config->Write("/Settings/ElementColours/SelectionColour", "#ABCDEF");
    config->Write("/Settings/Analysis/CleanMethod", "boundary");
    config->Write("/Settings/UsedPages/Objects", false);

    LogCapture log;
    AppSettings s;
    s.LoadSettings(config.get());
    const AppSettings defaults;
    EXPECT_FALSE(s.objDrawOptionsAll != defaults.objDrawOptionsAll);
    EXPECT_FALSE(s.objDrawOptionsSingle != defaults.objDrawOptionsSingle);
    EXPECT_EQ(s.filterHighlightColour, defaults.filterHighlightColour);
    EXPECT_EQ(s.lightTheme.BackgroundColour, defaults.lightTheme.BackgroundColour);
    EXPECT_EQ(s.numThreads, defaults.numThreads);
    EXPECT_FALSE(s.reverseMouseZoom);
    EXPECT_EQ(s.selectionColour, "#ABCDEF");
    EXPECT_EQ(s.cleanMethod, CleanMethod::Boundary);
    EXPECT_FALSE(s.usedPages[4].used);
    EXPECT_TRUE(log.Contains("/Settings/ObjDrawOptionsAll"));
    EXPECT_TRUE(log.Contains("Unknown colour options: sparkly"));
    EXPECT_TRUE(log.Contains("\"red\""));
    EXPECT_TRUE(log.Contains("\"many\""));
    EXPECT_TRUE(log.Contains("/Settings/ReverseMouseZoom"));
}

TEST(AppSettingsStore, NoStoreChangesNothing)
{
    LogCapture log;
    AppSettings s;
    s.distUnit = DistUnit::Feet;
    s.LoadSettings(nullptr);
    s.SaveSettings(nullptr);
    EXPECT_EQ(s.distUnit, DistUnit::Feet);
    EXPECT_TRUE(log.Contains("Could not get config"));
}

TEST(AppSettingsStore, RememberedClassExportImageType)
{
    TempStore store;
    auto config = store.Open();
    EXPECT_EQ(AppSettings::GetExportClassesImageFileType(nullptr).description, FileTypePng.description);
    EXPECT_EQ(AppSettings::GetExportClassesImageFileType(config.get()).description, FileTypePng.description);
    config->Write("/GUI/Dialogs/Values/ExportClassesImageFileType", "TIFF");
    EXPECT_EQ(AppSettings::GetExportClassesImageFileType(config.get()).description, FileTypeTif.description);
    config->Write("/GUI/Dialogs/Values/ExportClassesImageFileType", "jpg");
    const FileType none = AppSettings::GetExportClassesImageFileType(config.get());
    EXPECT_TRUE(none.description.empty());
    EXPECT_TRUE(none.extensions.empty());
}
