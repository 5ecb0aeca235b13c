#pragma once

#include "ObjectStatsFilterTransient.h"

class wxChoice;

// The transition filter popup of the pixel direction image: the class whose pixels are
// highlighted, the source class whose neighbours they are, the directions and the highlight
// colour. Nothing is sent before "Apply"; "Clear" removes the highlighting.
class TransitionFilterTransient : public FilterPopupBase
{
public:
    TransitionFilterTransient(wxWindow* parent, const FilterPopupData::TransitionFilter& input);

    void OnApply(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    // The event's object is the colour button. A new colour waits for "Apply".
    void OnColourButton(wxCommandEvent& event);
    // "Apply" is offered while both class choosers have a selection.
    void UpdateApplyState();
    // The direction set of the selected item (the received one for none).
    Direction SelectedDirection() const;
    bool ClassesShown() const { return classesShown; }

    wxBitmapComboBox* selectedChooser = nullptr;
    wxBitmapComboBox* sourceChooser = nullptr;
    wxChoice* directionChoice = nullptr;
    ColourButton* colourButton = nullptr;
    wxButton* clearButton = nullptr;
    wxButton* applyButton = nullptr;
    wxHtmlWindow* statusBox = nullptr;  // only when there is nothing to filter

private:
    void OnChooserChanged(wxCommandEvent& event);

    Direction receivedDirection;
    bool classesShown = false;
};
