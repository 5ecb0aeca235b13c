#include "ImageUtils.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace ImageUtils
{
cv::Mat ToBGRA(const cv::Mat& src)
{
    cv::Mat dst;
    switch (src.channels())
    {
        case 4: dst = src.clone(); break;
        case 3: cv::cvtColor(src, dst, cv::COLOR_BGR2BGRA); break;
        case 1: cv::cvtColor(src, dst, cv::COLOR_GRAY2BGRA); break;
        default: throw std::runtime_error("Unsupported number of channels");
    }
    return dst;
}
}  // namespace ImageUtils
