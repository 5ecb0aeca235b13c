#pragma once

// JSON text read into a tree within limits on its nesting depth and its number of values, so that
// a small hostile text can neither make the tree take gigabytes nor make the library's recursive
// copy, dump or comparison of it overflow the stack.

#include <cstddef>
#include <stdexcept>

#include "JsonText.h"

struct JsonLimits
{
    int maxDepth = 64;  // objects and arrays inside each other; the outermost one is the first level
    std::size_t maxValues = std::size_t(1) << 20;  // objects, arrays, plain values and member names together
};

// A text that nests too deeply, or holds too many values, to be read; what() says which.
class JsonTooComplex : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The tree of the JSON text [begin, end), built as the parser reports its values. Raises
// JsonTooComplex before the tree grows past a limit, and the library's own parse errors as its
// parser raises them.
nlohmann::json ParseJsonWithin(const char* begin, const char* end, const JsonLimits& limits);
