#pragma once

#include <gtest/gtest.h>

#include <vector>

#include <wx/frame.h>

#include "AppEvents.h"
#include "JsonText.h"

// A hidden parent frame that keeps a copy of every options update its popups send.
class Receiver
{
public:
    Receiver() : frame(new wxFrame(nullptr, wxID_ANY, "popup parent"))
    {
        frame->Bind(EVT_UPDATE_OPTIONS_REQUESTED, [this](wxCommandEvent& event) {
            EXPECT_NE(event.GetEventObject(), nullptr);
            sent.push_back(*static_cast<const nlohmann::json*>(event.GetClientData()));
        });
    }
    ~Receiver() { delete frame; }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    wxFrame* frame;
    std::vector<nlohmann::json> sent;
};
