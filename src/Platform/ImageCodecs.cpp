/*
 * Opens OpenCV's image codec library at run time and forwards decoding and encoding to it through
 * function pointers. The first call to a public function loads the library and looks up the
 * pointers, which later calls share. Each function tests its own pointer first, so a failed load
 * yields an empty picture or false.
 */
#include "Platform/ImageCodecs.h"

#include <dlfcn.h>

#include <opencv2/imgcodecs.hpp>
#include <wx/log.h>

namespace Platform
{
namespace
{
using DecodeFunction = decltype(static_cast<cv::Mat (*)(cv::InputArray, int)>(&cv::imdecode));
using DecodeIntoFunction = decltype(static_cast<cv::Mat (*)(cv::InputArray, int, cv::Mat*)>(&cv::imdecode));
using EncodeFunction = decltype(&cv::imencode);

// The library's functions, looked up once by their C++ names; null when the library or a name is
// missing, which is recorded once.
struct Codecs
{
    DecodeFunction decode = nullptr;
    DecodeIntoFunction decodeInto = nullptr;
    EncodeFunction encode = nullptr;

    Codecs()
    {
        // Kept loaded for the rest of the run.
        void* library = dlopen(TAVRO_OPENCV_IMGCODECS, RTLD_NOW | RTLD_LOCAL);
        if (library)
        {
            // The mangled name spells out the parameter types, and the cast checks nothing: name
            // and alias must change together.
            decode = reinterpret_cast<DecodeFunction>(dlsym(library, "_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
            decodeInto =
                reinterpret_cast<DecodeIntoFunction>(dlsym(library, "_ZN2cv8imdecodeERKNS_11_InputArrayEiPNS_3MatE"));
            encode = reinterpret_cast<EncodeFunction>(
                dlsym(library, "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_"
                               "11_InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE"));
        }
        if (!decode || !decodeInto || !encode)
        {
            // dlerror() clears its message on returning it, so the result is kept rather than
            // asked for twice.
            const char* reason = dlerror();
            wxLogError("The image codecs (%s) could not be loaded: %s", TAVRO_OPENCV_IMGCODECS,
                       reason ? reason : "a function is missing");
        }
    }
};

const Codecs& LoadedCodecs()
{
    // Initialised once even when threads race here; a failed load is not tried again.
    static const Codecs codecs;
    return codecs;
}
}  // namespace

cv::Mat DecodeImage(cv::InputArray bytes, int flags)
{
    const Codecs& codecs = LoadedCodecs();
    return codecs.decode ? codecs.decode(bytes, flags) : cv::Mat();
}

void DecodeImage(cv::InputArray bytes, int flags, cv::Mat* into)
{
    const Codecs& codecs = LoadedCodecs();
    // Without the release, a reused matrix would still show its previous picture.
    if (codecs.decodeInto)
        codecs.decodeInto(bytes, flags, into);
    else
        into->release();
}

bool EncodeImage(const std::string& extension, cv::InputArray image, std::vector<unsigned char>& bytes,
                 const std::vector<int>& params)
{
    const Codecs& codecs = LoadedCodecs();
    // When the encoder is missing, bytes keeps its old contents.
    return codecs.encode && codecs.encode(extension, image, bytes, params);
}
}  // namespace Platform
