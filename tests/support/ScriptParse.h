#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <wx/string.h>

#include "JsonText.h"

// Reads back host-to-page scripts the way a JavaScript engine would: single-quoted string
// literals with their escapes, and bare JSON literals.
namespace ScriptParse
{
inline int HexValue(wxUniChar c)
{
    const auto v = c.GetValue();
    if (v >= '0' && v <= '9')
        return int(v - '0');
    if (v >= 'a' && v <= 'f')
        return int(v - 'a' + 10);
    if (v >= 'A' && v <= 'F')
        return int(v - 'A' + 10);
    throw std::runtime_error("bad hex digit");
}

// Decodes the single-quoted literal starting at `pos` (on the quote); leaves `pos` after it.
// Throws where a script engine would report a syntax error.
inline wxString DecodeSingleQuoted(const wxString& s, size_t& pos)
{
    if (pos >= s.length() || s[pos] != '\'')
        throw std::runtime_error("expected a quote");
    wxString out;
    for (++pos; pos < s.length(); ++pos)
    {
        const auto c = s[pos].GetValue();
        if (c == '\'')
        {
            ++pos;
            return out;
        }
        if (c == '\n' || c == '\r')
            throw std::runtime_error("raw line terminator in string literal");
        if (c != '\\')
        {
            out += s[pos];
            continue;
        }
        if (++pos >= s.length())
            break;
        const auto e = s[pos].GetValue();
        switch (e)
        {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '0': out += wxUniChar(0); break;
        case 'x':
            if (pos + 2 >= s.length())
                throw std::runtime_error("short \\x escape");
            out += wxUniChar(HexValue(s[pos + 1]) * 16 + HexValue(s[pos + 2]));
            pos += 2;
            break;
        case 'u':
        {
            if (pos + 4 >= s.length())
                throw std::runtime_error("short \\u escape");
            unsigned v = 0;
            for (int k = 1; k <= 4; ++k)
                v = v * 16 + unsigned(HexValue(s[pos + k]));
            out += wxUniChar(v);
            pos += 4;
            break;
        }
        case '\n':  // line continuation
            break;
        default: out += s[pos];  // \' \" \\ and identity escapes
        }
    }
    throw std::runtime_error("unterminated string literal");
}

// The end of a bare JSON literal starting at `pos`: the first ',' or ')' outside brackets and
// strings.
inline size_t BareLiteralEnd(const wxString& s, size_t pos)
{
    int depth = 0;
    bool inString = false;
    for (; pos < s.length(); ++pos)
    {
        const auto c = s[pos].GetValue();
        if (inString)
        {
            if (c == '\\')
                ++pos;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        else if (depth == 0 && (c == ',' || c == ')'))
            return pos;
    }
    return pos;
}

struct Argument
{
    bool quoted = false;
    wxString text;        // the decoded string of a quoted argument
    nlohmann::json json;  // the value of a bare argument
};

// Splits "name(arg, arg, ...);" into its function name and decoded arguments.
inline std::vector<Argument> ParseCall(const wxString& script, const wxString& function)
{
    if (!script.StartsWith(function + "(") || !script.EndsWith(");"))
        throw std::runtime_error("not a call of " + function.utf8_string());
    std::vector<Argument> args;
    size_t pos = function.length() + 1;
    const size_t end = script.length() - 2;
    while (pos < end)
    {
        Argument arg;
        if (script[pos] == '\'')
        {
            arg.quoted = true;
            arg.text = DecodeSingleQuoted(script, pos);
        }
        else
        {
            const size_t stop = BareLiteralEnd(script, pos);
            arg.json = nlohmann::json::parse(script.Mid(pos, stop - pos).utf8_string());
            pos = stop;
        }
        args.push_back(arg);
        if (pos < end)
        {
            if (script.Mid(pos, 2) != ", ")
                throw std::runtime_error("expected ', ' between arguments");
            pos += 2;
        }
    }
    if (pos != end)
        throw std::runtime_error("trailing text");
    return args;
}
}  // namespace ScriptParse
