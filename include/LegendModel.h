#pragma once

// The rows of a class legend: one class per row, addressed by row index. In the main window the
// rows are the active engine's own class records, in the colour-identification dialog copies.

#include <memory>
#include <vector>

#include <wx/dataview.h>

#include "Class.h"

// The model's fixed column numbering, usable wherever the toolkit wants a column number.
struct LegendColumn
{
    enum : unsigned
    {
        State = 0,  // Class::Show
        Colour,     // Class::Colour
        ClassName,  // Class::Name
        Use,        // Class::Use
        Filler      // no values; takes up the remaining width
    };
};

class LegendModel : public wxDataViewIndexListModel
{
public:
    LegendModel() = default;
    ~LegendModel() override;

    // Rows that are the model's own copies of the values.
    void SetClasses(const std::vector<Class>& values);
    // Rows that share the given records: an edit changes the records themselves.
    void SetClasses(const std::vector<std::shared_ptr<Class>>& records);
    std::vector<Class> GetClasses() const;
    // No rows; the row numbering starts again.
    void Clear();

    unsigned int GetCount() const override;
    void GetValueByRow(wxVariant& value, unsigned int row, unsigned int col) const override;
    // Keeps the rules: an unused class is never shown, a transparent class is neither used nor shown.
    bool SetValueByRow(const wxVariant& value, unsigned int row, unsigned int col) override;
    // The State toggle is only enabled for a used class.
    bool IsEnabledByRow(unsigned int row, unsigned int col) const override;

    std::vector<std::shared_ptr<Class>> classes;
};
