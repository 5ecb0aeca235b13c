#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <opencv2/core.hpp>

#include "Class.h"

// The measures of one contour, in pixels or in distance units.
struct ContourStats
{
    double Perimeter = 0.0;
    double Area = 0.0;
    float XBB = 0.0f;
    float YBB = 0.0f;
    float WidthBB = 0.0f;
    float HeightBB = 0.0f;
    cv::RotatedRect minAreaRect{cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f};
    float CentroidX = 0.0f;
    float CentroidY = 0.0f;
    double Circularity = 0.0;
    cv::RotatedRect ellipse{cv::Point2f(0.0f, 0.0f), cv::Size2f(0.0f, 0.0f), 0.0f};
    double Feret = 0.0;
};

// The points of one contour, held by a ContourList or a vector: valid while that holder lives
// unchanged.
class ContourView
{
public:
    ContourView() = default;
    ContourView(const cv::Point* points, std::size_t count) : points_(points), count_(count) {}
    ContourView(const std::vector<cv::Point>& points) : points_(points.data()), count_(points.size()) {}

    const cv::Point* data() const { return points_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const cv::Point* begin() const { return points_; }
    const cv::Point* end() const { return points_ + count_; }
    const cv::Point& operator[](std::size_t i) const { return points_[i]; }
    const cv::Point& front() const { return points_[0]; }
    const cv::Point& back() const { return points_[count_ - 1]; }

    // The points as an OpenCV array (a column of two-channel 32-bit integers); not for an empty view.
    cv::_InputArray Array() const { return cv::_InputArray(points_, static_cast<int>(count_)); }
    std::vector<cv::Point> ToVector() const { return std::vector<cv::Point>(begin(), end()); }

private:
    const cv::Point* points_ = nullptr;
    std::size_t count_ = 0;
};

bool operator==(const ContourView& a, const ContourView& b);
inline bool operator!=(const ContourView& a, const ContourView& b)
{
    return !(a == b);
}

// A list of contours whose points lie in one array: a fixed cost of four bytes a contour besides
// its points, where a vector of vectors would cost a heap block and its header for each.
class ContourList
{
public:
    ContourList() = default;
    ContourList(std::initializer_list<std::vector<cv::Point>> contours);
    explicit ContourList(const std::vector<std::vector<cv::Point>>& contours);

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    ContourView operator[](std::size_t i) const
    {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return ContourView(points_.data() + start, ends_[i] - start);
    }
    // The same with the index checked (std::out_of_range).
    ContourView at(std::size_t i) const;

    class const_iterator
    {
    public:
        using value_type = ContourView;
        using difference_type = std::ptrdiff_t;
        using reference = ContourView;
        using pointer = void;
        using iterator_category = std::input_iterator_tag;
        const_iterator(const ContourList* list, std::size_t i) : list_(list), i_(i) {}
        ContourView operator*() const { return (*list_)[i_]; }
        const_iterator& operator++()
        {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

    private:
        const ContourList* list_;
        std::size_t i_;
    };
    using iterator = const_iterator;
    using value_type = ContourView;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Appends a contour of the given points.
    void push_back(ContourView points);
    // Appends a contour point by point: AddPoint to the last contour begun.
    void BeginContour();
    void AddPoint(const cv::Point& point) { points_.push_back(point); ends_.back() = Count(points_.size()); }
    void clear();
    void reserve(std::size_t contours) { ends_.reserve(contours); }
    // Room for the contours and their points in all.
    void Reserve(std::size_t contours, std::size_t points);
    // Appends contours first to end (not included) of another list.
    void Append(const ContourList& other, std::size_t first, std::size_t end);
    // Drops the spare capacity of both arrays.
    void ShrinkToFit();

    // Every contour's points, the first contour's first.
    const std::vector<cv::Point>& Points() const { return points_; }
    std::size_t HeldBytes() const;

    bool operator==(const ContourList& other) const { return ends_ == other.ends_ && points_ == other.points_; }
    bool operator!=(const ContourList& other) const { return !(*this == other); }

private:
    // A point index as stored; throws std::length_error past what four bytes hold.
    static std::uint32_t Count(std::size_t n);

