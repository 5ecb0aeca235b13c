#pragma once

#include <string>

#include <gtest/gtest.h>

#include "JsonText.h"

// Compares a JSON value with an expected document by their compact dumps, so that 100 and 100.0
// stay apart (the library's equality takes them for the same number).
inline ::testing::AssertionResult SameJson(const nlohmann::json& actual, const std::string& expected)
{
    const std::string want = nlohmann::json::parse(expected).dump();
    const std::string got = actual.dump();
    if (got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  actual:   " << got << "\n  expected: " << want;
}
