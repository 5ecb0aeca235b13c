#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <limits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "ImageUtils.h"
#include "OpenCv2WxUtils.h"

namespace
{
// Images with more pixels are clustered on an even random sample of this many pixels; a sample
// this size pins each centre colour to well under one level, and keeps the import dialog
// interactive on panels of tens of megapixels.
constexpr int kMaxSamples = 1 << 17;

// A compactness below this means every sample lies on its centre (one pixel one level off in one
// channel would already add 1 / 255²): one more cluster cannot improve the fit.
constexpr double kPerfectFit = 0.5 / (255.0 * 255.0);

// The feature of a channel value: the value scaled to 0..1.
const std::array<float, 256>& FeatureTable()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[v] = float(v) * float(1.0 / 255.0);
        return t;
    }();
    return table;
}

// One sample row of four features per pixel: every pixel in row-major order, or for large images
// one pixel drawn at random from each of kMaxSamples equal stretches of that order.
cv::Mat MakeSamples(const cv::Mat& src)
{
    const auto& feature = FeatureTable();
    const std::int64_t pixels = std::int64_t(src.rows) * src.cols;
    const int count = int(std::min<std::int64_t>(pixels, kMaxSamples));
    cv::Mat samples(count, 4, CV_32F);
    cv::RNG rng(0x5EED);
    const double stretch = double(pixels) / count;
    for (int i = 0; i < count; ++i)
    {
        std::int64_t index = i;
        if (pixels > count)
            index = std::min<std::int64_t>(pixels - 1, std::int64_t((i + rng.uniform(0.0, 1.0)) * stretch));
        const cv::Vec4b& pixel = src.at<cv::Vec4b>(int(index / src.cols), int(index % src.cols));
        auto* row = samples.ptr<float>(i);
        for (int c = 0; c < 4; ++c)
            row[c] = feature[pixel[c]];
    }
    return samples;
}

// One k-means clustering of the samples; returns its compactness and fills centres.
double RunKMeans(const cv::Mat& samples, int clusters, int attempts, cv::Mat& centres)
{
    cv::Mat labels;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1.0);
    return cv::kmeans(samples, clusters, labels, criteria, attempts, cv::KMEANS_PP_CENTERS, centres);
}

// Elbow rule: the first count after which one more cluster gains less than a twentieth of what
// the previous one gained (or a count that fits perfectly); maxClusters when none does. The
// centres of the chosen clustering are returned with it.
int ChooseClusterCount(const cv::Mat& samples, int maxClusters, int attempts, cv::Mat& centres)
{
    std::vector<double> fit;
    std::vector<cv::Mat> found;
    for (int i = 1; i <= maxClusters; ++i)
    {
        cv::Mat c;
        fit.push_back(RunKMeans(samples, i, attempts, c));
        found.push_back(c);
        if (fit.back() < kPerfectFit)
            break;
        if (i >= 3 && 0.05 * (fit[i - 3] - fit[i - 2]) > fit[i - 2] - fit[i - 1])
        {
            centres = found[i - 2];
            return i - 1;
        }
    }
    centres = found.back();
    return int(found.size());
}

// Gives every pixel its nearest centre (the first of equally near ones): writes the centre
// colours into dst, counts the pixels per centre and returns the sum of squared feature distances.
double AssignPixels(const cv::Mat& src, const cv::Mat& centres, const cv::Mat& colours, cv::Mat& dst,
                    std::vector<std::int64_t>& counts)
{
    const auto& feature = FeatureTable();
    const int k = centres.rows;
    std::vector<std::array<float, 4>> centre(k);
    std::vector<cv::Vec4b> colour(k);
    for (int j = 0; j < k; ++j)
    {
        for (int ch = 0; ch < 4; ++ch)
            centre[j][ch] = centres.at<float>(j, ch);
        colour[j] = colours.at<cv::Vec4b>(j);
    }

    // Imported panels hold few distinct colours, each many times over: remember the answers for
    // recent colours in a small direct-mapped table.
    struct Entry
    {
        std::uint32_t colour = 0;
        int label = -1;
        float distance = 0.0f;
    };
    constexpr int kCacheBits = 12;
    std::vector<Entry> cache(std::size_t(1) << kCacheBits);
    auto nearest = [&](const cv::Vec4b& pixel, std::uint32_t packed) -> const Entry& {
        Entry& entry = cache[(packed * 2654435761u) >> (32 - kCacheBits)];
        if (entry.label >= 0 && entry.colour == packed)
            return entry;
        const float f[4] = {feature[pixel[0]], feature[pixel[1]], feature[pixel[2]], feature[pixel[3]]};
        float best = std::numeric_limits<float>::max();
        int label = 0;
        for (int j = 0; j < k; ++j)
        {
            const auto& c = centre[j];
            float d = 0.0f;
            for (int ch = 0; ch < 4; ++ch)
                d += (f[ch] - c[ch]) * (f[ch] - c[ch]);
            if (d < best)
            {
                best = d;
                label = j;
            }
        }
        entry = {packed, label, best};
        return entry;
    };

    counts.assign(k, 0);
    double compactness = 0.0;
    for (int y = 0; y < src.rows; ++y)
    {
        const auto* in = src.ptr<cv::Vec4b>(y);
        auto* out = dst.ptr<cv::Vec4b>(y);
        double rowSum = 0.0;
        for (int x = 0; x < src.cols; ++x)
        {
            const Entry& e = nearest(in[x], PackBGRA(in[x]));
            rowSum += e.distance;
            ++counts[e.label];
            out[x] = colour[e.label];
        }
        compactness += rowSum;
    }
    return compactness;
}
}  // namespace

namespace ImageUtils
{
bool QuantiseColours(const cv::Mat& src, cv::Mat& dst, const KMeansSettings& settings, QuantiseResult& result)
{
    if (src.empty())
    {
        std::cerr << "Preprocessor: empty image" << std::endl;
        return false;
    }
    if (src.type() != CV_8UC4)
    {
        std::cerr << "Preprocessor: image is not 8-bit BGRA" << std::endl;
        return false;
    }

    const cv::Mat samples = MakeSamples(src);
    const int maxClusters = std::clamp(settings.classesToFind, 1, samples.rows);
    const int attempts = std::max(1, settings.attempts);

    cv::Mat centres;
    if (settings.autoOptimise)
        ChooseClusterCount(samples, maxClusters, attempts, centres);
    else
        RunKMeans(samples, maxClusters, attempts, centres);

    cv::Mat colours;  // one BGRA pixel per centre, rounded and saturated
    centres.convertTo(colours, CV_8U, 255.0);
    colours = colours.reshape(4, centres.rows);

    cv::Mat out(src.size(), CV_8UC4);
    std::vector<std::int64_t> counts;
    const double compactness = AssignPixels(src, centres, colours, out, counts);

    // Centres that round to the same colour are one class, and centres without pixels none.
    std::vector<std::pair<cv::Vec4b, std::int64_t>> classes;
    for (int j = 0; j < centres.rows; ++j)
    {
        if (counts[j] == 0)
            continue;
        const cv::Vec4b colour = colours.at<cv::Vec4b>(j);
        auto same = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.first == colour; });
        if (same != classes.end())
            same->second += counts[j];
        else
            classes.emplace_back(colour, counts[j]);
    }
    std::stable_sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    dst = out;
    result.compactness = compactness;
    for (const auto& [colour, count] : classes)
        if (std::find(result.colours.begin(), result.colours.end(), colour) == result.colours.end())
            result.colours.push_back(colour);
    return true;
}
}  // namespace ImageUtils
