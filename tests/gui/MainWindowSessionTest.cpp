/*
 * Runs one test against the program's real window, in two rounds: an import and a project load
 * each try to replace the open session. A round sets filters, a chart range, a zoom and a
 * selection by hand, waits for the pages, and records them in a SessionLook. The class count then
 * throws on a worker thread, and a second SessionLook is compared with the first. The helpers look
 * up pages, images and charts in the live window at each call, so nothing found before the
 * replacement is relied on after it. Both looks are taken after WaitForPages, because they include
 * the pictures the pages serve.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <wx/app.h>
#include <wx/dataview.h>
#include <wx/statusbr.h>
#include <wx/thread.h>

#include "AppSettings.h"
#include "Corvane.h"
#include "GuiTestSupport.h"
#include "MainApp.h"
#include "MainFrame.h"
#include "MainImagePanel.h"
#include "MainNotebook.h"
#include "NotebookWebviewPage.h"
#include "Project.h"
#include "Serializers/voProjectLoader.h"
#include "support/Panels.h"
#include "support/WindowTestSupport.h"

// A session that another is to replace comes back whole when the replacement fails on its
// worker: the same panels, file, title and flags, and what the user set around them (the Objects
// page's class filter and selected object, the transition filter, the objects histogram's range,
// the image panel's zoom and pan, the legend's selected row), drawn again as they were, with
// nothing run on the panel again.

namespace
{
// Null both when the notebook has no window of this id and when that window is of another type.
// The helpers below use the result unchecked, so the test asserts both pages first.
NotebookWebviewPage* Page(int id)
{
    return dynamic_cast<NotebookWebviewPage*>(Notebook()->FindWindow(id));
}

// The reference points into the page's own list, so it is fetched anew at each use. A first image
// of another kind makes std::get throw instead of giving a wrong object.
ObjectStatsImage& ObjectsImage()
{
    return std::get<ObjectStatsImage>(Page(ID_OBJECT_STATS_PAGE)->images.at(0));
}

TransitionNeighbourImage& TransitionsImage()
{
    return std::get<TransitionNeighbourImage>(Page(ID_TRANSITION_STATS_PAGE)->images.at(0));
}

// The first chart of this type on the page, or null; Look then leaves the range empty.
ObjProportionsChart* ObjectsHistogram()
{
    for (ChartVariant& chart : Page(ID_OBJECT_STATS_PAGE)->charts)
        if (auto* histogram = std::get_if<ObjProportionsChart>(&chart))
            return histogram;
    return nullptr;
}

MainImagePanel* ImagePanel()
{
    return FindFirstWindow<MainImagePanel>(ProgramFrame());
}

wxDataViewCtrl* Legend()
{
    return dynamic_cast<wxDataViewCtrl*>(wxWindow::FindWindowByName("dataviewCtrl", ProgramFrame()));
}

// What the session is and shows, to be compared before and after.
struct SessionLook
{
    size_t panels = 0;
    wxString name;
    // An address to compare, not to read through: a panel rebuilt with equal pixels would match by
    // name but not by this.
    const void* pixels = nullptr;
    wxString title;
    wxString path;
    bool modified = false;
    bool readOnly = false;
    // Compared as a pointer, so an equal copy of the class counts as a difference. Holding it also
    // keeps the class alive until the comparison.
    std::shared_ptr<Class> highlighted;
    bool objectFilter = false;
    std::shared_ptr<Class> transitionSelected;
    std::shared_ptr<Class> transitionSource;
    int transitionDirection = 0;
    bool transitionFilter = false;
    std::optional<DataRange> histogramRange;
    double zoom = 0;
    wxPoint2DDouble offset;
    // Stays -1 when no row is selected.
    int legendRow = -1;
    cv::Mat objectsShown;
    cv::Mat transitionsShown;
};

// Needs an active panel and both pages, since only the histogram and the legend's selection may be
// absent.
SessionLook Look(MainFrame& frame)
{
    SessionLook look;
    look.panels = frame.GetPanels().size();
    look.name = frame.GetActivePanel().name;
    look.pixels = frame.GetActivePanel().engine.image.data;
    look.title = frame.GetTitle();
    look.path = frame.GetProjectPath();
    look.modified = frame.IsModified();
    look.readOnly = frame.IsReadOnly();
    look.highlighted = ObjectsImage().GetHighlightClass();
    look.objectFilter = ObjectsImage().GetFilterApplied();
    // The filter holds its classes weakly: if the class were gone, lock would give null and the
    // comparison would show it.
    look.transitionSelected = TransitionsImage().GetFilter().SelClass.lock();
    look.transitionSource = TransitionsImage().GetFilter().SrcClass.lock();
    look.transitionDirection = TransitionsImage().GetFilter().Direction;
    look.transitionFilter = TransitionsImage().GetFilterApplied();
    if (ObjProportionsChart* histogram = ObjectsHistogram())
        look.histogramRange = histogram->options.ranges[static_cast<size_t>(histogram->options.metric)].userRange;
    look.zoom = ImagePanel()->zoom;
    look.offset = ImagePanel()->offset;
    if (const wxDataViewItem selected = Legend()->GetSelection(); selected.IsOk())
        look.legendRow = static_cast<int>(dynamic_cast<LegendModel*>(Legend()->GetModel())->GetRow(selected));
    look.objectsShown = ServedPicture(Page(ID_OBJECT_STATS_PAGE), ObjectsImage().GetId());
    look.transitionsShown = ServedPicture(Page(ID_TRANSITION_STATS_PAGE), TransitionsImage().GetId());
    return look;
}

// Uses EXPECT throughout, so one run reports every part that differs.
void ExpectSame(const SessionLook& after, const SessionLook& before)
{
    EXPECT_EQ(after.panels, before.panels);
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.pixels, before.pixels) << "not the same panel";
    EXPECT_EQ(after.title, before.title);
    EXPECT_EQ(after.path, before.path);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(after.readOnly, before.readOnly);
    EXPECT_EQ(after.highlighted, before.highlighted) << "the object filter's class";
    EXPECT_EQ(after.objectFilter, before.objectFilter) << "the object filter";
    EXPECT_EQ(after.transitionSelected, before.transitionSelected) << "the transition filter's class";
    EXPECT_EQ(after.transitionSource, before.transitionSource) << "the transition filter's neighbour";
    EXPECT_EQ(after.transitionDirection, before.transitionDirection);
    EXPECT_EQ(after.transitionFilter, before.transitionFilter) << "the transition filter";
    // A range on one side only is reported here; the values are read only when both exist, as an
    // empty optional must not be dereferenced.
    EXPECT_EQ(after.histogramRange.has_value(), before.histogramRange.has_value()) << "the histogram's range";
    if (before.histogramRange && after.histogramRange)
    {
        EXPECT_EQ(after.histogramRange->x, before.histogramRange->x);
        EXPECT_EQ(after.histogramRange->y, before.histogramRange->y);
    }
    EXPECT_EQ(after.zoom, before.zoom) << "the image panel's zoom";
    EXPECT_EQ(after.offset, before.offset) << "the image panel's pan";
    EXPECT_EQ(after.legendRow, before.legendRow) << "the legend's selection";
    // The selected object shows in the picture only.
    EXPECT_TRUE(SamePixels(after.objectsShown, before.objectsShown)) << "the Objects page's picture";
    EXPECT_TRUE(SamePixels(after.transitionsShown, before.transitionsShown)) << "the Transitions page's picture";
}

// While it lives, the first count of a panel's pixels on a worker fails with a failed allocation
// at its second row.
class CountFailsOnItsWorker
{
public:
    // The hook keeps a pointer to this object, which is why the class can't be copied and the
    // destructor takes the hook out.
    CountFailsOnItsWorker()
    {
        SetClassCountTestFault([this](int row) {
            // The order of the conditions matters: exchange runs only for row 1 on a worker, so
            // row 0 or a count on the main thread doesn't use up the single failure. It returns
            // false to the first caller and true to later ones, so of two workers arriving
            // together just one throws.
            if (row == 1 && !wxThread::IsMain() && !failed.exchange(true))
                throw std::bad_alloc();
        });
    }
    ~CountFailsOnItsWorker() { SetClassCountTestFault(nullptr); }
    CountFailsOnItsWorker(const CountFailsOnItsWorker&) = delete;
    CountFailsOnItsWorker& operator=(const CountFailsOnItsWorker&) = delete;
    bool Failed() const { return failed; }

private:
    // Atomic because workers set it while the main thread reads it.
    std::atomic<bool> failed{false};
};
}  // namespace

TEST(SessionGivenBack, AReplacementThatFailsOnItsWorkerGivesTheSessionBackWhole)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(Page(ID_OBJECT_STATS_PAGE) && Page(ID_TRANSITION_STATS_PAGE));
    const wxString statusBefore = frame->GetStatusBar()->GetStatusText(0);
    // The panel of another project, to be opened over the session.
    Project project;
    project.Version = "0.6";
    Panel other;
    other.name = "other";
    other.filename = "images/other.png";
    // Eight pixels in 4 x 2: three kRed, two kGreen and three kBlue.
    other.engine = EngineOf(MakeImage(4, 2, {kRed, kRed, kGreen, kBlue, kGreen, kRed, kBlue, kBlue}),
                            MakeClasses({{true, "#FF0000", "Sand", true}, {true, "#00FF00", "Shale", true},
                                         {true, "#0000FF", "Silt", true}}));
    project.Panels = {other};
    project.Active = "other";
    const wxString projectPath = HomeFile("other.vorn");
    ASSERT_TRUE(voProjectLoader::SaveProject(projectPath, project));

    struct Road
    {
        const char* name;
        std::function<void(MainFrame&)> replace;
        const char* said;  // the start of the failure's message
    };
    // The roads report the same failure differently: AddPanelFromImage returns false, while
    // LoadProject returns true and leaves the message to tell.
    const std::vector<Road> roads{
        {"an import", [](MainFrame& f) {
             ColourDialogAccepter accept;
             EXPECT_FALSE(f.AddPanelFromImage(ThreeBands(), "second.png"));
             // One accepted dialog shows that the import got past its colour question before it
             // failed.
             EXPECT_EQ(accept.Accepted(), 1);
         },
         "Not enough memory to analyse second"},
        {"a project", [&](MainFrame& f) { EXPECT_TRUE(f.LoadProject(projectPath)); },
         "Not enough memory to analyse the panels of other.vorn"},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        ASSERT_TRUE(ImportAccepted(*frame, BandImage(), "bands.png"));
        // Used only up to the replacement; afterwards the panel is asked of the frame again.
        Corvane& engine = frame->GetActivePanel().engine;
        // The indices 0 to 2 below rely on three classes, and the selected object 0 on contours
        // being there.
        ASSERT_EQ(engine.classes.size(), 3u);
        ASSERT_FALSE(engine.contours.empty());
        ObjectsImage().SetHighlightClass(engine.classes[1]);
        ObjectsImage().SetFilterApplied(true);
        ObjectsImage().SetSelectedObject(engine.classes[2], 0);
        TransitionsImage().SetFilterConditions(
            FilterConditions(engine.classes[0], engine.classes[1], static_cast<std::uint8_t>(Direction::All)));
        TransitionsImage().SetFilterApplied(true);
        ASSERT_TRUE(ObjectsHistogram());
        ObjectsHistogram()->options.ranges[static_cast<size_t>(ObjectsHistogram()->options.metric)].userRange =
            DataRange{0.25, 2.5};
        ImagePanel()->SetTransform(250, wxPoint2DDouble(40, 25));
        Legend()->Select(dynamic_cast<LegendModel*>(Legend()->GetModel())->GetItem(2));
        // A result the panel lacks is not made up for when the session comes back.
        engine.variograms.clear();
        frame->SetModified(true);
        // The setters above are followed by this event so that the pages draw the new state.
        // wxQueueEvent takes ownership of the event.
        wxQueueEvent(frame, new wxCommandEvent(EVT_PANEL_CHANGED));
        ASSERT_TRUE(WaitForPages(*frame));
        const SessionLook before = Look(*frame);
        // Without these checks, two looks that both lack a filter or range would compare equal and
        // prove nothing.
        ASSERT_TRUE(before.highlighted && before.transitionSelected && before.histogramRange);
        ASSERT_EQ(before.legendRow, 2);
        ASSERT_FALSE(before.objectsShown.empty());
        // The picture must differ from the one drawn for NotUsed, or a lost filter would go unseen
        // in the comparison.
        ASSERT_FALSE(SamePixels(before.objectsShown, engine.GetFilteredClassImage(Corvane::NotUsed, 128)))
            << "the Objects page shows no filter";

        std::vector<wxString> said;
        frame->answerMessage = [&](const wxString& message, long) {
            said.push_back(message);
            return wxOK;
        };
        // Counting starts after the session's own import, so its steps aren't included.
        int analysed = 0;
        frame->onAnalysisStep = [&](int, int) { ++analysed; };
        {
            // The scope ends before the pages are waited for, so the hook is gone when the session
            // is drawn again.
            CountFailsOnItsWorker fail;
            road.replace(*frame);
            EXPECT_TRUE(fail.Failed());
        }
        frame->onAnalysisStep = nullptr;
        // The answer refers to this round's list of messages, so it is removed before the list
        // goes out of scope.
        frame->answerMessage = nullptr;
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(said[0].StartsWith(road.said)) << said[0];
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0),
                  wxString(road.name) == wxString("an import") ? "Import failed: the session is as it was"
                                                               : "Project not loaded: the session is as it was");
        ASSERT_TRUE(WaitForPages(*frame));
        ExpectSame(Look(*frame), before);
        EXPECT_EQ(analysed, 0) << "the panel was analysed again";
        // Cleared before the replacement, so variograms found here would mean they had been
        // computed again.
        EXPECT_TRUE(frame->GetActivePanel().engine.variograms.empty());
        EXPECT_FALSE(frame->IsSessionBusy());
    }
    // Puts the shared window back as the test found it, and removes the project file.
    frame->GetStatusBar()->SetStatusText(statusBefore, 0);
    ImagePanel()->ResetView();
    frame->SetModified(false);
    frame->ClearSession();
    wxRemoveFile(projectPath);
}
