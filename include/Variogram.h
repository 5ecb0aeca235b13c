#pragma once

#include <vector>

#include "Class.h"

// The semivariance of one class at one lag.
struct LagEntry
{
    double lag = 0.0;     // lag h in pixels
    double gammaH = 0.0;  // pairs (x, y) and (x + h, y)
    double gammaV = 0.0;  // pairs (x, y) and (x, y + h)
    double gammaD = 0.0;  // pairs (x, y) and (x + h, y + h)
    int nH = 0;
    int nV = 0;
    int nD = 0;
};

// The indicator semivariogram of one class.
struct VariogramResult
{
    std::vector<LagEntry> lags;  // ascending by lag
    double mean = 0.0;
    double stdDev = 0.0;
    double variance = 0.0;
    double nuggetD = 0.0;
    double nuggetH = 0.0;
    double nuggetV = 0.0;
    double sill = 0.0;
    double rangeH = 0.0;
    double rangeV = 0.0;
    int threadsUsed = 0;
};

struct ClassVariogram
{
    Class cls;
    VariogramResult result;
};

// A used class with its result where the engine holds it (no copy of its lags, which a panel a
// million pixels long has a million of), valid while the engine's results stay.
struct UsedVariogram
{
    Class cls;
    const VariogramResult* result = nullptr;
};

struct VariogramParams
{
    int numThreads = 0;  // 0: the OpenMP default
    int lagStep = 1;     // pixels between successive lags, at least 1
};
