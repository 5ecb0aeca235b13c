/*
 * Presents class records to a data view control as rows, where row i is classes[i]. Records are
 * held by shared pointer, either copied from plain values or shared with the caller, who then sees
 * each edit. The base class keeps the row count, so every change to the vector goes with a
 * notification. Edits made through the model keep one rule: a class out of use is not shown.
 */
#include "LegendModel.h"

#include <wx/log.h>

#include "OpenCv2WxUtils.h"

LegendModel::~LegendModel()
{
    wxLogVerbose("Destructing class model");
}

void LegendModel::SetClasses(const std::vector<Class>& values)
{
    Clear();
    for (const Class& value : values)
    {
        // Stored before RowAppended, since the control may ask for the new row's values as soon as
        // it is told.
        classes.push_back(std::make_shared<Class>(value));
        RowAppended();
    }
}

void LegendModel::SetClasses(const std::vector<std::shared_ptr<Class>>& records)
{
    Clear();
    for (const auto& record : records)
    {
        // The record itself is shared, not copied. It must not be null: the readers below
        // dereference it unchecked.
        classes.push_back(record);
        RowAppended();
    }
}

std::vector<Class> LegendModel::GetClasses() const
{
    std::vector<Class> values;
    values.reserve(classes.size());
    for (const auto& record : classes)
        values.push_back(*record);
    return values;
}

void LegendModel::Clear()
{
    // Drops only the model's hold on the records; those shared with a caller live on.
    classes.clear();
    Reset(0);
}

unsigned int LegendModel::GetCount() const
{
    return wxDataViewIndexListModel::GetCount();
}

void LegendModel::GetValueByRow(wxVariant& value, unsigned int row, unsigned int col) const
{
    const Class& record = *classes[row];
    switch (col)
    {
        case LegendColumn::State:
            value = record.Show;
            break;
        case LegendColumn::Colour:
            value = record.Colour;
            break;
        case LegendColumn::ClassName:
            value = record.Name;
            break;
        case LegendColumn::Use:
            value = record.Use;
            break;
        default:
            break;
    }
}

bool LegendModel::SetValueByRow(const wxVariant& value, unsigned int row, unsigned int col)
{
    Class& record = *classes[row];
    switch (col)
    {
        case LegendColumn::State:
            // Ticking this for a class out of use leaves it hidden.
            record.Show = value.GetBool() && record.Use;
            break;
        case LegendColumn::Colour:
            record.Colour = value.GetString();
            // The transparent colour takes the class out of use. Picking another colour later does
            // not undo that: Use has to be ticked again, and then Show.
            if (record.Colour == TransparentColourString())
            {
                record.Use = false;
                record.Show = false;
            }
            break;
        case LegendColumn::ClassName:
            record.Name = value.GetString();
            break;
        case LegendColumn::Use:
            record.Use = value.GetBool();
            // Putting a class back in use does not show it again, as its earlier state is not
            // remembered.
            if (!record.Use)
                record.Show = false;
            break;
        default:
            break;
    }
    // Always true, so the control reports every change, also one a rule has overridden.
    return true;
}

bool LegendModel::IsEnabledByRow(unsigned int row, unsigned int col) const
{
    // Only the State cell can be disabled, which matches the rule in SetValueByRow that Show needs
    // Use.
    return col != LegendColumn::State || classes[row]->Use;
}
