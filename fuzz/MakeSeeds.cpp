// Writes the seed inputs of the fuzz targets with the program's own writers: small project files
// through voProjectLoader::SaveProject and settings files through AppSettings::SaveSettings on
// the store that AppSettingsStore::OpenSettingsFile opens; pictures of every format the image
// reader decodes; and the messages of the page scripts.
//   tavro_fuzz_make_seeds OUT_DIR
// writes OUT_DIR/tavro_fuzz_project_loader/*.vorn, their entries as records in
// OUT_DIR/tavro_fuzz_project_entries/*.entries, OUT_DIR/tavro_fuzz_settings_store/*.conf,
// OUT_DIR/tavro_fuzz_image_reader/* and OUT_DIR/tavro_fuzz_page_message/*.json, replacing what
// was there. The writer keeps no analysis results in a project file, so the seeds hold panels,
// classes, scales, profiles and metadata only.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>
#include <wx/config.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "AppSettings.h"
#include "AppSettingsStore.h"
#include "EntryRecords.h"
#include "JsonText.h"
#include "OpenCv2WxUtils.h"
#include "Project.h"
#include "Serializers/voProjectLoader.h"

namespace fs = std::filesystem;

namespace
{
const cv::Vec4b kRed{0, 0, 255, 255};
const cv::Vec4b kGreen{0, 255, 0, 255};
const cv::Vec4b kBlue{255, 0, 0, 255};
const cv::Vec4b kClear{255, 255, 255, 0};

// A BGRA image written row by row.
cv::Mat Image(int cols, int rows, std::initializer_list<cv::Vec4b> pixels)
{
    cv::Mat image(rows, cols, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    auto it = pixels.begin();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols && it != pixels.end(); ++x, ++it)
            image.at<cv::Vec4b>(y, x) = *it;
    return image;
}

Panel MakePanel(const char* utf8Name, const cv::Mat& image, std::initializer_list<Class> classes)
{
    Panel panel;
    panel.name = wxString::FromUTF8(utf8Name);
    panel.engine.SetImage(image, 0.25, 2.0);
    for (const Class& cls : classes)
        panel.engine.classes.push_back(std::make_shared<Class>(cls));
    return panel;
}

Project MakeProject(std::vector<Panel> panels)
{
    Project project;
    project.Version = "0.6";
    project.Active = panels.front().name;
    project.Panels = std::move(panels);
    return project;
}

fs::path projectDir, entriesDir;

// The entries of a saved project as the records of tavro_fuzz_project_entries, beside it.
bool WriteEntryRecords(const fs::path& project)
{
    std::vector<fuzz::Record> records;
    wxFileInputStream in(wxString::FromUTF8(project.string()));
    wxZipInputStream zip(in);
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry()))
    {
        fuzz::Record record{entry->GetName(wxPATH_UNIX).utf8_string(), std::string()};
        char buffer[4096];
        while (zip.Read(buffer, sizeof(buffer)).LastRead() > 0)
            record.second.append(buffer, zip.LastRead());
        records.push_back(std::move(record));
    }
    if (records.empty() || zip.GetLastError() == wxSTREAM_READ_ERROR)
        return false;
    const fs::path path = entriesDir / project.filename().replace_extension(".entries");
    std::ofstream(path, std::ios::binary) << fuzz::JoinRecords(records);
    // The definition alone too: panels without their images.
    const fs::path definitionOnly = entriesDir / (project.stem().string() + "-definition-only.entries");
    std::ofstream(definitionOnly, std::ios::binary) << fuzz::JoinRecords({records.front()});
    return fs::file_size(path) > 0 && fs::file_size(definitionOnly) > 0;
}

bool SaveProject(const char* name, const Project& project)
{
    const fs::path path = projectDir / name;
    if (voProjectLoader::SaveProject(wxString::FromUTF8(path.string()), project) && WriteEntryRecords(path))
        return true;
    std::fprintf(stderr, "Could not write the seed %s\n", path.c_str());
    return false;
}

