#pragma once

// Driving the program's controls and dialogs from a test: each control is changed as the user
// would change it, its value first and then its own event; a modal dialog runs with the test's
// steps inside its loop.

#include <gtest/gtest.h>

#include <functional>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/radiobox.h>
#include <wx/timer.h>

// Sends the control its own command event with the value.
inline void Fire(wxWindow* control, wxEventType type, int value)
{
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    control->ProcessWindowEvent(event);
}

inline void Press(wxWindow* button)
{
    ASSERT_NE(button, nullptr);
    Fire(button, wxEVT_BUTTON, 0);
}

inline void Select(wxChoice* choice, int item)
{
    choice->SetSelection(item);
    Fire(choice, wxEVT_CHOICE, item);
}

inline void Select(wxRadioBox* radio, int item)
{
    radio->SetSelection(item);
    Fire(radio, wxEVT_RADIOBOX, item);
}

inline void Tick(wxCheckBox* check, bool value)
{
    check->SetValue(value);
    Fire(check, wxEVT_CHECKBOX, value);
}

// The colour in the middle of a swatch, as a colour button shows it; no colour for no picture.
inline wxColour SwatchColour(const wxBitmap& swatch)
{
    const wxImage image = swatch.ConvertToImage();
    if (!image.IsOk())
        return wxColour();
    const int middle = image.GetWidth() / 2;
    return wxColour(image.GetRed(middle, middle), image.GetGreen(middle, middle), image.GetBlue(middle, middle));
}

// Runs the dialog modally with the steps queued inside its loop; a dialog that does not close
// within 20 s is ended with wxID_ABORT.
inline int RunModal(wxDialog& dialog, std::function<void()> steps)
{
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent&) {
        if (dialog.IsModal())
            dialog.EndModal(wxID_ABORT);
    });
    watchdog.StartOnce(20000);
    dialog.CallAfter(steps);
    return dialog.ShowModal();
}
