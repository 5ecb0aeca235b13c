#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "GuiTestSupport.h"
#include "IdentifyColourDialog.h"
#include "MainFrame.h"
#include "support/WindowTestSupport.h"

// The window manager's close request (the title bar's close button), sent through the X server as
// a window manager sends it. (This file sorts before MainWindowTest.cpp, whose last test ends the
// program.)

namespace
{
// The modal dialog that is shown, the program's own (ShowModal) or one of the toolkit's GTK message
// boxes; null when there is none.
GtkWindow* ShownModalDialog()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal() && dialog->IsShown())
            return GTK_WINDOW(dialog->GetHandle());
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node && !found; node = node->next)
        if (GTK_IS_DIALOG(node->data) && gtk_window_get_modal(GTK_WINDOW(node->data)) &&
            gtk_widget_get_visible(GTK_WIDGET(node->data)))
            found = GTK_WINDOW(node->data);
    g_list_free(windows);
    return found;
}

std::string TitleOf(GtkWindow* window)
{
    const gchar* title = window ? gtk_window_get_title(window) : nullptr;
    return title ? title : "";
}

// Ends the modal dialogs that are open: the program's own with EndModal (as Escape does), the
// toolkit's GTK message boxes with a Cancel response.
void EndModalDialogs()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(window);
            dialog && dialog->IsModal() && !GTK_IS_DIALOG(dialog->GetHandle()))
            dialog->EndModal(wxID_CANCEL);
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next)
        if (GTK_IS_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
            gtk_dialog_response(GTK_DIALOG(node->data), GTK_RESPONSE_CANCEL);
    g_list_free(windows);
}
}  // namespace

// Under a modal dialog GTK hands the main window no close request at all. A click of the close
// button under the import's colour dialog, a dialog of the program and one of the toolkit's
// message boxes: the dialog says at once that the program closes when it is closed, nothing is
// asked while it is open, and once it has closed (a second later) the close goes on as any close
// does, asking about the unsaved work (answered Cancel, so the window stays).
TEST(WindowManagerClose, AClickUnderAModalDialogIsHonouredOnceTheDialogHasClosed)
{
    ASSERT_TRUE(StartProgram());
    MainFrame* frame = ProgramFrame();
    ASSERT_TRUE(WaitForPages(*frame));
    const wxString picture = HomeFile("closed under its dialog.png");
    ASSERT_TRUE(ThreeBands().SaveFile(picture, wxBITMAP_TYPE_PNG));

    struct Case
    {
        const char* name;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"the import's colour dialog", [&] { frame->AddPanelFromImage(ThreeBands(), picture); }},
        {"a dialog", [&] { wxDialog(frame, wxID_ANY, "Modal").ShowModal(); }},
        {"a message box", [&] { wxMessageDialog(frame, "Modal", "Modal", wxYES_NO).ShowModal(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        frame->SetModified(true);
        int questions = 0;
        frame->answerMessage = [&](const wxString& message, long) {
            ++questions;
            EXPECT_TRUE(message.StartsWith("Unsaved changes")) << message;
            return wxCANCEL;
        };
        std::string titleBefore;
        std::string titleAfter;
        int questionsWhileOpen = -1;
        wxLongLong sent = 0;
        wxTimer look;
        look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            GtkWindow* dialog = ShownModalDialog();
            if (!dialog)
                return;
            if (sent == 0)
            {
                titleBefore = TitleOf(dialog);
                SendWindowManagerClose(frame);
                sent = wxGetLocalTimeMillis();
                return;
            }
            // The dialog stays open a second, as a user reads it, at most three for its word.
            titleAfter = TitleOf(dialog);
            const wxLongLong open = wxGetLocalTimeMillis() - sent;
            if (open < 1000 || (open < 3000 && titleAfter == titleBefore))
                return;
            look.Stop();
            questionsWhileOpen = questions;
            EndModalDialogs();
        });
        look.Start(50);
        c.show();
        look.Stop();
        ASSERT_NE(sent, 0) << "no modal dialog showed";
        EXPECT_EQ(questionsWhileOpen, 0) << "the close asked while the dialog was open";
        EXPECT_EQ(titleAfter, titleBefore + (titleBefore.empty() ? "" : " \xE2\x80\x94 ") +
                                  "Tavro closes when this dialog is closed");
        EXPECT_TRUE(WaitUntil([&] { return questions > 0; }, 3000)) << "the close was lost";
        PumpEventsFor(200);
        EXPECT_EQ(questions, 1);
        EXPECT_TRUE(frame->IsShown());
        frame->answerMessage = nullptr;
    }
    frame->SetModified(false);
}
