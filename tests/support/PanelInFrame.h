#pragma once

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include "support/WindowTestSupport.h"

// A bitmap of one colour.
inline wxBitmap SolidBitmap(int width, int height, const wxColour& colour)
{
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), colour.Red(), colour.Green(), colour.Blue());
    return wxBitmap(image);
}

// A shown frame whose client area, 400 x 200 pixels, is one image panel of the given kind; the
// frame goes when the test ends. Mouse events reach the panel as the toolkit sends them.
template <typename Panel>
class PanelInFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "Image panel");
        panel = new Panel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, wxSizerFlags(1).Expand());
        frame->SetSizer(sizer);
        frame->SetClientSize(400, 200);
        frame->Show();
        PumpEventsFor(100);
    }
    void TearDown() override
    {
        if (panel->HasCapture())
            panel->ReleaseMouse();
        frame->Destroy();
        PumpEventsFor(50);
    }

    void Mouse(wxEventType type, const wxPoint& at)
    {
        wxMouseEvent event(type);
        event.SetEventObject(panel);
        event.SetPosition(at);
        panel->GetEventHandler()->ProcessEvent(event);
    }

    wxFrame* frame = nullptr;
    Panel* panel = nullptr;
};
