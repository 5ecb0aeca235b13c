#include "Images/WebPWriter.h"

#include <opencv2/imgproc.hpp>
#include <webp/encode.h>

#include <wx/log.h>

namespace WebPWriter
{
namespace
{
// The quality libwebp's own lossless writers (WebPEncodeLosslessBGRA and its kin, which the image
// library calls) give the encoder: the effort spent on compression, not a loss.
constexpr float kLosslessQuality = 70.f;

// Frees the picture and the memory writer's bytes whatever way the encoding ends.
struct Encoding
{
    WebPPicture picture{};
    WebPMemoryWriter writer{};
    ~Encoding()
    {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
};

int Report(int percent, const WebPPicture* picture)
{
    const auto* progress = static_cast<const ExportProgress*>(picture->user_data);
    return (*progress)(percent) ? 1 : 0;
}
}  // namespace

Result Encode(const cv::Mat& input, std::vector<unsigned char>& bytes, const ExportProgress& progress)
{
    bytes.clear();
    if (input.empty() || input.depth() != CV_8U || (input.channels() != 1 && input.channels() != 3 && input.channels() != 4))
        return Result::Failed;
    if (input.cols > WEBP_MAX_DIMENSION || input.rows > WEBP_MAX_DIMENSION)
        return Result::Failed;
    // Grey as BGR, as the image library writes it.
    cv::Mat image = input;
    if (input.channels() == 1)
        cv::cvtColor(input, image, cv::COLOR_GRAY2BGR);

    WebPConfig config;
    Encoding encoding;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, kLosslessQuality) || !WebPPictureInit(&encoding.picture))
        return Result::Failed;
    config.lossless = 1;
    WebPPicture& picture = encoding.picture;
    picture.use_argb = 1;
    picture.width = image.cols;
    picture.height = image.rows;
    WebPMemoryWriterInit(&encoding.writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &encoding.writer;
    if (progress)
    {
        picture.progress_hook = Report;
        picture.user_data = const_cast<ExportProgress*>(&progress);
    }
    const int stride = static_cast<int>(image.step[0]);
    const int imported = image.channels() == 4 ? WebPPictureImportBGRA(&picture, image.data, stride)
                                               : WebPPictureImportBGR(&picture, image.data, stride);
    if (!imported)
        return Result::Failed;
    if (!WebPEncode(&config, &picture))
    {
        if (picture.error_code == VP8_ENC_ERROR_USER_ABORT)
            return Result::Cancelled;
        wxLogVerbose("WebP export: libwebp error %d", static_cast<int>(picture.error_code));
        return Result::Failed;
    }
    bytes.assign(encoding.writer.mem, encoding.writer.mem + encoding.writer.size);
    return Result::Written;
}
}  // namespace WebPWriter