bool WriteProjects()
{
    bool ok = true;
    // One tiny panel with two classes.
    ok &= SaveProject("one-panel.vorn",
                      MakeProject({MakePanel("Panel 1", Image(2, 2, {kRed, kGreen, kGreen, kRed}),
                                             {Class(true, "#FF0000", "Clay", true),
                                              Class(true, "#00FF00", "Sand", true)})}));

    // Two panels with names and classes beyond ASCII, metadata and a last profile; the second
    // panel is active.
    {
        Panel cliff = MakePanel("Kliff Süd", Image(3, 2, {kRed, kGreen, kBlue, kBlue, kGreen, kRed}),
                                {Class(true, "#FF0000", wxString::FromUTF8("Tonstein-Ü"), true),
                                 Class(true, "#00FF00", "Sand", false), Class(false, "#0000FF", "Kalk", true)});
        cliff.engine.lastProfile = 1;
        cliff.metadata.SourceLink = wxString::FromUTF8("/home/geo/Aufschlüsse/Kliff.png");
        cliff.metadata.Rotation = -12.5;
        Panel profile = MakePanel("Profil Ω", Image(2, 2, {kGreen, kGreen, kRed, kRed}),
                                  {Class(true, "#00FF00", "Sand", true), Class(true, "#FF0000", "Clay", true)});
        profile.metadata.SourceLink = "Clipboard";
        Project project = MakeProject({cliff, profile});
        project.Active = profile.name;
        ok &= SaveProject("two-panels.vorn", project);
    }

    // A class with transparency, a colour no class claims and another scale.
    {
        Panel panel = MakePanel("Transparent", Image(4, 2, {kRed, kClear, kClear, kBlue, kBlue, kRed, kGreen, kClear}),
                                {Class(true, "#FF0000", "Red", true), Class(true, "#FFFFFF00", "Background", false),
                                 Class(true, "#0000FF", "Blue", true)});
        panel.engine.pixelSize = 0.01;
        panel.engine.scaleFactor = 1.5;
        ok &= SaveProject("transparent.vorn", MakeProject({panel}));
    }

    // Panels stored as grey and 16-bit images, which the reader brings to eight-bit BGRA.
    {
        cv::Mat grey(2, 3, CV_8UC1);
        grey.setTo(0);
        grey.at<unsigned char>(1, 2) = 255;
        cv::Mat deep(2, 2, CV_16UC4, cv::Scalar(0, 0, 65535, 65535));
        deep.at<cv::Vec<unsigned short, 4>>(0, 1) = {0, 65535, 0, 65535};
        ok &= SaveProject("grey-and-16-bit.vorn",
                          MakeProject({MakePanel("Grey", grey, {Class(true, "#000000", "Black", true),
                                                                Class(true, "#FFFFFF", "White", true)}),
                                       MakePanel("Deep", deep, {Class(true, "#FF0000", "Red", true),
                                                                Class(true, "#00FF00", "Green", true)})}));
    }
    return ok;
}

bool SaveSettings(const fs::path& dir, const char* name, const AppSettings& settings,
                  const wxString& exportImageType = wxString())
{
    const fs::path path = dir / name;
    {
        std::unique_ptr<wxConfigBase> store(
            AppSettingsStore::OpenSettingsFile(wxString::FromUTF8(path.string()), "Tavro", "Quelmar"));
        settings.SaveSettings(store.get());
        // Kept by the class export dialog beside the record.
        if (!exportImageType.empty())
            store->Write("/GUI/Dialogs/Values/ExportClassesImageFileType", exportImageType);
    }  // written when the store goes away
    if (fs::is_regular_file(path))
        return true;
    std::fprintf(stderr, "Could not write the seed %s\n", path.c_str());
    return false;
}

