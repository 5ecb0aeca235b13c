#pragma once

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "SettingsPopupBase.h"

// The settings of the object proportions histogram: the measure shown (width, thickness or their
// ratio), the data range of that measure that the bins are laid over (typed by the user, or the
// one calculated from the data), and the display rows of the content proportions popup.
class ObjPropsChartSettingsPopup : public SettingsPopupBase
{
public:
    ObjPropsChartSettingsPopup(wxWindow* parent, const PopupOptions::Target& target,
                               const PopupOptions::ObjProportions& received);

    // Sends the display options and the whole copy of the range options.
    void OnChange(wxCommandEvent& event);
    void OnMetricChanged(wxCommandEvent& event);
    // Either range field changed: a valid range becomes the metric's user range and is sent; an
    // invalid one is refused inside the popup and nothing is sent.
    void ValidateRange(wxCommandEvent& event);
    // Back to the calculated range of the current metric.
    void OnUseCalculatedRange(wxCommandEvent& event);
    // Shows the range in the two fields without sending; the unset range leaves them empty and
    // disables them with the button.
    void UpdateRangeControls(const DataRange& range);

    const ObjPropsOptions& GetOptions() const { return options; }

    wxChoice* metricChoice = nullptr;
    wxTextCtrl* minText = nullptr;
    wxTextCtrl* maxText = nullptr;
    wxButton* calculatedRangeButton = nullptr;
    // The refusal of a typed range, under the range row; hidden while the range is valid.
    wxStaticText* rangeError = nullptr;
    HistogramDisplayRows histogram;

private:
    // The metric of the selected item (the first for none).
    ObjectMetric SelectedMetric() const;
    const DataRange& RangeInForce(ObjectMetric metric) const;
    // An empty refusal clears the error display; marked fields get the error colours.
    void ShowRangeState(const wxString& refusal, bool minBad, bool maxBad);

    ObjPropsOptions options;
};
