// The import hands the colour identification's class image to the engine: unturned as it is,
// turned as the turn of it, owned by the engine alone, and analysed as before.
#include <gtest/gtest.h>

#include <cstdint>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/spinctrl.h>
#include <wx/timer.h>

#include "GuiTestSupport.h"
#include "IdentifyColourDialog.h"
#include "ImageUtils.h"
#include "MainFrame.h"
#include "support/WindowTestSupport.h"

TEST(MainWindowImportHandover, EnginePanelIsTheDialogsClassImage)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    // Three colours in bands and a lens; 13 x 9 so that a quarter turn changes the shape.
    wxImage picture(13, 9);
    picture.SetRGB(wxRect(0, 0, 13, 9), 20, 160, 30);
    picture.SetRGB(wxRect(0, 3, 13, 3), 40, 40, 200);
    picture.SetRGB(wxRect(4, 1, 5, 2), 220, 20, 20);

    for (const double angle : {0.0, 90.0})
    {
        SCOPED_TRACE(angle);
        frame->SetModified(false);
        cv::Mat classImage;
        int accepted = 0;
        // The dialog is turned and its class image kept before OK is pressed (the shared accepter
        // presses OK only).
        wxTimer accept;
        accept.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows)
            {
                auto* dialog = dynamic_cast<IdentifyColourDialog*>(window);
                if (!dialog || !dialog->IsModal() || !dialog->FindWindow(wxID_OK)->IsEnabled())
                    continue;
                ++accepted;
                dialog->rotationSpin->SetValue(angle);
                wxSpinDoubleEvent spin(wxEVT_SPINCTRLDOUBLE, dialog->rotationSpin->GetId(), angle);
                spin.SetEventObject(dialog->rotationSpin);
                dialog->rotationSpin->ProcessWindowEvent(spin);
                classImage = dialog->destinationImage.clone();
                wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
                click.SetEventObject(dialog->FindWindow(wxID_OK));
                dialog->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
            }
        });
        accept.Start(100);
        const std::uint64_t turns = ImageUtils::Rotations();
        ASSERT_TRUE(frame->AddPanelFromImage(picture, "handover.png"));
        // The dialog turned the source and the class image; the panel takes the turned class image.
        EXPECT_EQ(ImageUtils::Rotations() - turns, angle == 0.0 ? 0u : 2u);
        accept.Stop();
        ASSERT_EQ(accepted, 1);
        ASSERT_FALSE(classImage.empty());

        cv::Mat expected;
        ASSERT_TRUE(ImageUtils::RotateImage(classImage, expected, angle, cv::Size()));
        const Corvane& engine = frame->GetActivePanel().engine;
        ASSERT_TRUE(engine.IsValid());
        ASSERT_EQ(engine.image.size(), expected.size());
        ASSERT_EQ(engine.image.type(), CV_8UC4);
        EXPECT_EQ(cv::norm(engine.image, expected, cv::NORM_INF), 0);
        EXPECT_EQ(frame->GetActivePanel().metadata.Rotation, angle);
        // Nothing else holds the engine's pixels once the dialog is gone.
        EXPECT_TRUE(engine.image.isContinuous());
        ASSERT_NE(engine.image.u, nullptr);
        EXPECT_EQ(engine.image.u->refcount, 1);
        // Every pixel is counted, in one class each (the turn adds a transparent background).
        std::int64_t counted = 0;
        for (const ClassCounts& counts : engine.counts)
            for (const int n : counts.colCounts)
                counted += n;
        EXPECT_EQ(counted, static_cast<std::int64_t>(engine.image.total()));
        EXPECT_EQ(engine.classes.size(), angle == 0.0 ? 3u : 4u);
    }
    // The later tests start without a panel.
    frame->ClearSession();
}
