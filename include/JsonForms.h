#pragma once

// JSON forms of the shared records, found by argument type by the JSON library.

#include <memory>

#include <opencv2/core.hpp>
#include <wx/string.h>

#include "Class.h"
#include "ImageUtils.h"
#include "JsonText.h"

using json = nlohmann::json;

// The text without its control characters (U+0000 to U+001F and U+007F to U+009F). Names and
// colour texts are read so: they are shown, written into file names and scripts, and compared,
// and no control character belongs in any of them.
wxString WithoutControlCharacters(const wxString& text);
// A name or colour text of a stored record, read as text and cleaned of its control characters.
wxString ReadNameText(const json& j);

void to_json(json& j, const Class& cls);
void from_json(const json& j, Class& cls);

// An empty pointer writes a default class, never null.
void to_json(json& j, const std::shared_ptr<Class>& cls);

namespace cv
{
// Four doubles (blue, green, red, alpha for colours).
void to_json(nlohmann::json& j, const Scalar& scalar);
void from_json(const nlohmann::json& j, Scalar& scalar);
}  // namespace cv

void to_json(json& j, const CleanMethod& method);
void from_json(const json& j, CleanMethod& method);

// The member key of the object j: the library's out-of-range error 403 naming the key when it is
// missing, and its type error 305 when j is no object.
const json& JsonMember(const json& j, const char* key);