    std::vector<cv::Point> points_;
    std::vector<std::uint32_t> ends_;  // the end of each contour's points in points_
};

// The pixel statistics the engine keeps of a contour: its Area (the object's pixels without its
// holes; for a hole the pixels of its filled boundary) and the upright box and centroid of its
// points, as ContourStats holds them. The other measures of ContourStats are found from the points
// by ContourAnalyser::CalcShapeStats when wanted.
struct ContourPixelStats
{
    double Area = 0.0;
    float XBB = 0.0f;
    float YBB = 0.0f;
    float WidthBB = 0.0f;
    float HeightBB = 0.0f;
    float CentroidX = 0.0f;
    float CentroidY = 0.0f;
};

// The pixel statistics of a set's contours: only the areas are stored, the box and centroid are
// found from the set's points when an entry is read (a few points an object, on panels of millions
// of objects). It belongs to its set and reads the set's contours.
class ContourStatsList
{
public:
    explicit ContourStatsList(const ContourList& contours) : contours_(&contours) {}
    ContourStatsList(const ContourStatsList&) = delete;
    // Takes the other list's areas, keeping its own contours.
    ContourStatsList& operator=(const ContourStatsList& other)
    {
        areas_ = other.areas_;
        return *this;
    }
    ContourStatsList& operator=(ContourStatsList&& other) noexcept
    {
        areas_ = std::move(other.areas_);
        return *this;
    }

    std::size_t size() const { return areas_.size(); }
    bool empty() const { return areas_.empty(); }
    // Entry i (i below size()); without a contour i its box and centroid are zero.
    ContourPixelStats operator[](std::size_t i) const;
    // The same with the index checked against both lists (std::out_of_range).
    ContourPixelStats at(std::size_t i) const;
    double Area(std::size_t i) const { return areas_[i]; }

    void SetArea(std::size_t i, double area) { areas_[i] = area; }
    void AssignAreas(std::vector<double> areas) { areas_ = std::move(areas); }
    void assign(std::size_t n, double area) { areas_.assign(n, area); }
    void resize(std::size_t n) { areas_.resize(n); }
    void reserve(std::size_t n) { areas_.reserve(n); }
    void push_back(double area) { areas_.push_back(area); }
    void clear() { areas_.clear(); }
    void ShrinkToFit() { areas_.shrink_to_fit(); }
    std::size_t HeldBytes() const { return areas_.capacity() * sizeof(double); }

private:
    const ContourList* contours_;
    std::vector<double> areas_;
};

// The objects of one class: outer boundaries and their holes, with per-contour statistics.
struct ContourSet
{
    ContourList contours;
    std::vector<cv::Vec4i> hierarchy;
    ContourStatsList stats{contours};

    ContourSet() = default;
    ContourSet(const ContourSet& other) : contours(other.contours), hierarchy(other.hierarchy)
    {
        stats = other.stats;
    }
    ContourSet(ContourSet&& other) noexcept
        : contours(std::move(other.contours)), hierarchy(std::move(other.hierarchy))
    {
        stats = std::move(other.stats);
    }
    ContourSet& operator=(const ContourSet& other)
    {
        contours = other.contours;
        hierarchy = other.hierarchy;
        stats = other.stats;
        return *this;
    }
    ContourSet& operator=(ContourSet&& other) noexcept
    {
        contours = std::move(other.contours);
        hierarchy = std::move(other.hierarchy);
        stats = std::move(other.stats);
        return *this;
    }

    // The bytes the set's arrays hold.
    std::size_t HeldBytes() const
    {
        return contours.HeldBytes() + hierarchy.capacity() * sizeof(cv::Vec4i) + stats.HeldBytes();
    }
};

struct ContourAggregateStats
{
    double minWidth = 0.0, maxWidth = 0.0, meanWidth = 0.0, medianWidth = 0.0;
    double minHeight = 0.0, maxHeight = 0.0, meanHeight = 0.0, medianHeight = 0.0;
    double minArea = 0.0, maxArea = 0.0, meanArea = 0.0, medianArea = 0.0;
    double meanPerimeter = 0.0, medianPerimeter = 0.0;
    double meanCircularity = 0.0, medianCircularity = 0.0;
};

// One class's objects as the engine holds them: the set is the engine's own, not a copy (the
// contours of a large panel run to millions of points), so an entry lives no longer than the
// engine's results.
struct ClassContours
{
    Class cls;
    const ContourSet& contours;
};