bool WriteSettings(const fs::path& dir)
{
    bool ok = SaveSettings(dir, "defaults.conf", AppSettings());

    AppSettings changed;
    changed.numThreads = 1;
    changed.distUnit = DistUnit::Feet;
    changed.appearance = Appearance::Dark;
    changed.reverseMouseZoom = true;
    changed.lightTheme.SectionHeaderColour = "#123456";
    changed.darkTheme.TableTreeBackgroundColour = "#ABCDEF";
    changed.filterHighlightColour = "#00FF00";
    changed.selectionColour = "#0000FF";
    changed.objDrawOptionsAll.contourThickness = -1;
    changed.objDrawOptionsAll.colOptions = RandomColours{42};
    changed.objDrawOptionsAll.flags = ObjDrawOptions::DrawPolygons | ObjDrawOptions::DrawEllipses;
    changed.objDrawOptionsSingle.bbThickness = 5;
    changed.objDrawOptionsSingle.contourLineType = 16;
    changed.cleanMethod = CleanMethod::BoundingBox;
    changed.SetActivePageState(1, false);
    changed.SetActivePageState(4, false);
    ok &= SaveSettings(dir, "changed.conf", changed, "tif");

    AppSettings light;
    light.distUnit = DistUnit::Millimetres;
    light.appearance = Appearance::Light;
    ok &= SaveSettings(dir, "light.conf", light, "png");
    return ok;
}

// The messages of the page scripts, one of each kind as the scripts post them: an event's
// payload in the order of its fields, a log record with a text, an object and no message.
bool WritePageMessages(const fs::path& dir)
{
    using nlohmann::ordered_json;
    auto event = [](ordered_json fields) {
        return ordered_json{{"type", "event"}, {"payload", std::move(fields)}};
    };
    const std::vector<std::pair<const char*, ordered_json>> messages = {
        {"chart-settings", event({{"eventType", "evt_chartSettingsBtn"}, {"objectType", "chart"},
                                  {"element", "voChart3"}, {"screenX", 412}, {"screenY", 96.5}})},
        {"table-settings", event({{"eventType", "evt_tableSettingsBtn"}, {"objectType", "table"},
                                  {"element", "table2"}, {"tableComponent", "settingsButton"}})},
        {"image-settings",
         event({{"eventType", "evt_imageSettingsBtn"}, {"objectType", "image"}, {"element", "image1"}})},
        {"key-down", event({{"eventType", "evt_keyDown"}, {"key", "F11"}, {"ctrl", false}, {"shift", false},
                            {"alt", false}, {"meta", false}})},
        {"left-click", event({{"eventType", "evt_leftClick"}, {"objectType", "image"}, {"element", "image1"},
                              {"pos", {{"x", 120.25}, {"y", 33.5}}}})},
        {"exit-fullscreen", event({{"eventType", "evt_exitFullscreen"}})},
        {"context-menu-chart",
         event({{"eventType", "evt_contextMenu"}, {"objectType", "chart"}, {"element", "voChart1"}})},
        {"context-menu-table", event({{"eventType", "evt_contextMenu"}, {"objectType", "table"},
                                      {"element", "table1"}, {"tableComponent", "header"}})},
        {"theme-applied", event({{"eventType", "evt_themeApplied"}, {"objectType", "stylesheet"}})},
        {"table-download", event({{"eventType", "evt_tableDataDownload"}, {"objectType", "table"},
                                  {"element", "table1"}, {"mimeType", "text/csv"}, {"filename", "Totals.csv"},
                                  {"fileContents", "Class,Pixels\nSand,1200\nClay,800\n"}})},
        {"log-text", ordered_json{{"type", "log"}, {"message", "Chart voChart1 drawn"}}},
        {"log-object", ordered_json{{"type", "log"}, {"message", {{"width", 640}, {"ids", {1, 2, 3}}}}}},
        {"log-nothing", ordered_json{{"type", "log"}}},
    };
    bool ok = true;
    for (const auto& [name, message] : messages)
    {
        const fs::path path = dir / (std::string(name) + ".json");
        std::ofstream(path, std::ios::binary) << message.dump();
        ok &= fs::is_regular_file(path) && fs::file_size(path) > 0;
    }
    if (!ok)
        std::fprintf(stderr, "Could not write the page message seeds in %s\n", dir.c_str());
    return ok;
}

