#include "Images/WebPWriter.h"

#include <atomic>
#include <chrono>
#include <memory>

#include <opencv2/imgproc.hpp>
#include <webp/encode.h>

#include <wx/log.h>

#include "DetachedCall.h"

namespace WebPWriter
{
namespace
{
// The quality libwebp's own lossless writers (WebPEncodeLosslessBGRA and its kin, which the image
// library calls) give the encoder: the effort spent on compression, not a loss.
constexpr float kLosslessQuality = 70.f;

// How often a cancel is asked while libwebp encodes: it reports between its steps only, and some
// of its lossless steps take seconds on a large panel.
constexpr std::chrono::milliseconds kLookEvery{50};

// An encoding, shared by the call and the thread that runs libwebp: freed (the picture's own
// copy of the pixels, the bytes written) by whichever of them ends last, so that an encoding
// abandoned by a cancel frees everything once libwebp has heard it at its next report.
struct Encoding
{
    WebPPicture picture{};
    WebPMemoryWriter writer{};
    std::atomic<int> percent{0};
    DetachedCall* call = nullptr;  // while libwebp encodes on a thread of its own
    bool encoded = false;
    ~Encoding()
    {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
};

std::atomic<int> runningAbandoned{0};

int Report(int percent, const WebPPicture* picture)
{
    auto* encoding = static_cast<Encoding*>(picture->user_data);
    encoding->percent = percent;
    encoding->call->Wake();
    return encoding->call->Abandoned() ? 0 : 1;
}

// libwebp's encoding on a thread of its own, while this one reports its percent and asks for a
// cancel every kLookEvery: a cancel returns at once and leaves the encoding to end at libwebp's
// next report, where it is told to stop. False when cancelled.
bool EncodeWhileAsking(const WebPConfig& config, const std::shared_ptr<Encoding>& encoding, const ExportProgress& progress)
{
    encoding->picture.progress_hook = Report;
    encoding->picture.user_data = encoding.get();
    int told = -1;
    const bool ended = DetachedCall::Run(
        [config, held = encoding](DetachedCall& call) {
            held->call = &call;
            held->encoded = WebPEncode(&config, &held->picture) != 0;
        },
        [&] {
            const int percent = encoding->percent;
            const bool goOn = progress(percent);
            told = percent;
            return goOn;
        },
        kLookEvery, runningAbandoned);
    if (!ended)
        return false;
    if (encoding->encoded && encoding->percent != told)
        return progress(encoding->percent);
    return true;
}
}  // namespace

int AbandonedEncodingsRunning()
{
    return runningAbandoned;
}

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
    const auto shared = std::make_shared<Encoding>();
    Encoding& encoding = *shared;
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
    const int stride = static_cast<int>(image.step[0]);
    const int imported = image.channels() == 4 ? WebPPictureImportBGRA(&picture, image.data, stride)
                                               : WebPPictureImportBGR(&picture, image.data, stride);
    if (!imported)
        return Result::Failed;
    if (progress)
    {
        try
        {
            if (!EncodeWhileAsking(config, shared, progress))
                return Result::Cancelled;
        }
        catch (const std::system_error& e)
        {
            wxLogVerbose("WebP export: no thread to encode on (%s)", e.what());
            return Result::Failed;
        }
    }
    else if (!WebPEncode(&config, &picture))
        encoding.encoded = false;
    else
        encoding.encoded = true;
    if (!encoding.encoded)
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
