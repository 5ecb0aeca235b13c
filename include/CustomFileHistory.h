#pragma once

#include <wx/filehistory.h>

// The class of the main window's two recent-file lists.
class CustomFileHistory : public wxFileHistory
{
public:
    using wxFileHistory::wxFileHistory;
};
