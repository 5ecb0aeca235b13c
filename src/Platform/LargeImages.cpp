#include "Platform/LargeImages.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <cairo.h>
#include <opencv2/imgproc.hpp>

namespace Platform
{
namespace
{
constexpr const char* kTunable = "glibc.malloc.hugetlb";
// Given to the restarted process only, which takes them out of its environment again: that it is
// the restart (holding the name the program was started under), and the tunables the program was
// started with (absent when there were none).
constexpr const char* kRestartedMarker = "TAVRO_HUGE_PAGE_RESTART";
constexpr const char* kStartTunables = "TAVRO_START_GLIBC_TUNABLES";

bool TransparentHugePagesOffered()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(file, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// Cairo's ARGB32 is premultiplied, native-endian 32-bit: B, G, R, A bytes on this machine.
inline std::uint32_t Premultiplied(const unsigned char* bgra)
{
    const unsigned a = bgra[3];
    if (a == 255)
        return std::uint32_t(bgra[0]) | (std::uint32_t(bgra[1]) << 8) | (std::uint32_t(bgra[2]) << 16) | 0xFF000000u;
    if (a == 0)
        return 0;
    auto scale = [a](unsigned c) { return (c * a + 127) / 255; };
    return scale(bgra[0]) | (scale(bgra[1]) << 8) | (scale(bgra[2]) << 16) | (std::uint32_t(a) << 24);
}

// The name of the process (its comm), as system monitors and pgrep show it.
std::string ProcessName()
{
    std::ifstream file("/proc/self/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The path of the running program with every link resolved; empty when it cannot be read.
std::string ProgramPath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    path[length] = '\0';
    return path;
}

// In the restarted process: gives back the environment and the name the program was started
// with, so that its children (the web processes, anything it runs) inherit the environment of
// the start, not the restart's. The C library has read its tunables already. False in any other
// process.
bool RestoreStart()
{
    const char* marker = std::getenv(kRestartedMarker);
    if (!marker)
        return false;
    const std::string name = marker;
    if (const char* start = std::getenv(kStartTunables))
        setenv("GLIBC_TUNABLES", start, 1);
    else
        unsetenv("GLIBC_TUNABLES");
    unsetenv(kStartTunables);
    unsetenv(kRestartedMarker);
    // The kernel names a process after the file it runs: a link to the program, as the program
    // may have been started through, has a name of its own.
    if (!name.empty() && name != ProcessName())
        prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    return true;
}
}  // namespace

void UseHugePagesForLargeBlocks(char** argv)
{
    if (RestoreStart() || !argv || !TransparentHugePagesOffered())
        return;
    const char* existing = std::getenv("GLIBC_TUNABLES");
    std::string tunables = existing ? existing : "";
    if (tunables.find(kTunable) != std::string::npos)
        return;
    // The resolved path, not /proc/self/exe, whose last component would name the process "exe".
    const std::string program = ProgramPath();
    const std::string name = ProcessName();
    if (program.empty() || name.empty())
        return;
    const std::string start = tunables;
    tunables += (tunables.empty() ? "" : ":") + std::string(kTunable) + "=1";
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    setenv(kRestartedMarker, name.c_str(), 1);
    if (existing)
        setenv(kStartTunables, start.c_str(), 1);
    execv(program.c_str(), argv);
    // The restart failed: go on without the setting.
    unsetenv(kRestartedMarker);
    unsetenv(kStartTunables);
    if (existing)
        setenv("GLIBC_TUNABLES", start.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
}

namespace
{
// Whether every pixel of an 8-bit BGRA picture is opaque: its bytes are then the renderer's own
// (premultiplied ARGB, little-endian).
bool Opaque(const cv::Mat& bgra)
{
    std::atomic<bool> opaque{true};
    cv::parallel_for_(cv::Range(0, bgra.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end && opaque.load(std::memory_order_relaxed); ++y)
        {
            const unsigned char* row = bgra.ptr<unsigned char>(y);
            unsigned char all = 255;
            for (int x = 0; x < bgra.cols; ++x)
                all &= row[4 * x + 3];
            if (all != 255)
                opaque = false;
        }
    });
    return opaque;
}

// The key under which a surface made over a picture's own pixels holds that picture.
const cairo_user_data_key_t kPixelsKey{};
// The key that marks a surface made here in memory of the renderer's own: its pixels, like those
// held under kPixelsKey, live exactly as long as the surface. A surface the toolkit makes of a
// bitmap lies over a buffer the toolkit's bitmap frees with itself, whatever holds the surface.
const cairo_user_data_key_t kOwnPixelsKey{};

// A surface of this file's, whose references keep its pixels.
bool KeepsItsPixels(cairo_surface_t* surface)
{
    return cairo_surface_get_user_data(surface, &kPixelsKey) || cairo_surface_get_user_data(surface, &kOwnPixelsKey);
}

std::shared_ptr<const void> SurfaceReference(cairo_surface_t* surface)
{
    return std::shared_ptr<const void>(cairo_surface_reference(surface), [](const void* held) {
        cairo_surface_destroy(static_cast<cairo_surface_t*>(const_cast<void*>(held)));
    });
}
}  // namespace

std::shared_ptr<void> MakeImageSurface(const cv::Mat& image)
{
    if (image.empty() || image.depth() != CV_8U)
        return nullptr;
    // An opaque picture whose rows lie as the renderer lays them out is shown from its own
    // pixels, which the surface keeps: a large picture is not held twice.
    if (image.channels() == 4 && image.step[0] == static_cast<size_t>(cairo_format_stride_for_width(
                                                       CAIRO_FORMAT_ARGB32, image.cols)) &&
        Opaque(image))
    {
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            image.data, CAIRO_FORMAT_ARGB32, image.cols, image.rows, static_cast<int>(image.step[0]));
        auto* pixels = new cv::Mat(image);
        if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
            cairo_surface_set_user_data(surface, &kPixelsKey, pixels,
                                        [](void* held) { delete static_cast<cv::Mat*>(held); }) ==
                CAIRO_STATUS_SUCCESS)
            return std::shared_ptr<void>(surface,
                                         [](void* held) { cairo_surface_destroy(static_cast<cairo_surface_t*>(held)); });
        delete pixels;
        cairo_surface_destroy(surface);
    }
    cv::Mat bgra;
    switch (image.channels())
    {
    case 4:
        bgra = image;
        break;
    case 3:
        cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA);
        break;
    case 1:
        cv::cvtColor(image, bgra, cv::COLOR_GRAY2BGRA);
        break;
    default:
        return nullptr;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bgra.cols, bgra.rows);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &kOwnPixelsKey, surface, nullptr) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    cv::parallel_for_(cv::Range(0, bgra.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
        {
            const unsigned char* source = bgra.ptr<unsigned char>(y);
            auto* target = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < bgra.cols; ++x)
                target[x] = Premultiplied(source + 4 * x);
        }
    });
    cairo_surface_mark_dirty(surface);
    return std::shared_ptr<void>(surface, [](void* held) { cairo_surface_destroy(static_cast<cairo_surface_t*>(held)); });
}

