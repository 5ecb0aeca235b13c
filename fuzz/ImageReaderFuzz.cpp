// Fuzz target of the image reader (src/Images: ImageReader.cpp and its format files): the input
// is an encoded picture, read as bytes (a paste or a download) and as a file (an import). Beyond
// not crashing, leaking or asserting (libFuzzer's memory limit stands for the budget):
// - a picture is decoded only when its header was read, and as the size its header declares,
//   within the pixel limit;
// - every refusal has its reason, and both roads give the same answer.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Images/ImageReader.h"

namespace
{
// Pictures within the reader's limits may still take a second or more to decode here: larger
// ones are left to the header's checks.
constexpr std::uint64_t kDecodeBytes = std::uint64_t(64) << 20;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageReader::Header header;
    wxString error;
    const bool told = ImageReader::ReadHeader(data, size, header, error);
    if (told != error.empty())
        fuzz::Fail("a header was read with a reason, or refused without one");
    if (told && header.decodeBytes > kDecodeBytes)
        return 0;

    const ImageReader::Result read = ImageReader::ReadBytes(data, size);
    if (read.IsOk() == !read.error.empty() || read.IsOk() == read.image.empty())
        fuzz::Fail("a picture was read with a reason, or refused without one");
    if (read.IsOk())
    {
        if (!told)
            fuzz::Fail("a picture whose header was refused was decoded");
        if (static_cast<std::uint64_t>(read.image.cols) != header.width ||
            static_cast<std::uint64_t>(read.image.rows) != header.height || read.image.type() != CV_8UC4)
            fuzz::Fail("a picture was decoded at another size than its header declares");
        if (header.width * header.height > ImageReader::MaxPixels)
            fuzz::Fail("a picture above the pixel limit was decoded");
    }

    const ImageReader::Result file = ImageReader::ReadFile(fuzz::WriteInput("input.img", data, size));
    if (file.IsOk() != read.IsOk() || file.error != read.error)
        fuzz::Fail("the file and the bytes of one picture read differently");
    if (file.IsOk() && file.image.size() != read.image.size())
        fuzz::Fail("the file and the bytes of one picture read as pictures of different sizes");
    return 0;
}