// Small pictures of every format the image reader decodes: the program's own picture writer for
// PNG, TIFF and WebP, the image library for JPEG and BMP, libtiff for TIFFs in tiles, planes,
// JPEG and CIE L*a*b*, and BMPs of runs, bit fields and headers of every size and a GIF of two
// pictures written here.
bool WritePictures(const fs::path& dir)
{
    const cv::Mat bgra = Image(5, 3, {kRed, kGreen, kBlue, kClear, kRed, kGreen, kGreen, kBlue, kRed, kClear, kBlue,
                                      kRed, kGreen, kBlue, kRed});
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    cv::Mat deep;
    bgr.convertTo(deep, CV_16U, 257.0);
    bool ok = true;
    auto write = [&](const char* name, const cv::Mat& image) {
        ok &= OpenCv2WxUtils::WriteImage(wxString::FromUTF8((dir / name).string()), image);
    };
    write("bgra.png", bgra);
    write("grey.png", grey);
    write("deep.png", deep);
    write("bgr.tif", bgr);
    write("deep.tif", deep);
    write("bgra.webp", bgra);
    auto encode = [&](const char* name, const char* ext, const cv::Mat& image, const std::vector<int>& params) {
        std::vector<unsigned char> bytes;
        ok &= cv::imencode(ext, image, bytes, params);
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
    };
    encode("baseline.jpg", ".jpg", bgr, {});
    encode("progressive.jpg", ".jpg", bgr, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    encode("grey.jpg", ".jpg", grey, {});
    encode("bgr.bmp", ".bmp", bgr, {});
    encode("lossy.webp", ".webp", bgr, {cv::IMWRITE_WEBP_QUALITY, 80});

    // Four by two pixels of eight-bit runs: 4 x index 1; 2 x 2, 2 x 3; end of bitmap.
    const std::string runs("\x04\x01\x00\x00\x02\x02\x02\x03\x00\x00\x00\x01", 12);
    std::string bmp = "BM";
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const std::uint32_t offset = 14 + 40 + 4 * 4;
    put(offset + static_cast<std::uint32_t>(runs.size()), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(4, 4);   // width
    put(2, 4);   // height
    put(1, 2);   // planes
    put(8, 2);   // bits a pixel
    put(1, 4);   // eight-bit runs
    put(static_cast<std::uint32_t>(runs.size()), 4);
    put(2835, 4);
    put(2835, 4);
    put(4, 4);   // colours
    put(0, 4);
    for (std::uint32_t colour : {0x000000u, 0xFF0000u, 0x00FF00u, 0x0000FFu})
        put(colour, 4);
    std::ofstream(dir / "runs.bmp", std::ios::binary) << bmp + runs;

    // The forms of BMP beyond the image library's: sixteen bits of fields 5-6-5 after a header of
    // 40 bytes, 32 bits with an alpha field in a header of 124, four-bit runs, an OS/2 header.
    auto bitmap = [&](const char* name, std::uint32_t infoSize, std::uint32_t width, std::uint32_t height,
                      std::uint16_t bits, std::uint32_t compression, const std::vector<std::uint32_t>& extra,
                      const std::string& pixels) {
        std::string info;
        auto add = [&](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                info += static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        add(infoSize, 4);
        if (infoSize == 12)
        {
            add(width, 2);
            add(height, 2);
            add(1, 2);
            add(bits, 2);
        }
        else
        {
            for (std::uint32_t value : {width, height})
                add(value, 4);
            add(1, 2);
            add(bits, 2);
            for (std::uint32_t value : {compression, static_cast<std::uint32_t>(pixels.size()), 2835u, 2835u, 0u, 0u})
                add(value, 4);
        }
        for (std::uint32_t value : extra)
            add(value, 4);
        info.resize(std::max<std::size_t>(info.size(), infoSize), '\0');
        const std::uint32_t start = 14 + static_cast<std::uint32_t>(info.size());
        std::string file = "BM";
        for (std::uint32_t value : {start + static_cast<std::uint32_t>(pixels.size()), 0u, start})
            for (int i = 0; i < 4; ++i)
                file += static_cast<char>((value >> (8 * i)) & 0xFF);
        std::ofstream(dir / name, std::ios::binary) << file + info + pixels;
    };
    bitmap("fields565.bmp", 40, 2, 2, 16, 3, {0xF800, 0x07E0, 0x001F}, std::string("\xFF\xFF\x1F\x00\x00\xF8\xE0\x07", 8));
    bitmap("alpha.bmp", 124, 2, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
           std::string("\x0A\x14\x1E\x80\x28\x32\x3C\x40", 8));
    bitmap("runs4.bmp", 40, 5, 2, 4, 2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF},
           std::string("\x03\x12\x00\x03\x30\x10\x00\x00\x00\x02\x01\x01\x02\x23\x00\x01", 16));
    bitmap("os2.bmp", 12, 2, 1, 24, 0, {}, std::string("\x0A\x14\x1E\x28\x32\x3C\0\0", 8));

    // TIFFs in tiles of planes (LZW), compressed as JPEG, and of CIE L*a*b* (which the reader
    // leaves to libtiff's RGBA reading), written by libtiff.
    auto tiff = [&](const char* name, std::uint16_t photometric, std::uint16_t compression, bool tiles, bool planes) {
        const fs::path path = dir / name;
        TIFF* out = TIFFOpen(path.c_str(), "w");
        if (!out)
        {
            ok = false;
            return;
        }
        const std::uint32_t side = 16;
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        if (compression == COMPRESSION_JPEG)
            TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        std::vector<unsigned char> samples(side * side * 3);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<unsigned char>(i * 37 % 251);
        if (tiles)
        {
            TIFFSetField(out, TIFFTAG_TILEWIDTH, side);
            TIFFSetField(out, TIFFTAG_TILELENGTH, side);
            for (std::uint16_t q = 0; q < (planes ? 3 : 1); ++q)
                ok &= TIFFWriteTile(out, samples.data() + q * side * side, 0, 0, 0, q) >= 0;
        }
        else
        {
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, side);
            ok &= TIFFWriteEncodedStrip(out, 0, samples.data(), static_cast<tmsize_t>(samples.size())) >= 0;
        }
        TIFFClose(out);
    };
    tiff("tiles-of-planes.tif", PHOTOMETRIC_RGB, COMPRESSION_LZW, true, true);
    tiff("jpeg.tif", PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, false, false);
    tiff("lab.tif", PHOTOMETRIC_CIELAB, COMPRESSION_NONE, false, false);

    // Three by two pixels of four colours, twice; a clear code before every second index.
    std::ofstream(dir / "two-pictures.gif", std::ios::binary)
        << std::string("GIF89a\x03\x00\x02\x00\x81\x00\x00\xFF\x00\x00\x1E\xC8\x0A\x00\x00\xFF\xFF\xFF\xFF"
                       "\x2C\x00\x00\x00\x00\x03\x00\x02\x00\x00\x02\x04\x0C\xA8\x51\x29\x00"
                       "\x2C\x00\x00\x00\x00\x03\x00\x02\x00\x00\x02\x04\x0C\xA8\x51\x29\x00\x3B",
                       60);
    for (const auto& entry : fs::directory_iterator(dir))
        ok &= entry.file_size() > 0;
    if (!ok)
        std::fprintf(stderr, "Could not write the picture seeds in %s\n", dir.c_str());
    return ok;
}

bool FreshDir(const fs::path& dir)
{
    std::error_code error;
    fs::remove_all(dir, error);
    fs::create_directories(dir, error);
    if (error)
        std::fprintf(stderr, "Could not create %s: %s\n", dir.c_str(), error.message().c_str());
    return !error;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk())
    {
        std::fprintf(stderr, "The toolkit's base could not be initialised\n");
        return 1;
    }
    // The writers' warnings go to the standard error stream.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    const fs::path out(argv[1]);
    projectDir = out / "tavro_fuzz_project_loader";
    entriesDir = out / "tavro_fuzz_project_entries";
    const fs::path settings = out / "tavro_fuzz_settings_store";
    const fs::path pageMessages = out / "tavro_fuzz_page_message";
    const fs::path pictures = out / "tavro_fuzz_image_reader";
    if (!FreshDir(projectDir) || !FreshDir(entriesDir) || !FreshDir(settings) || !FreshDir(pageMessages) ||
        !FreshDir(pictures))
        return 1;
    const bool ok =
        WriteProjects() && WriteSettings(settings) && WritePageMessages(pageMessages) && WritePictures(pictures);
    return ok ? 0 : 1;
}