wxGraphicsBitmap MakeGraphicsBitmap(const std::shared_ptr<void>& surface)
{
    // The surface is the Cairo renderer's native bitmap.
    wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetDefaultRenderer();
    if (!surface || !renderer || renderer->GetName() != "cairo")
        return wxGraphicsBitmap();
    // The bitmap takes over a reference and drops it with itself.
    return renderer->CreateBitmapFromNativeBitmap(cairo_surface_reference(static_cast<cairo_surface_t*>(surface.get())));
}

wxGraphicsBitmap MakeGraphicsBitmap(const cv::Mat& image)
{
    wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetDefaultRenderer();
    if (image.empty() || image.depth() != CV_8U || !renderer || renderer->GetName() != "cairo")
        return wxGraphicsBitmap();
    return MakeGraphicsBitmap(MakeImageSurface(image));
}

namespace
{
cv::Mat ImageSurfacePixels(cairo_surface_t* surface, bool& opaque, std::shared_ptr<const void>* keeper)
{
    opaque = false;
    if (keeper)
        keeper->reset();
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return cv::Mat();
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return cv::Mat();
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (!data || width < 1 || height < 1)
        return cv::Mat();
    opaque = format == CAIRO_FORMAT_RGB24;
    if (keeper && KeepsItsPixels(surface))
        *keeper = SurfaceReference(surface);
    return cv::Mat(height, width, CV_8UC4, data, static_cast<size_t>(cairo_image_surface_get_stride(surface)));
}
}  // namespace

cv::Mat GraphicsBitmapPixels(const wxGraphicsBitmap& bitmap, bool& opaque, std::shared_ptr<const void>* keeper)
{
    opaque = false;
    if (keeper)
        keeper->reset();
    wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetDefaultRenderer();
    if (bitmap.IsNull() || !renderer || renderer->GetName() != "cairo")
        return cv::Mat();
    return ImageSurfacePixels(static_cast<cairo_surface_t*>(bitmap.GetNativeBitmap()), opaque, keeper);
}

cv::Mat SurfacePixels(const std::shared_ptr<void>& surface, bool& opaque)
{
    return ImageSurfacePixels(static_cast<cairo_surface_t*>(surface.get()), opaque, nullptr);
}

wxGraphicsBitmap MakeViewBitmap(const cv::Mat& view, bool premultiplied, std::shared_ptr<void>& surface)
{
    wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetDefaultRenderer();
    if (view.empty() || view.type() != CV_8UC4 || !renderer || renderer->GetName() != "cairo")
        return wxGraphicsBitmap();
    auto* held = static_cast<cairo_surface_t*>(surface.get());
    if (!held || cairo_image_surface_get_width(held) != view.cols || cairo_image_surface_get_height(held) != view.rows)
    {
        held = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view.cols, view.rows);
        if (cairo_surface_status(held) != CAIRO_STATUS_SUCCESS)
        {
            cairo_surface_destroy(held);
            surface.reset();
            return wxGraphicsBitmap();
        }
        surface.reset(held, [](void* s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); });
    }
    cairo_surface_flush(held);
    unsigned char* data = cairo_image_surface_get_data(held);
    const int stride = cairo_image_surface_get_stride(held);
    for (int y = 0; y < view.rows; ++y)
    {
        const unsigned char* from = view.ptr<unsigned char>(y);
        auto* to = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        if (premultiplied)
            std::memcpy(to, from, static_cast<size_t>(view.cols) * 4);
        else
            for (int x = 0; x < view.cols; ++x)
                to[x] = Premultiplied(from + 4 * x);
    }
    cairo_surface_mark_dirty(held);
    // The bitmap takes over a reference and drops it with itself.
    return renderer->CreateBitmapFromNativeBitmap(cairo_surface_reference(held));
}
}  // namespace Platform
