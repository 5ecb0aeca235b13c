#pragma once

#include <string>

// The outcome of an export: 0 written, 1 cancelled by the user, 2 invalid input, 3 writing
// failed, 4 unsupported file extension. The message is plain, untranslated text.
struct ExportResult
{
    int code = 0;
    std::string message;

    bool operator==(const ExportResult& other) const { return code == other.code && message == other.message; }
};
