/*
 * Checks the class export dialog by working its controls, mostly while it runs modally, and
 * reading back its settings and what it stored. A MemoryStore is installed as the global wxConfig
 * store before a dialog is built, so the dialog reads the choices placed there and writes its own
 * on OK. RunModal runs the given steps while the dialog is open and returns its result. The
 * answerDirectory and answerColour hooks supply the replies to the browse and colour buttons, so
 * no further dialog has to be operated.
 */
#include <gtest/gtest.h>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/sstream.h>
#include <wx/statbox.h>

#include "AppSettings.h"
#include "ExportClassesDialog.h"
#include "GuiTestSupport.h"
#include "support/ControlEvents.h"

namespace
{
// The file type is stored as an extension such as "tif", the single colour as a boolean and the
// colour as text such as "#12ab34".
const char* const kTypeKey = "/GUI/Dialogs/Values/ExportClassesImageFileType";
const char* const kSingleKey = "/GUI/Dialogs/Values/ExportClassesUseSingleColour";
const char* const kColourKey = "/GUI/Dialogs/Values/ExportClassesMaskColour";

// A settings store in memory, installed as the run's store while it lives.
class MemoryStore
{
public:
    MemoryStore()
    {
        // Reading from an empty stream gives a configuration with no entries and no file behind
        // it, so nothing of the user's settings is read or changed.
        wxStringInputStream empty(wxEmptyString);
        config = new wxFileConfig(empty);
        previous = wxConfigBase::Set(config);
    }
    ~MemoryStore()
    {
        // The earlier store, which may be null, is put back before this one is deleted, so the
        // global pointer never refers to freed memory.
        wxConfigBase::Set(previous);
        delete config;
    }
    // Copying is ruled out because two objects would both restore the global store and delete the
    // same configuration.
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    wxFileConfig* config;
    wxConfigBase* previous;
};

// A folder of the test's own inside the run's HOME, removed afterwards.
class TempDir
{
public:
    // The folder name is fixed, so two objects alive at once would share one folder and the first
    // to go would remove it for both.
    TempDir() : path(wxString::FromUTF8(TestHome()) + "/masks")
    {
        // The full flag also creates missing parent folders and accepts a folder that is already
        // there.
        wxFileName::Mkdir(path, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    ~TempDir() { wxFileName::Rmdir(path, wxPATH_RMDIR_RECURSIVE); }

    wxString path;
};

// Leaves the texts after the type empty and the single colour off. The sample name "Core" is what
// the dialog turns into the base name "Core_".
ExportClassesSettings AllClassesInput(const FileType& type = FileTypePng)
{
    return ExportClassesSettings{"Core", type, wxString(), wxString(), false};
}
}  // namespace

// A fresh store shows the class colours, white and the given type; a type the export does not
// write falls back to PNG.
TEST(ExportClassesDialogTest, OpensWithTheDefaultsAndAWrittenImageType)
{
    MemoryStore store;
    // Only the last case reads this entry, through AppSettings. The TIF and WebP cases show that
    // the type handed in decides, not the stored one.
    store.config->Write(kTypeKey, "jpg");
    struct Case
    {
        const char* name;
        FileType given;
        const char* shown;
    };
    const Case cases[] = {
        {"PNG", FileTypePng, "PNG"},
        {"TIF", FileTypeTif, "TIF"},
        {"WebP", FileTypeWebP, "WebP"},
        {"a type only read", FileTypeJpg, "PNG"},
        {"another type only read", FileTypeBmp, "PNG"},
        {"no type", FileType(), "PNG"},
        {"a stored type only read", AppSettings::GetExportClassesImageFileType(store.config), "PNG"},
    };
    for (const Case& c : cases)
    {
        ExportClassesDialog dialog(nullptr, AllClassesInput(c.given), ExportClassesDialog::AllClasses,
                                   "Export Class Masks");
        EXPECT_EQ(dialog.GetName(), "dialog");
        EXPECT_EQ(dialog.fileTypeChoice->GetStringSelection(), c.shown) << c.name;
        EXPECT_EQ(dialog.baseNameText->GetValue(), "Core_") << c.name;
        // Index 0 is the class colours. The mask colour is not needed then, so its button and
        // label are disabled, though the button still shows white.
        EXPECT_EQ(dialog.exportTypeRadio->GetSelection(), 0) << c.name;
        EXPECT_FALSE(dialog.maskColourButton->IsEnabled());
        EXPECT_FALSE(dialog.maskColourLabel->IsEnabled());
        EXPECT_EQ(dialog.maskColourButton->GetLabel(), "#ffffff");
        EXPECT_TRUE(dialog.maskColourButton->GetBitmap().IsOk());
        EXPECT_EQ(dialog.GetMaskColour(), *wxWHITE);
    }
}

// Names with separators or "..", and folders that cannot be written to, are refused inside the
// dialog, which stays open until they are put right.
TEST(ExportClassesDialogTest, RefusesUnusableNamesAndFoldersAndStaysOpen)
{
    MemoryStore store;
    TempDir dir;
    ExportClassesDialog dialog(nullptr, AllClassesInput(), ExportClassesDialog::AllClasses, "Export Class Masks");
    // Stands in for the folder picker. It holds `dir` by reference, which works because `dir` is
    // declared before the dialog and outlives it.
    dialog.answerDirectory = [&dir](const wxString&) { return dir.path; };
    struct Case
    {
        const char* baseName;
        wxString directory;
        // The field expected to be highlighted. Each case has one bad entry only, so the mark must
        // land on that field.
        wxTextCtrl* marked;
    };
    const Case cases[] = {
        {"", dir.path, dialog.baseNameText},
        {"a/b", dir.path, dialog.baseNameText},
        {"a\\b", dir.path, dialog.baseNameText},
        {"..", dir.path, dialog.baseNameText},
        {"Core_", wxString(), dialog.directoryText},
        {"Core_", dir.path + "/missing", dialog.directoryText},
    };
    const int result = RunModal(dialog, [&] {
        for (const Case& c : cases)
        {
            dialog.baseNameText->SetValue(c.baseName);
            // ChangeValue() raises no text event, so the folder is put in place without the dialog
            // reacting to it as typing.
            dialog.directoryText->ChangeValue(c.directory);
            Press(dialog.FindWindow(wxID_OK));
            EXPECT_TRUE(dialog.IsModal()) << c.baseName;
            EXPECT_FALSE(dialog.entryMessage->GetLabel().empty()) << c.baseName;
            EXPECT_TRUE(dialog.entryMessage->IsShownOnScreen()) << c.baseName;
            EXPECT_NE(c.marked->GetBackgroundColour(), dialog.browseButton->GetParent()->GetBackgroundColour())
                << c.baseName;
            // Typing takes the refusal away.
            dialog.baseNameText->SetValue("Core_");
            // In the last two cases the folder was refused, yet typing in the name field must
            // clear the message as well.
            EXPECT_TRUE(dialog.entryMessage->GetLabel().empty()) << c.baseName;
        }
        // Refused attempts must not store anything, so the store is still empty after six presses
        // of OK.
        EXPECT_EQ(store.config->GetNumberOfEntries(true), 0u);
        Press(dialog.browseButton);
        EXPECT_EQ(dialog.directoryText->GetValue(), dir.path);
        // The loop left "Core_" as the name and the browse button filled in an existing folder, so
        // this press is accepted and ends the modal run.
        Press(dialog.FindWindow(wxID_OK));
    });
    ASSERT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog.GetSettings().directory, dir.path);
    EXPECT_EQ(dialog.GetSettings().baseName, "Core_");
    EXPECT_EQ(dialog.GetSettings().fileType.description, "PNG");
}

// The stored export type and colour are shown, and what is chosen is stored back on OK.
TEST(ExportClassesDialogTest, ShowsTheStoredChoicesAndStoresTheNewOnesOnOk)
{
    MemoryStore store;
    TempDir dir;
    store.config->Write(kTypeKey, "tif");
    store.config->Write(kSingleKey, true);
    store.config->Write(kColourKey, "#12ab34");
    // The input carries the type and the folder but has the single colour off. The radio box
    // showing index 1 below therefore proves that this choice comes from the store.
    ExportClassesSettings input = AllClassesInput(AppSettings::GetExportClassesImageFileType(store.config));
    input.directory = dir.path;
    ExportClassesDialog dialog(nullptr, input, ExportClassesDialog::AllClasses, "Export Class Masks");
    EXPECT_EQ(dialog.directoryText->GetValue(), dir.path);
    EXPECT_EQ(dialog.fileTypeChoice->GetStringSelection(), "TIF");
    EXPECT_EQ(dialog.exportTypeRadio->GetSelection(), 1);
    EXPECT_TRUE(dialog.maskColourButton->IsEnabled());
    EXPECT_EQ(dialog.maskColourButton->GetLabel(), "#12ab34");
    EXPECT_EQ(dialog.GetMaskColour(), wxColour(0x12, 0xab, 0x34));

    // The colour picker has to start from the current colour. The reply (1, 2, 3) has one-digit
    // values, so the label "#010203" also checks the padding with zeros.
    dialog.answerColour = [](const wxColour& start) {
        EXPECT_EQ(start, wxColour(0x12, 0xab, 0x34));
        return std::optional<wxColour>(wxColour(1, 2, 3));
    };
    const int result = RunModal(dialog, [&] {
        Select(dialog.fileTypeChoice, 2);
        Press(dialog.maskColourButton);
        EXPECT_EQ(dialog.maskColourButton->GetLabel(), "#010203");
        EXPECT_EQ(dialog.GetMaskColour(), wxColour(1, 2, 3));
        // The swatch follows the colour.
        EXPECT_EQ(SwatchColour(dialog.maskColourButton->GetBitmap()), wxColour(1, 2, 3));
        // The class colours grey out the colour choice; the single colour brings it back.
        Select(dialog.exportTypeRadio, 0);
        EXPECT_FALSE(dialog.maskColourButton->IsEnabled());
        EXPECT_FALSE(dialog.maskColourLabel->IsEnabled());
        Select(dialog.exportTypeRadio, 1);
        EXPECT_TRUE(dialog.maskColourButton->IsEnabled());
        Press(dialog.FindWindow(wxID_OK));
    });
    ASSERT_EQ(result, wxID_OK);
    // The store receives the extension "webp" while the choice shows "WebP". Reading it back
    // through AppSettings checks that the two forms match.
    EXPECT_EQ(store.config->Read(kTypeKey, wxString()), "webp");
    EXPECT_TRUE(store.config->ReadBool(kSingleKey, false));
    EXPECT_EQ(store.config->Read(kColourKey, wxString()), "#010203");
    EXPECT_EQ(AppSettings::GetExportClassesImageFileType(store.config).description, "WebP");
    const ExportClassesSettings& chosen = dialog.GetSettings();
    EXPECT_EQ(chosen.fileType.description, "WebP");
    EXPECT_EQ(chosen.maskColour, "#010203");
    EXPECT_TRUE(chosen.useSingleColour);
    EXPECT_EQ(chosen.directory, dir.path);
}

// One class: only the export type and colour show, the empty hidden fields are not checked, and
// a stored colour that is not a colour text gives white.
TEST(ExportClassesDialogTest, OneClassAsksOnlyForTheColours)
{
    struct Case
    {
        const char* stored;
        const char* shown;
    };
    // The first text is a valid colour and keeps its capitals on the button. The others are a
    // word, a colour with five digits and an empty text, and they fall back to white.
    const Case cases[] = {{"#00FF00", "#00FF00"}, {"bogus", "#ffffff"}, {"#12ab3", "#ffffff"}, {"", "#ffffff"}};
    for (const Case& c : cases)
    {
        MemoryStore store;
        store.config->Write(kColourKey, c.stored);
        // The name and the folder are empty, which the dialog for all classes would refuse. OK
        // must work here because those fields are hidden.
        const ExportClassesSettings input{wxString(), FileTypeTif, wxString(), wxString(), false};
        ExportClassesDialog dialog(nullptr, input, ExportClassesDialog::OneClass, "Export Class Masks");
        EXPECT_EQ(dialog.maskColourButton->GetLabel(), c.shown) << c.stored;
        // The visibility checks run inside the modal call, since IsShownOnScreen() is false for
        // the controls of a dialog that is not open.
        const int result = RunModal(dialog, [&] {
            EXPECT_FALSE(dialog.directoryText->IsShownOnScreen());
            EXPECT_FALSE(dialog.fileOptionsBox->GetStaticBox()->IsShown());
            EXPECT_TRUE(dialog.exportTypeRadio->IsShownOnScreen());
            EXPECT_TRUE(dialog.maskColourButton->IsShownOnScreen());
            Press(dialog.FindWindow(wxID_OK));
        });
        ASSERT_EQ(result, wxID_OK) << c.stored;
        EXPECT_EQ(store.config->Read(kTypeKey, wxString()), "tif");
        // The default is true, so reading false proves that the entry was really written and is
        // not just missing.
        EXPECT_FALSE(store.config->ReadBool(kSingleKey, true));
        // Compared as colours and not as texts, so "#00FF00" and "#00ff00" count as the same.
        EXPECT_EQ(wxColour(store.config->Read(kColourKey, wxString())), wxColour(c.shown)) << c.stored;
        EXPECT_FALSE(dialog.GetSettings().useSingleColour);
    }
}
