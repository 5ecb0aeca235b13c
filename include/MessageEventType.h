#pragma once

// The kinds of event that the result pages post, with their JSON texts. The first entry is the
// fallback both ways: any text that names no kind (or a value that is no text) reads as Unknown.

#include "JsonText.h"

enum class MessageEventType
{
    ChartSettingsBtn = 0,
    TableSettingsBtn = 1,
    ImageSettingsBtn = 2,
    KeyDown = 3,
    LeftClick = 4,
    ExitFullscreen = 5,
    ContextMenu = 6,
    ThemeApplied = 7,
    TableDataDownload = 8,
    Unknown = 9,
};

NLOHMANN_JSON_SERIALIZE_ENUM(MessageEventType,
                             {
                                 {MessageEventType::Unknown, "unknown"},
                                 {MessageEventType::ChartSettingsBtn, "evt_chartSettingsBtn"},
                                 {MessageEventType::TableSettingsBtn, "evt_tableSettingsBtn"},
                                 {MessageEventType::ImageSettingsBtn, "evt_imageSettingsBtn"},
                                 {MessageEventType::KeyDown, "evt_keyDown"},
                                 {MessageEventType::LeftClick, "evt_leftClick"},
                                 {MessageEventType::ExitFullscreen, "evt_exitFullscreen"},
                                 {MessageEventType::ContextMenu, "evt_contextMenu"},
                                 {MessageEventType::ThemeApplied, "evt_themeApplied"},
                                 {MessageEventType::TableDataDownload, "evt_tableDataDownload"},
                             })
