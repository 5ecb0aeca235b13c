/*
 * Parses JSON text into a tree and stops as soon as the text exceeds a limit on size or depth,
 * before the rest of the tree takes memory. The library's parser reports each token to
 * LimitedTreeBuilder, which counts it and places it in the innermost open object or array. Every
 * failure leaves as an exception, so the handlers never return false.
 */
#include "LimitedJson.h"

#include <string>
#include <utility>
#include <vector>

namespace
{
using json = nlohmann::json;

class LimitedTreeBuilder : public nlohmann::json_sax<json>
{
public:
    LimitedTreeBuilder(json& root, const JsonLimits& limits) : m_root(root), m_limits(limits) {}

    bool null() override { return Add(nullptr) != nullptr; }
    bool boolean(bool value) override { return Add(value) != nullptr; }
    bool number_integer(number_integer_t value) override { return Add(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return Add(value) != nullptr; }
    bool number_float(number_float_t value, const string_t&) override { return Add(value) != nullptr; }
    bool string(string_t& value) override { return Add(std::move(value)) != nullptr; }
    bool binary(binary_t& value) override { return Add(json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) override { return Open(json::object()); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override
    {
        Count();  // a member costs about as much as a value
        // Makes the member as null, or finds it again for a repeated name, so the last value wins:
        // {"a":1,"a":2} gives 2, though both pairs are counted. The pointer holds until the value
        // arrives, as nothing is inserted in between.
        m_member = &(*m_open.back())[name];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& error) override
    {
        // Thrown again by its concrete type, because throwing the base reference would slice it
        // and callers could not catch a parse_error.
        if (const auto* parse = dynamic_cast<const json::parse_error*>(&error))
            throw *parse;
        if (const auto* range = dynamic_cast<const json::out_of_range*>(&error))
            throw *range;
        throw std::runtime_error(error.what());
    }

private:
    void Count()
    {
        // The limit is inclusive, and containers count themselves: with maxValues 3, [1,2] passes
        // and [1,2,3] is refused at its last number.
        if (++m_values > m_limits.maxValues)
            throw JsonTooComplex("it holds more than " + std::to_string(m_limits.maxValues) +
                                 " values and member names");
    }
    // Places a value in the open object or array, or as the root.
    template <typename Value>
    json* Add(Value&& value)
    {
        Count();
        if (m_open.empty())
        {
            m_root = json(std::forward<Value>(value));
            return &m_root;
        }
        json& parent = *m_open.back();
        if (parent.is_array())
        {
            parent.emplace_back(std::forward<Value>(value));
            return &parent.back();
        }
        *m_member = json(std::forward<Value>(value));
        return m_member;
    }
    bool Open(json&& empty)
    {
        // Tested before the new level is added: with maxDepth 2, [[1]] passes and a third bracket
        // throws.
        if (m_open.size() >= static_cast<std::size_t>(m_limits.maxDepth))
            throw JsonTooComplex("it nests deeper than " + std::to_string(m_limits.maxDepth) + " levels");
        // The open objects and arrays stay where they are: only the innermost one grows.
        m_open.push_back(Add(std::move(empty)));
        return true;
    }
    bool Close()
    {
        // m_member may still point into the closed object. That does no harm, since the parser
        // reports a name before each value in an object and so sets it anew.
        m_open.pop_back();
        return true;
    }

    json& m_root;
    const JsonLimits m_limits;
    // The path from the root to the innermost open container; empty before the root value and
    // after its end.
    std::vector<json*> m_open;
    json* m_member = nullptr;
    std::size_t m_values = 0;
};
}  // namespace

nlohmann::json ParseJsonWithin(const char* begin, const char* end, const JsonLimits& limits)
{
    json root;
    LimitedTreeBuilder builder(root, limits);
    // The result needs no check, as parse_error and the limits throw. Text left over after the
    // value is an error too.
    json::sax_parse(begin, end, &builder);
    return root;
}
