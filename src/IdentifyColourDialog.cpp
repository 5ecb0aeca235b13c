/*
 * Lets the user split a panel image into colour classes, edit those classes and set the panel's
 * rotation and dimensions before import. Prepare does the slow part without a window, and the
 * constructor shows its result; later searches and turns run through RunLongWork, which keeps
 * results apart until the work has succeeded. Edits are submitted as commands to an undo history,
 * and ShowState puts their outcome on screen. Pictures are matched by their pixel pointer:
 * classView counts for destinationImage only while classView.of has the same data. The dialog
 * takes over the active log target while it is open, and Finish has to give it back.
 */
#include "IdentifyColourDialog.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/popupwin.h>
#include <wx/richtooltip.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/valtext.h>
#include <wx/weakref.h>

#include "AppEvents.h"
#include "AppSettings.h"
#include "ClassCommands.h"
#include "ImageUtils.h"
#include "LegendDataViewCtrl.h"
#include "LogCollector.h"
#include "LogPane.h"
#include "NumberField.h"
#include "NumberText.h"
#include "OpenCv2WxUtils.h"
#include "PanZoomImagePanel.h"
#include "Platform/Platform.h"
#include "SettingsProvider.h"
#include "WorkRunner.h"

namespace
{
// While it lives, the image utilities' complaints on this thread go to the dialog's log pane.
class ComplaintsToPane
{
public:
    // A wxTextCtrl can serve as a stream buffer, so the pane is wrapped in a stream and the
    // utilities' errors are led into it until this object goes out of scope.
    explicit ComplaintsToPane(wxTextCtrl* pane) : stream(pane), to(stream) {}

private:
    // The order of these two members matters: the redirection refers to the stream, so the stream
    // must be built first and destroyed last.
    std::ostream stream;
    ImageUtils::ErrorsTo to;
};

wxColour DialogBackground()
{
    return wxSystemSettings::GetAppearance().IsDark() ? wxColour("#202020") : *wxWHITE;
}

// The decimals asked for, or the significant digits of a value they would show as zero (a thin
// section's pixel of 2e-07 and its width of 0.0002).
wxString FormatFixed(double value, int decimals)
{
    return wxString::FromUTF8(NumberText::Readable(value, decimals));
}

// The work area of the display that shows the window (the primary one when it shows on none).
wxRect DisplayArea(const wxWindow* window)
{
    int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND)
        index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

// The dialog's log pane: it shows what the user is told about the import. Verbose records are
// about work elsewhere (the pages making ready for a panel that is not there yet) and belong to
// the verbose log alone: they go on to the target that was active before the dialog.
class DialogLogTarget : public LogPaneTarget
{
public:
    using LogPaneTarget::LogPaneTarget;
    // Not owned. It stays null when no target was active before the dialog, and verbose records
    // are then dropped.
    wxLog* passOn = nullptr;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override
    {
        // Log levels rise as they become less severe: errors, warnings, messages and status
        // records lie below wxLOG_Info, while wxLogVerbose writes at that level.
        if (level < wxLOG_Info)
            LogPaneTarget::DoLogRecord(level, message, info);
        else if (passOn)
            passOn->LogRecord(level, message, info);
    }
};

// Colours that stay readable in light and dark themes.
bool TextIsLight()
{
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    // The mean of the three channels decides: white text gives 255 and counts as light, black
    // gives 0 and does not.
    return text.IsOk() && (text.Red() + text.Green() + text.Blue()) / 3 > 128;
}

}  // namespace

// The order of the steps counts. legendModel exists before CreateControls attaches the class list
// to it, and CreateControls installs the log target before ShowPrepared replays the collected
// records. The command processor must also exist by then, because ShowPrepared marks it as saved.
IdentifyColourDialog::IdentifyColourDialog(wxWindow* parent, int, IdentifyColourInput input, const wxString& title,
                                           const wxPoint&, const wxSize& size, long)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size,
               wxCAPTION | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL, "dialog"),
      legendModel(new LegendModel)
{
    SetBackgroundColour(DialogBackground());
    // The fields sit inside static boxes: OK checks them there too.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    wantedSize = size;
    const wxRect area = DisplayArea(parent);
    wxSize minimum = FromDIP(wxSize(450, 600));
    // On a small display the minimum itself must shrink, or the window could not fit: with a work
    // area 560 high, 450 x 600 becomes 450 x 560.
    minimum.DecTo(area.GetSize());
    SetMinSize(minimum);
    CreateControls();
    // The undo history holds at most ten commands.
    commandProcessor = new wxCommandProcessor(10);
    commandProcessor->Initialize();

    Bind(EVT_KMEANS_RECALCULATE, &IdentifyColourDialog::OnKmeansRecalculate, this);
    Bind(EVT_PAN_ZOOM_CHANGED, &IdentifyColourDialog::OnPanZoomChanged, this);
    Bind(wxEVT_CHAR_HOOK, &IdentifyColourDialog::OnCharHook, this);
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown())
        {
            PlaceOnDisplay();
            // A window manager may still move or shrink the window once it is mapped.
            CallAfter([this] { PlaceOnDisplay(); });
        }
        event.Skip();
    });

    // Read before the next line moves input away. These settings fill the popup when the user
    // opens it.
    colourSettings = input.settings;
    ShowPrepared(std::move(input));
    PlaceOnDisplay();
    wxLogMessage(_("Colour class identification. Accept default or apply settings and edit to continue"));
}

IdentifyColourDialog::~IdentifyColourDialog()
{
    // A dialog destroyed without OK or Cancel (its parent went first) still returns the log.
    Finish();
    // Finish still clears this processor's commands, so it is deleted afterwards.
    delete commandProcessor;
}

// Builds the window from the top down: images and log pane on the left with three quarters of the
// width, class list and dimensions on the right. The log pane must exist before the log target
// that writes to it.
void IdentifyColourDialog::CreateControls()
{
    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* right = new wxBoxSizer(wxVERTICAL);
    row->Add(left, 3, wxEXPAND);
    row->Add(right, 1, wxEXPAND);
    topSizer->Add(row, 1, wxEXPAND);

    // The two images, one above the other, and the dialog's own log pane.
    auto* grid = new wxFlexGridSizer(1, FromDIP(3), 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);
    grid->AddGrowableRow(1);
    auto addImageBox = [this, grid](const wxString& label) {
        auto* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                                                         "groupBox"),
                                         wxVERTICAL);
        auto* panel = new PanZoomImagePanel(box->GetStaticBox());
        // Lets a pan or zoom in either panel reach OnPanZoomChanged, which applies it to the
        // other, so that both show the same part of the image.
        panel->notifyPanZoom = true;
        box->Add(panel, 1, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
        grid->Add(box, 1, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
        return panel;
    };
    sourcePanel = addImageBox(_("Original Image"));
    destinationPanel = addImageBox(_("Destination Image"));
    left->Add(grid, 2, wxEXPAND);
    logText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxBORDER_SIMPLE, wxDefaultValidator, "text");
    // Caps the height alone; -1 leaves the width free to grow with the column.
    logText->SetMaxSize(wxSize(-1, FromDIP(75)));
    left->Add(logText, 1, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
    auto* target = new DialogLogTarget(logText);
    // SetActiveTarget returns the former target without deleting it. It is kept for Finish to
    // restore, and until then it receives the verbose records through passOn.
    previousLogTarget = wxLog::SetActiveTarget(target);
    target->passOn = previousLogTarget;
    dialogLogTarget = target;

    auto* classBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Class Identification"),
                                                          wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
                                          wxVERTICAL);
    classBox->Add(CreateClassControls(classBox->GetStaticBox()), 1, wxEXPAND);
    right->Add(classBox, 2, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
    auto* dimensionBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Panel Dimensions"),
                                                              wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
                                              wxVERTICAL);
    dimensionBox->Add(CreateDimensionControls(dimensionBox->GetStaticBox()), 0, wxEXPAND);
    right->Add(dimensionBox, 0, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());

    auto* buttons = CreateStdDialogButtonSizer(wxOK | wxCANCEL);
    topSizer->Add(buttons, 0, wxEXPAND | wxALL, 3 * wxSizerFlags::GetDefaultBorder());
    // OK stays off until ShowPrepared or CalculateKMeans reports that colours were found.
    FindWindow(wxID_OK)->Disable();
    Bind(wxEVT_BUTTON, &IdentifyColourDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &IdentifyColourDialog::OnCancel, this, wxID_CANCEL);
    SetSizer(topSizer);
}

// The controls are made as children of the static box passed in, not of the dialog. That nesting
// is why validation has to be recursive.
wxSizer* IdentifyColourDialog::CreateClassControls(wxWindow* box)
{
    const int border = wxSizerFlags::GetDefaultBorder();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto label = [box](const wxString& text) {
        return new wxStaticText(box, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    };
    // Buttons whose label is a single symbol: a fixed square of 32 DIP with a larger font, so the
    // tooltip has to say what the button does.
    auto symbolButton = [this, box](const wxString& text, const wxString& tip) {
        auto* button = new wxButton(box, wxID_ANY, text, wxDefaultPosition, FromDIP(wxSize(32, 32)), 0,
                                    wxDefaultValidator, "button");
        wxFont font = button->GetFont();
        font.SetPointSize(14);
        button->SetFont(font);
        button->SetToolTip(tip);
        Platform::MakeGlyphButton(button);
        return button;
    };
    row->Add(label(_("Auto colour settings")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    settingsButton = symbolButton(wxString::FromUTF8("\u2699"), _("Change colour identification settings"));
    settingsButton->Bind(wxEVT_BUTTON, &IdentifyColourDialog::OnSettings, this);
    row->Add(settingsButton);
    row->Add(label(_("Clean objects < area (pixels):")), 0, wxALIGN_CENTER_VERTICAL | wxALL, border);
    // The validator lets digits through but does not judge the number: an empty field or a 0 can
    // still be entered, and OnCleanAreaText deals with those.
    cleanAreaText = new wxTextCtrl(box, wxID_ANY, wxString::Format("%d", cleanArea), wxDefaultPosition,
                                   wxSize(7 * (GetCharWidth() + 1), -1), 0, wxTextValidator(wxFILTER_DIGITS), "text");
    cleanAreaText->SetToolTip(_("Objects with area less than the input tolerance will be filled"));
    cleanAreaText->Bind(wxEVT_TEXT, &IdentifyColourDialog::OnCleanAreaText, this);
    row->Add(cleanAreaText, 0, wxALIGN_CENTER_VERTICAL);
    cleanButton = symbolButton(wxString::FromUTF8("\u259E"),
                               _("Fill objects smaller than tolerance based on surrounding classes"));
    cleanButton->Bind(wxEVT_BUTTON, &IdentifyColourDialog::OnClean, this);
    row->Add(cleanButton);
    sizer->Add(row, 0, wxEXPAND);

    classList = CreateLegendDataViewCtrl(box, legendModel.get(), true);
    classList->SetMinSize(wxSize(FromDIP(200), -1));
    // The columns are recognised by the model column they show, not by their place in the control,
    // so a different column order does not hide the wrong one.
    for (unsigned i = 0; i < classList->GetColumnCount(); ++i)
    {
        wxDataViewColumn* column = classList->GetColumn(i);
        const unsigned modelColumn = column->GetModelColumn();
        if (modelColumn == LegendColumn::State || modelColumn == LegendColumn::Use)
            column->SetHidden(true);
        else if (modelColumn == LegendColumn::ClassName)
            column->SetTitle("Colour code");
    }
    // Editing a cell in place would change the model without a command, and undo would know
    // nothing of it.
    classList->Bind(wxEVT_DATAVIEW_ITEM_START_EDITING, [](wxDataViewEvent& event) { event.Veto(); });
    // The selected classes are highlighted in the destination image, so a new selection needs a
    // new drawing but no new picture.
    classList->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { RefreshDestinationView(); });
    classList->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &IdentifyColourDialog::OnClassContextMenu, this);
    sizer->Add(classList, 1, wxEXPAND | wxALL, border);
    return sizer;
}

// Sets up the rotation and a grid of two rows, each with two pairs of label and field. Handlers
// are bound to the grid's fields at the end, when the fields and the message line they write to
// exist.
wxSizer* IdentifyColourDialog::CreateDimensionControls(wxWindow* box)
{
    const int border = wxSizerFlags::GetDefaultBorder();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto label = [box](const wxString& text) {
        return new wxStaticText(box, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    };

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label(wxString::FromUTF8("Rotation angle (\u00B0):")), 0, wxALL, border);
    // The range ends at 359.9 because 360 would be the same as 0, and 0 is the value that the rest
    // of the code takes for an unturned panel. With wrapping, one step up from 359.9 leads back to
    // 0.
    rotationSpin = new wxSpinCtrlDouble(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxSP_ARROW_KEYS | wxSP_WRAP, 0.0, 359.9, rotationAngle, 0.1,
                                        "wxSpinCtrlDouble");
    rotationSpin->SetDigits(2);
    rotationSpin->SetMinSize(rotationSpin->GetSizeFromText("360.00"));
    rotationSpin->SetToolTip(_("Rotate the panel image.\nThis will increase the panel's width"));
    rotationSpin->Bind(wxEVT_SPINCTRLDOUBLE, &IdentifyColourDialog::OnRotation, this);
    row->Add(rotationSpin, 1, wxEXPAND | wxALL, border);
    sizer->Add(row, 0, wxEXPAND);

    auto* grid = new wxFlexGridSizer(4, FromDIP(3), 0);
    // Columns 0 and 2 hold the labels and keep their width; the fields in columns 1 and 3 share
    // the spare room.
    grid->AddGrowableCol(1);
    grid->AddGrowableCol(3);
    const wxString unit = GetAppSettings().GetDistUnitName(true);
    const wxSize fieldSize(10 * (GetCharWidth() + 1), -1);
    // The validator only limits which characters can be typed. Whether the number is acceptable is
    // decided by dimensions on each change of the text.
    auto numberField = [box, fieldSize](const wxString& text, const wxString& tip) {
        auto* field = new wxTextCtrl(box, wxID_ANY, text, wxDefaultPosition, fieldSize, 0,
                                     NumberField::CharsValidator(), "text");
        field->SetToolTip(tip);
        return field;
    };
    pixelSizeText = numberField("1.0", _("Set the size of a pixel in the panel"));
    panelWidthText = numberField(wxEmptyString, _("Set the width of the panel"));
    panelHeightText = numberField(wxEmptyString, _("Set the height of the panel"));
    // The limits come from PanelDimensions, so the control and the class that checks the factor
    // work with the same range.
    scaleFactorSpin = new wxSpinCtrlDouble(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                           wxSP_ARROW_KEYS, PanelDimensions::MinScaleFactor,
                                           PanelDimensions::MaxScaleFactor, scaleFactor, 0.1, "wxSpinCtrlDouble");
    scaleFactorSpin->SetDigits(2);
    scaleFactorSpin->SetToolTip(_("Set scale factor to represent non-uniform panel axes"));

    grid->Add(label(wxString::Format("Pixel size (%s):", unit)), 0, wxALL, border);
    grid->Add(pixelSizeText, 1, wxEXPAND | wxALL, border);
    grid->Add(label(wxString::Format("Panel width (%s):", unit)), 0, wxALL, border);
    grid->Add(panelWidthText, 1, wxEXPAND | wxALL, border);
    // A factor has no unit.
    grid->Add(label("Y scale factor:"), 0, wxALL, border);
    grid->Add(scaleFactorSpin, 1, wxEXPAND | wxALL, border);
    grid->Add(label(wxString::Format("Panel height (%s):", unit)), 0, wxALL, border);
    grid->Add(panelHeightText, 1, wxEXPAND | wxALL, border);
    sizer->Add(grid, 0, wxEXPAND);
    // Empty while nothing is refused. ShowEntryState writes the reason for a refused entry here.
    entryMessage = new wxStaticText(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    sizer->Add(entryMessage, 0, wxEXPAND | wxLEFT | wxRIGHT, border);

    pixelSizeText->Bind(wxEVT_TEXT, &IdentifyColourDialog::OnPixelSizeText, this);
    panelWidthText->Bind(wxEVT_TEXT, &IdentifyColourDialog::OnPanelWidthText, this);
    panelHeightText->Bind(wxEVT_TEXT, &IdentifyColourDialog::OnPanelHeightText, this);
    scaleFactorSpin->Bind(wxEVT_SPINCTRLDOUBLE, &IdentifyColourDialog::OnScaleFactor, this);
    return sizer;
}

// Touches no control and reads no state of a dialog, so it can run before one exists. stop may be
// null, which means that the work cannot be stopped. A stopped run comes back with stopped set and
// found cleared.
IdentifyColourInput IdentifyColourDialog::Prepare(const cv::Mat& image, const KMeansSettings& settings,
                                                  const std::atomic<bool>* stop)
{
    IdentifyColourInput input;
    input.settings = settings;
    // From here on this function's log records are gathered in input.log. ShowPrepared replays
    // them once the dialog's own log pane is there.
    LogCollector collect(input.log);
    // The result then has no source image, which ShowPrepared takes as a sign to change no picture
    // and only replay the log.
    if (image.empty())
    {
        wxLogWarning("Set source image: empty image");
        return input;
    }
    // Assigning a cv::Mat shares the pixels instead of copying them, so the caller must not write
    // to the image afterwards.
    input.sourceImage = image;
    wxLogMessage(_("Loaded image with %d channels and %d x %d pixels"), image.channels(), image.cols, image.rows);
    FindColours(image, settings, stop, input);
    // Without a class image from the quantisation, the dialog shows a blank one.
    if (input.destinationImage.empty() && !input.stopped)
        input.destinationImage = cv::Mat(image.rows, image.cols, CV_8UC4, cv::Scalar::all(0));
    const auto stopNow = [stop] { return stop && *stop; };
    if (!input.stopped)
        input.sourceCopy = MarkedMeans::MakeCopy(image, MarkedMeans::Alpha::Straight, stopNow);
    if (!input.stopped && !stopNow())
        input.destinationCopy = MarkedMeans::MakeCopy(input.destinationImage, MarkedMeans::Alpha::Straight, stopNow);
    // Checked once more at the end, because a stop during the copies may have left them
    // unfinished.
    if (stopNow())
    {
        input.found = false;
        input.stopped = true;
    }
    return input;
}

// Quantises the image, optionally cleans out small objects and fills in the result. The image and
// classes in into are set at the very end, so a failed or stopped search leaves both as they were
// and only changes the flags.
void IdentifyColourDialog::FindColours(const cv::Mat& source, const KMeansSettings& settings,
                                       const std::atomic<bool>* stop, IdentifyColourInput& into)
{
    const auto start = std::chrono::steady_clock::now();
    cv::Mat quantised;
    QuantiseResult result;
    into.found = ImageUtils::QuantiseColours(source, quantised, settings, result, stop);
    // Taken before the cleaning, so the time in the log is that of the quantisation alone.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Not just a test: when the stop flag is set, this also marks the result as stopped and not
    // found. A null flag never stops.
    const auto stopped = [&] {
        if (!stop || !*stop)
            return false;
        into.found = false;
        into.stopped = true;
        return true;
    };
    if (stopped() || !into.found)
        return;
    ClassEditState state{quantised, MakeColourClasses(result.colours), {}};
    // The limit of 10 pixels is the one named in the tooltip of the settings popup. It does not
    // depend on the clean area field of the dialog, which serves the Clean commands.
    if (settings.closeSmallObjects)
        ClassEdits::CleanClasses(state, result.colours, CleanMethod::BoundingBox, 10, stop);
    if (stopped())
        return;
    into.destinationImage = std::move(state.image);
    into.classes = std::move(state.classes);
    wxLogMessage("#Colours found: %zu, fit: %.3f, time taken: %.5fs", into.classes.size(), result.compactness,
                 elapsed.count());
}

// Takes over what Prepare made. The images and the rows are in place before RefreshSourceView,
// which reads the image, the view and the classes to draw both panels and sets the size that the
// dimension fields are worked out from.
void IdentifyColourDialog::ShowPrepared(IdentifyColourInput input)
{
    if (!input.sourceImage.empty())
    {
        sourceImage = std::move(input.sourceImage);
        destinationImage = std::move(input.destinationImage);
        sourceCopy = std::move(input.sourceCopy);
        classView = ClassView();
        // The copy is only used while of and destinationImage share their pixels, so the two are
        // set together.
        classView.of = destinationImage;
        classView.copy = std::move(input.destinationCopy);
        legendModel->SetClasses(input.classes);
        classList->UnselectAll();
        RefreshSourceView();
        UpdateDimensionFields(false);
        // Makes this the state from which changes are counted: IsDirty then reports the user's
        // edits, not the automatic search, and Cancel asks no question without need.
        commandProcessor->MarkAsSaved();
    }
    // Done with or without an image, so the warning about an empty one reaches the user too.
    LogCollector::Replay(input.log);
    FindWindow(wxID_OK)->Enable(input.found);
}

// The background class is added to the returned list alone, never to the model, so the class list
// on screen does not show it.
std::vector<Class> IdentifyColourDialog::GetClasses(bool withBackground) const
{
    std::vector<Class> classes = legendModel->GetClasses();
    // Turning a rectangle inside an upright image leaves areas that the source does not cover, and
    // these need a class of their own. A class that already has the transparent colour serves for
    // them, so no second one is added.
    if (withBackground && rotationAngle > 0 &&
        std::none_of(classes.begin(), classes.end(),
                     [](const Class& cls) { return cls.Colour == TransparentColourString(); }))
        classes.push_back(MakeBackgroundClass());
    return classes;
}

void IdentifyColourDialog::RefreshSourceView()
{
    // The turned images are made once for each angle and class image (TurnViews); a caller that
    // changed the angle turned them first, so this turns nothing but after a failure.
    if (!sourceImage.empty() && (rotationAngle == 0.0 || TurnViews()))
    {
        const bool turned = rotationAngle != 0.0;
        const cv::Mat& shown = turned ? turnedSource : sourceImage;
        // The turned image is the panel the main window will analyse: the dimensions' basis.
        dimensions.SetImageSize(shown.cols, shown.rows);
        // Compares pixel pointers, not contents: a panel that already shows these pixels keeps its
        // picture and whatever it has made of it.
        if (sourcePanel->picture.data != shown.data)
            sourcePanel->SetBitmap(shown, turned ? turnedSourceCopy : sourceCopy);
    }
    // Runs even when turning the source failed, as the class view has its own checks.
    RefreshDestinationView();
}

void IdentifyColourDialog::RefreshDestinationView()
{
    if (destinationImage.empty())
        return;
    const bool turned = rotationAngle != 0.0;
    // The view is current when it belongs to this class image and, on a turned panel, also has a
    // picture for this very angle. Unturned, the angle and the turned picture play no part.
    const bool current = classView.of.data == destinationImage.data &&
                         (!turned || (classView.angle == rotationAngle && !classView.turned.empty()));
    // Only a turned panel needs a new picture. If making it is cancelled or fails, the panel goes
    // on showing what it had.
    if (turned && !current && !TurnViews())
        return;
    // The selected classes are highlighted as the view is drawn, never in the class image.
    std::vector<cv::Vec4b> colours;
    const auto classes = legendModel->GetClasses();
    for (const unsigned row : SaveSelection())
        colours.push_back(OpenCv2WxUtils::ColourToVec4b(wxColour(classes[row].Colour)));
    // Set before the early return below, so that a change of the selection alone still shows.
    destinationPanel->SetHighlight(colours,
                                   OpenCv2WxUtils::ColourToVec4b(wxColour(GetAppSettings().filterHighlightColour)));
    // Unturned, the view draws from the class image itself. A view of the same pixels is kept
    // with what it has made of them.
    const cv::Mat& shown = turned ? classView.turned : destinationImage;
    if (destinationPanel->picture.data == shown.data)
        return;
    // The stored copy then belongs to some other class image and would not match these pixels, so
    // the panel gets the picture without it.
    if (classView.of.data != destinationImage.data)
        destinationPanel->SetBitmap(shown);
    else
        destinationPanel->SetBitmap(shown, turned ? classView.turnedCopy : classView.copy);
}

namespace
{
// The view of a class image: its copy (kept from the view before when that was of the same
// image), and turned by angle, the turned image and its copy. False once stop is set.
bool MakeClassView(const cv::Mat& image, double angle, const IdentifyColourDialog::ClassView& before,
                   const std::atomic<bool>& stop, IdentifyColourDialog::ClassView& view)
{
    const auto stopNow = [&stop] { return stop.load(); };
    view = IdentifyColourDialog::ClassView();
    view.of = image;
    view.angle = angle;
    // The copy does not depend on the angle: going from 10 to 20 degrees on the same image reuses
    // it and only the turned picture is made again.
    view.copy = before.of.data == image.data ? before.copy
                                             : MarkedMeans::MakeCopy(image, MarkedMeans::Alpha::Straight, stopNow);
    if (stop)
        return false;
    // An unturned view is complete without a turned picture, which stays empty.
    if (angle == 0.0)
        return true;
    if (!ImageUtils::RotateImage(image, view.turned, angle, cv::Size(), &stop))
        return false;
    view.turnedCopy = MarkedMeans::MakeCopy(view.turned, MarkedMeans::Alpha::Straight, stopNow);
    return !stop;
}
}  // namespace

// Makes the turned pictures that are missing or out of date for rotationAngle and returns whether
// they are ready. With an angle of 0 or nothing to make it returns true at once. The worker writes
// to locals, which are moved into the members after success, so a cancelled or failed turn leaves
// the old pictures whole.
bool IdentifyColourDialog::TurnViews()
{
    const double angle = rotationAngle;
    // Source and class picture are judged apart: after an edit the class image is new while the
    // turned source still fits, and only the class picture is made.
    const bool turnSource = !sourceImage.empty() && (turnedSourceAngle != angle || turnedSource.empty());
    const bool turnClass = !destinationImage.empty() && (classView.of.data != destinationImage.data ||
                                                         classView.angle != angle || classView.turned.empty());
    if (angle == 0.0 || (!turnSource && !turnClass))
        return true;
    cv::Mat source;
    MarkedMeans::Copy copy;
    ClassView view;
    bool made = false;
    const bool ran = RunLongWork(
        _("Turning the panel..."), _("turn the panel"),
        [&, classImage = destinationImage](const std::atomic<bool>& stop) {
            if (turnSource)
            {
                if (!ImageUtils::RotateImage(sourceImage, source, angle, cv::Size(), &stop))
                    return;
                copy = MarkedMeans::MakeCopy(source, MarkedMeans::Alpha::Straight, [&stop] { return stop.load(); });
                if (stop)
                    return;
            }
            // Reached only when the source part is complete, so made stands for both pictures.
            made = !turnClass || MakeClassView(classImage, angle, classView, stop, view);
        },
        true);
    // ran covers a cancelled or failed run, and made a piece of work that returned early.
    if (!ran || !made)
        return false;
    if (turnSource)
    {
        turnedSource = std::move(source);
        turnedSourceCopy = std::move(copy);
        turnedSourceAngle = angle;
    }
    if (turnClass)
        classView = std::move(view);
    return true;
}

// Moves the turned class image out for the caller. It leaves classView.turned empty, which
// TurnViews and RefreshDestinationView read as missing and make again if needed. An empty result
// means that the panel is not turned or that no picture fits the present angle and class image.
cv::Mat IdentifyColourDialog::TakeTurnedClassImage()
{
    if (rotationAngle == 0.0 || classView.angle != rotationAngle || classView.of.data != destinationImage.data)
        return cv::Mat();
    return std::move(classView.turned);
}

// Makes the view for an image that is not yet destinationImage and parks it in preparedView.
// ShowState or CalculateKMeans adopts it once the image has become the current one. The empty
// ClassView passed along means that the copy is made afresh.
bool IdentifyColourDialog::PrepareView(const cv::Mat& image, const std::atomic<bool>* stop)
{
    // On the edit's worker: the window reads neither the angle nor the view before it has ended.
    static const std::atomic<bool> never{false};
    return MakeClassView(image, rotationAngle, ClassView(), stop ? *stop : never, preparedView);
}

std::vector<Class> IdentifyColourDialog::GetRows() const
{
    return legendModel->GetClasses();
}

std::vector<unsigned> IdentifyColourDialog::SaveSelection() const
{
    wxDataViewItemArray items;
    classList->GetSelections(items);
    std::vector<unsigned> rows;
    const unsigned count = legendModel->GetCount();
    for (const auto& item : items)
    {
        const unsigned row = legendModel->GetRow(item);
        // Leaves out items that have no row in the model, so callers can use the result to index
        // GetClasses() without a check of their own.
        if (item.IsOk() && row < count)
            rows.push_back(row);
    }
    return rows;
}

// Puts rows, selection and class view on screen together. destinationImage has to be the new image
// already, because the prepared view is matched against it. Without a match RefreshDestinationView
// works from what it has.
void IdentifyColourDialog::ShowState(const std::vector<Class>& rows, const std::vector<unsigned>& selection)
{
    // The view made of the new class image on the edit's worker.
    if (preparedView.of.data == destinationImage.data)
        classView = std::move(preparedView);
    // Whether it was adopted or not, the prepared view is let go here, which frees its images and
    // keeps a later call from taking it.
    preparedView = ClassView();
    legendModel->SetClasses(rows);
    classList->UnselectAll();
    // A saved selection may come from a longer list: with rows 1 and 4 saved and three rows left,
    // there is no row 4 to select.
    for (const unsigned row : ClassEdits::ValidRows(selection, rows.size()))
        classList->Select(legendModel->GetItem(row));
    RefreshDestinationView();
}

void IdentifyColourDialog::ShowRefusal(const wxString& message)
{
    wxMessageBox(message, wxTheApp->GetAppDisplayName(), wxOK, this);
}

void IdentifyColourDialog::CalculateKMeans()
{
    // The quantisation reads only the source image, which never changes, and writes only what it
    // found. It draws from the window thread's random numbers and hands them back, so that the
    // next search goes on from where this one left them and may find other colours.
    ComplaintsToPane complaints(logText);
    IdentifyColourInput found;
    // OpenCV keeps one generator for each thread, so the worker would otherwise draw from its own.
    // With the state carried in and out, the sequence goes on across searches.
    cv::RNG rng = cv::theRNG();
    const bool ran = RunLongWork(_("Finding the colours..."), _("find the colours"), [&](const std::atomic<bool>&) {
        cv::theRNG() = rng;
        // No stop flag is passed, so a search started from the popup runs to its end.
        FindColours(sourceImage, colourSettings, nullptr, found);
        rng = cv::theRNG();
        // The class view's pictures of the new class image, turned too on a turned panel.
        if (found.found)
            PrepareView(found.destinationImage, nullptr);
    });
    cv::theRNG() = rng;
    // A search that failed on its way (its view's pictures, say) changes nothing either.
    found.found = found.found && ran;
    if (found.found)
    {
        // The image is set first, as the prepared view is recognised by having the same pixels.
        // The search's worker has made that view, so the refresh below has no turning left to do.
        destinationImage = std::move(found.destinationImage);
        if (preparedView.of.data == destinationImage.data)
            classView = std::move(preparedView);
        legendModel->SetClasses(found.classes);
        classList->UnselectAll();
        commandProcessor->MarkAsSaved();
        RefreshDestinationView();
    }
    preparedView = ClassView();
    // After a failed search the old classes stay on screen, but OK is turned off until a search
    // succeeds.
    FindWindow(wxID_OK)->Enable(found.found);
}

void IdentifyColourDialog::OnSettings(wxCommandEvent&)
{
    // The quantisation settings, edited in a popup and sent back on Apply.
    class SettingsPopup : public wxPopupTransientWindow
    {
    public:
        SettingsPopup(wxWindow* parent, const KMeansSettings& settings)
            : wxPopupTransientWindow(parent, wxBORDER_SIMPLE | wxPU_CONTAINS_CONTROLS)
        {
            SetBackgroundColour(DialogBackground());
            const int border = wxSizerFlags::GetDefaultBorder();
            auto* sizer = new wxBoxSizer(wxVERTICAL);
            auto* colourBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Colour Settings"),
                                                                   wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
                                                   wxVERTICAL);
            wxWindow* colourParent = colourBox->GetStaticBox();
            // Adds one labelled spin control and returns it, so that OnApply can read it later.
            // The lower limit is 1 for both uses: 1 to 50 classes and 1 to 10 attempts.
            auto spinRow = [colourParent, colourBox](const wxString& text, int max, long style, int value) {
                auto* row = new wxBoxSizer(wxHORIZONTAL);
                row->Add(new wxStaticText(colourParent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                                          "staticText"),
                         0, wxALIGN_CENTER_VERTICAL | wxALL, wxSizerFlags::GetDefaultBorder());
                auto* spin = new wxSpinCtrl(colourParent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                            style, 1, max, value, "wxSpinCtrl");
                row->Add(spin, 1, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
                colourBox->Add(row, 1, wxEXPAND);
                return spin;
            };
            classesSpin = spinRow(_("Classes to find:"), 50, wxSP_ARROW_KEYS, settings.classesToFind);
            attemptsSpin = spinRow(_("Attempts:"), 10, wxSP_ARROW_KEYS | wxSP_WRAP, settings.attempts);
            autoCheck = new wxCheckBox(colourParent, wxID_ANY, _("Auto optimise"), wxDefaultPosition, wxDefaultSize,
                                       0, wxDefaultValidator, "check");
            autoCheck->SetValue(settings.autoOptimise);
            colourBox->Add(autoCheck, 0, wxALL, border);
            sizer->Add(colourBox, 0, wxEXPAND | wxALL, border);

            auto* analysisBox = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Analysis Settings"),
                                                                     wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
                                                     wxVERTICAL);
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            closeCheck = new wxCheckBox(analysisBox->GetStaticBox(), wxID_ANY, _("Close small objects"),
                                        wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
            closeCheck->SetToolTip(_("Clean unconnected objects with area less than 10 pixels"));
            closeCheck->SetValue(settings.closeSmallObjects);
            row->Add(closeCheck, 0, wxALIGN_CENTER_VERTICAL);
            analysisBox->Add(row, 0, wxEXPAND | wxALL, border);
            sizer->Add(analysisBox, 0, wxEXPAND | wxALL, border);

            auto* apply = new wxButton(this, wxID_ANY, _("Apply"), wxDefaultPosition, wxDefaultSize, 0,
                                       wxDefaultValidator, "button");
            apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
            sizer->Add(apply, 0, wxEXPAND | wxALL, border);
            SetSizerAndFit(sizer);
        }

    private:
        void OnApply()
        {
            // The values are given by position, so their order here must follow the order of the
            // fields in KMeansSettings.
            KMeansSettings settings{classesSpin->GetValue(), attemptsSpin->GetValue(), autoCheck->GetValue(),
                                    closeCheck->GetValue()};
            wxCommandEvent event(EVT_KMEANS_RECALCULATE, GetId());
            event.SetEventObject(this);
            // The event carries the address of a local. This works because ProcessEvent runs the
            // handler before it returns; a queued event would find the settings gone.
            event.SetClientData(&settings);
            GetParent()->GetEventHandler()->ProcessEvent(event);
        }

        // A dismissed popup is destroyed, not kept hidden: each click on the gear makes a new one.
        // The toolkit's own dismissal comes through here too, before OnDismiss.
        void Dismiss() override
        {
            wxPopupTransientWindow::Dismiss();
            // Dismiss can be called again before the deferred call has run, and Destroy must not
            // be scheduled twice. It is deferred because code of the popup, such as the handler of
            // its button, may still be running.
            if (!destroying)
            {
                destroying = true;
                CallAfter([this] { Destroy(); });
            }
        }

        bool destroying = false;

        wxSpinCtrl* classesSpin = nullptr;
        wxSpinCtrl* attemptsSpin = nullptr;
        wxCheckBox* autoCheck = nullptr;
        wxCheckBox* closeCheck = nullptr;
    };

    // The popup starts from the settings applied last, not from the defaults.
    popups.Open(new SettingsPopup(this, colourSettings));
}

void IdentifyColourDialog::OnKmeansRecalculate(wxCommandEvent& event)
{
    // Asked before the payload is looked at, so any answer but Yes leaves both the settings and
    // the edited classes alone.
    if (commandProcessor->IsDirty() &&
        wxMessageBox(_("Changes have been made to the class colour table.\n\n\t\t\tDiscard changes before running "
                       "automatic colour identification?"),
                     wxTheApp->GetAppDisplayName(), wxYES_NO, this) != wxYES)
        return;
    const auto* settings = static_cast<const KMeansSettings*>(event.GetClientData());
    if (!settings)
    {
        wxLogDebug("Colour id: Payload invalid");
        return;
    }
    // Copied by value, since the payload lives only as long as the event. The new settings are
    // kept even if the search that follows fails.
    colourSettings = *settings;
    CalculateKMeans();
}

// Keeps the two images in step: the transform reported by one panel is set on the other, and never
// on the sender.
void IdentifyColourDialog::OnPanZoomChanged(wxNotifyEvent& event)
{
    const auto* transform = static_cast<const PanZoomTransform*>(event.GetClientData());
    if (!transform)
    {
        wxLogDebug("Payload transform invalid");
        return;
    }
    const wxPoint2DDouble offset(transform->offsetX, transform->offsetY);
    if (event.GetEventObject() == sourcePanel)
        destinationPanel->SetTransform(transform->zoom, offset);
    else if (event.GetEventObject() == destinationPanel)
        sourcePanel->SetTransform(transform->zoom, offset);
    else
        wxLogDebug("OnPanZoomChanged: Event object not recognised");
}

void IdentifyColourDialog::OnCharHook(wxKeyEvent& event)
{
    // An exact comparison, so Ctrl+Shift+Z is not taken for undo.
    const bool control = event.GetModifiers() == wxMOD_CONTROL;
    const int key = event.GetKeyCode();
    // The key is used up even when there is nothing to undo. A text field with the focus therefore
    // does not run an undo of its own, and Ctrl+Y below works the same way.
    if (control && key == 'Z')
    {
        if (commandProcessor->CanUndo())
            commandProcessor->Undo();
        return;
    }
    if (control && key == 'Y')
    {
        if (commandProcessor->CanRedo())
            commandProcessor->Redo();
        return;
    }
    // Delete removes the selected classes when the class list has the focus.
    const wxWindow* focus = wxWindow::FindFocus();
    // The focus may sit on a child window inside the list control, not on the control itself, so
    // descendants count too.
    const bool inList = focus && (focus == classList || classList->IsDescendant(const_cast<wxWindow*>(focus)));
    if (inList && event.GetModifiers() == wxMOD_NONE && key == WXK_DELETE)
    {
        SubmitCommand(new RemoveClassesCommand(this));
        return;
    }
    // Passes on keys not handled above; without it no control in the dialog would receive them.
    event.Skip();
}

// The event may come without a column. The column under the mouse is then looked up, with the
// position turned into the list's own coordinates. The result can still be null when no column
// lies there.
wxDataViewColumn* IdentifyColourDialog::GetContextMenuColumn(const wxDataViewEvent& event) const
{
    wxDataViewColumn* column = event.GetDataViewColumn();
    if (!column)
    {
        wxDataViewItem item;
        classList->HitTest(classList->ScreenToClient(wxGetMousePosition()), item, column);
    }
    return column;
}

void IdentifyColourDialog::OnClassContextMenu(wxDataViewEvent& event)
{
    const wxDataViewItem item = event.GetItem();
    const wxDataViewColumn* column = GetContextMenuColumn(event);
    if (!item.IsOk() || !column ||
        (column->GetModelColumn() != LegendColumn::Colour && column->GetModelColumn() != LegendColumn::ClassName))
        return;

    // Starting above wxID_HIGHEST keeps these ids apart from the standard ones, which matters
    // because wxID_UNDO and wxID_REDO are in the same menu and the same switch.
    enum
    {
        MergeFirst = wxID_HIGHEST + 1,
        MergeLast,
        Remove,
        Clean
    };
    wxMenu menu;
    // Merging needs at least two classes, so the entries are left out for a smaller selection.
    if (SaveSelection().size() > 1)
    {
        menu.Append(MergeFirst, _("Merge (Keep First)"), _("Merge selected classes, keeping the first selected colour"));
        menu.Append(MergeLast, _("Merge (Keep Last)"), _("Merge selected classes, keeping the last selected colour"));
        menu.AppendSeparator();
    }
    menu.Append(Remove, _("Remove"), _("Remove selected classes"));
    menu.AppendSeparator();
    menu.Append(Clean, _("Clean"), _("Clean the selected class"));
    menu.AppendSeparator();
    menu.Append(wxID_UNDO, commandProcessor->GetUndoMenuLabel(), _("Undo the last command"))
        ->Enable(commandProcessor->CanUndo());
    menu.Append(wxID_REDO, commandProcessor->GetRedoMenuLabel(), _("Redo the last command"))
        ->Enable(commandProcessor->CanRedo());

    // Waits for the choice and returns its id. A menu closed without a choice ends in the default
    // branch.
    switch (GetPopupMenuSelectionFromUser(menu))
    {
    case MergeFirst:
        SubmitCommand(new MergeClassesCommand(this, true));
        break;
    case MergeLast:
        SubmitCommand(new MergeClassesCommand(this, false));
        break;
    case Remove:
        SubmitCommand(new RemoveClassesCommand(this));
        break;
    case Clean:
    {
        // The command is given the colours of the selected classes instead of their row numbers.
        const auto classes = legendModel->GetClasses();
        std::vector<Class> selected;
        for (const unsigned row : SaveSelection())
            selected.push_back(classes[row]);
        SubmitCommand(
            new CleanClassesCommand(this, GetClassColours(selected), GetAppSettings().cleanMethod, cleanArea));
        break;
    }
    case wxID_UNDO:
        if (commandProcessor->CanUndo())
            commandProcessor->Undo();
        break;
    case wxID_REDO:
        if (commandProcessor->CanRedo())
            commandProcessor->Redo();
        break;
    default:
        break;
    }
}

// Cleans all classes, where the context menu cleans the selected ones. On a turned panel this
// includes the background class, which is not in the list.
void IdentifyColourDialog::OnClean(wxCommandEvent&)
{
    SubmitCommand(
        new CleanClassesCommand(this, GetClassColours(GetClasses(true)), GetAppSettings().cleanMethod, cleanArea));
}

// Gives an edit the means to run on a worker with a Cancel option. False means that it was
// cancelled or failed. A view prepared for the abandoned image is then dropped, so that it is not
// held on to.
bool IdentifyColourDialog::RunLongEdit(const wxString& text,
                                       const std::function<void(const std::atomic<bool>* stop)>& edit)
{
    const bool ran =
        RunLongWork(text, _("change the classes"), [&edit](const std::atomic<bool>& stop) { edit(&stop); }, true);
    if (!ran)
        preparedView = ClassView();
    return ran;
}

// Runs work on a worker through WorkRunner and returns once it has ended. Only an outcome of Done
// gives true, so a caller should take over results after true alone. The work must not touch
// controls, and it has to watch the stop flag itself for a cancel to take effect.
bool IdentifyColourDialog::RunLongWork(const wxString& text, const wxString& what,
                                       const std::function<void(const std::atomic<bool>& stop)>& work, bool canCancel)
{
    // What the work's image utilities complain of is kept and told here once it has ended: the
    // log pane belongs to this thread.
    std::ostringstream complaints;
    WorkRunner::Task task;
    task.parent = this;
    task.title = GetTitle();
    task.text = text;
    task.what = what;
    // A panel too large for the memory left ends the work, not the program: the work then
    // changes nothing.
    task.showFailure = [this](const wxString& message) { ShowRefusal(message); };
    task.canCancel = canCancel;
    // GTK takes the focus from the controls the runner disables: it goes back where it was, so
    // that the keys of the class list (Delete, Ctrl+Z) still reach it after an edit.
    const wxWeakRef<wxWindow> focus(wxWindow::FindFocus());
    const WorkRunner::Outcome outcome = WorkRunner::Run(task, [this, &work, &complaints](WorkProgress& progress) {
        // The redirection belongs to the thread that makes it, so it is set up inside the work and
        // not beside the stream above.
        ImageUtils::ErrorsTo errors(complaints);
        // An optional hook, called on the worker just before the work begins.
        if (duringLongEdit)
            duringLongEdit();
        work(progress.StopFlag());
    });
    // Back on the calling thread, the gathered text goes to wherever this thread's errors are led
    // at the moment: to the log pane when a caller such as SubmitCommand holds a ComplaintsToPane.
    ImageUtils::Errors() << complaints.str();
    // The focus is moved only if its window is still usable and has really lost it.
    if (focus && focus->IsEnabled() && focus->IsShownOnScreen() && wxWindow::FindFocus() != focus.get())
        focus->SetFocus();
    return outcome == WorkRunner::Outcome::Done;
}

// The processor takes ownership of the command: it stores one that succeeds and deletes one that
// fails, so callers pass a new object and do not touch it afterwards.
void IdentifyColourDialog::SubmitCommand(wxCommand* command)
{
    ComplaintsToPane complaints(logText);
    wxBusyCursor busy;
    commandProcessor->Submit(command, true);
}

// Copies the values from dimensions, which holds the truth, to the members and the fields.
// ChangeValue sends no text event, unlike SetValue, so the handlers of these fields are not set
// off in turn. Passing false leaves the pixel size field as the user typed it.
void IdentifyColourDialog::UpdateDimensionFields(bool pixelSizeField)
{
    pixelSize = dimensions.PixelSize();
    scaleFactor = dimensions.ScaleFactor();
    if (pixelSizeField)
        pixelSizeText->ChangeValue(FormatFixed(pixelSize, 6));
    panelWidthText->ChangeValue(FormatFixed(dimensions.PanelWidth(), 3));
    panelHeightText->ChangeValue(FormatFixed(dimensions.PanelHeight(), 3));
}

void IdentifyColourDialog::ShowInvalidEntry(wxWindow* field, const wxString& message)
{
    // A spin control is not a wxTextCtrl, so a refused scale factor gets the tooltip without the
    // coloured field and message line.
    if (auto* text = dynamic_cast<wxTextCtrl*>(field))
        ShowEntryState(text, message);
    wxRichToolTip tip(_("Invalid entry"), message);
    // The tooltip's text takes the theme's text colour: its background must contrast with it.
    if (TextIsLight())
        tip.SetBackgroundColour(wxColour(0x3C, 0x3C, 0x3C), wxColour(0x2A, 0x2A, 0x2A));
    else
        tip.SetBackgroundColour(wxColour(0xFF, 0xFF, 0xFF), wxColour(0xE4, 0xE5, 0xF0));
    tip.ShowFor(field);
}

// An empty refusal means that the entry was accepted. The colours are chosen for the theme at each
// call, so a refusal after a change of theme is still readable.
void IdentifyColourDialog::ShowEntryState(wxTextCtrl* field, const wxString& refusal)
{
    if (!field || !entryMessage)
        return;
    const bool light = TextIsLight();
    auto clear = [](wxTextCtrl* text) {
        // The null colour takes the field back to its default look, whatever the theme.
        text->SetBackgroundColour(wxNullColour);
        text->SetForegroundColour(wxNullColour);
        text->Refresh();
    };
    if (refusal.empty())
    {
        // An accepted dimension makes the other two consistent again: they are rewritten from it.
        const bool dimension = field == pixelSizeText || field == panelWidthText || field == panelHeightText;
        // Accepting a panel width thus also clears a mark on the pixel size, but not one on the
        // clean area, which has nothing to do with the dimensions.
        for (wxTextCtrl* text : {pixelSizeText, panelWidthText, panelHeightText, cleanAreaText})
            if (text == field || (dimension && text != cleanAreaText))
                clear(text);
    }
    else
    {
        field->SetBackgroundColour(light ? wxColour(0x5C, 0x1A, 0x1A) : wxColour(0xFF, 0xD6, 0xD6));
        field->SetForegroundColour(light ? *wxWHITE : *wxBLACK);
    }
    field->Refresh();
    entryMessage->SetForegroundColour(light ? wxColour(0xFF, 0x8A, 0x80) : wxColour(0xB0, 0x00, 0x20));
    // This runs at each keystroke, so the box is laid out again only when the message has changed.
    if (entryMessage->GetLabel() != refusal)
    {
        entryMessage->SetLabel(refusal);
        entryMessage->GetParent()->Layout();
    }
}

// Fits the wanted size into the work area and centres it there. On an area of 1920 x 1040 at the
// origin, a size of 800 x 700 goes to (560, 170). The size is cut down first and raised to the
// minimum afterwards; the constructor has already limited that minimum to the display.
void IdentifyColourDialog::PlaceOnDisplay()
{
    const wxRect area = DisplayArea(GetParent());
    wxSize size = wantedSize.IsFullySpecified() ? wantedSize : GetSize();
    size.DecTo(area.GetSize());
    size.IncTo(GetMinSize());
    if (GetSize() != size)
        SetSize(size);
    SetPosition(wxPoint(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2));
}

void IdentifyColourDialog::OnRotation(wxSpinDoubleEvent& event)
{
    const double before = rotationAngle;
    // TurnViews and the refresh read the member, so the new angle is stored before it is known
    // whether the turn succeeds.
    rotationAngle = event.GetValue();
    if (!TurnViews())
    {
        // Cancelled or failed: the panel stays turned as it was.
        rotationAngle = before;
        rotationSpin->SetValue(before);
        return;
    }
    // Passes the size of the turned image to dimensions, so it has to come before the fields are
    // rewritten.
    RefreshSourceView();
    UpdateDimensionFields(false);
}

// A refused factor leaves the width and height fields as they are. An accepted one rewrites them,
// while the pixel size field keeps the user's text.
void IdentifyColourDialog::OnScaleFactor(wxSpinDoubleEvent& event)
{
    const wxString refusal = dimensions.SetScaleFactor(event.GetValue());
    if (!refusal.empty())
    {
        ShowInvalidEntry(scaleFactorSpin, refusal);
        return;
    }
    UpdateDimensionFields(false);
}

void IdentifyColourDialog::OnPixelSizeText(wxCommandEvent&)
{
    // Text that cannot be read as a number, such as an empty field, is passed on as 0.0 and so
    // judged in the same way as a typed zero.
    const wxString refusal = dimensions.SetPixelSize(NumberField::Read(pixelSizeText).value_or(0.0));
    ShowEntryState(pixelSizeText, refusal);
    if (!refusal.empty())
        return;
    UpdateDimensionFields(false);
}

// The width sets the pixel size, and the height follows from it. The width field itself is not
// rewritten, because that would change the text under the user's cursor.
void IdentifyColourDialog::OnPanelWidthText(wxCommandEvent&)
{
    const wxString refusal = dimensions.SetPanelWidth(NumberField::Read(panelWidthText).value_or(0.0));
    ShowEntryState(panelWidthText, refusal);
    if (!refusal.empty())
        return;
    pixelSize = dimensions.PixelSize();
    pixelSizeText->ChangeValue(FormatFixed(pixelSize, 6));
    panelHeightText->ChangeValue(FormatFixed(dimensions.PanelHeight(), 3));
}

// Unlike the width, the height is met by changing the scale factor. The pixel size and width
// fields stay untouched.
void IdentifyColourDialog::OnPanelHeightText(wxCommandEvent&)
{
    const wxString refusal = dimensions.SetPanelHeight(NumberField::Read(panelHeightText).value_or(0.0));
    ShowEntryState(panelHeightText, refusal);
    if (!refusal.empty())
        return;
    scaleFactor = dimensions.ScaleFactor();
    scaleFactorSpin->SetValue(scaleFactor);
}

// A refused entry leaves cleanArea at its last valid value. Deleting "25" digit by digit passes
// through "2", so the area stays 2 while the field is empty.
void IdentifyColourDialog::OnCleanAreaText(wxCommandEvent&)
{
    const auto area = NumberText::ParseLeadingInt(cleanAreaText->GetValue().utf8_string());
    const bool valid = area && *area > 0;
    ShowEntryState(cleanAreaText, valid ? wxString() : _("An integer greater than 0 must be entered"));
    if (!valid)
        return;
    cleanArea = *area;
}

void IdentifyColourDialog::OnOK(wxCommandEvent&)
{
    // Everything is checked before anything is cleaned up, so a refused OK keeps the dialog and
    // its history as they were.
    const wxString refusal = dimensions.SetPixelSize(NumberField::Read(pixelSizeText).value_or(0.0));
    if (!refusal.empty())
    {
        ShowInvalidEntry(pixelSizeText, refusal);
        return;
    }
    // Runs the validators of the fields, including those inside the static boxes.
    if (!Validate())
        return;
    pixelSize = dimensions.PixelSize();
    scaleFactor = dimensions.ScaleFactor();
    Finish();
    // EndModal is only allowed while the dialog runs modally. Otherwise the dialog is hidden, not
    // destroyed, so its return code and results can still be read.
    if (IsModal())
        EndModal(wxID_OK);
    else
    {
        SetReturnCode(wxID_OK);
        Hide();
    }
}

void IdentifyColourDialog::OnCancel(wxCommandEvent&)
{
    // With no edits since the last search the dialog closes without a question. Any answer but
    // Yes, No and Cancel alike, keeps it open.
    if (commandProcessor->IsDirty() &&
        wxMessageBox(_("Changes have been made\n\nAre you sure you want to cancel the Panel import?"),
                     wxTheApp->GetAppDisplayName(), wxYES_NO | wxCANCEL | wxICON_WARNING, this) != wxYES)
        return;
    Finish();
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
    {
        SetReturnCode(wxID_CANCEL);
        Hide();
    }
}

// Reached from OK, from Cancel and from the destructor. The flag makes a second call do nothing,
// so the log target is handed back just once.
void IdentifyColourDialog::Finish()
{
    if (finished)
        return;
    finished = true;
    // The commands were made with a pointer to this dialog, so they are cleared while it still
    // exists.
    commandProcessor->ClearCommands();
    // SetActiveTarget returns the target it replaces, which the check has shown to be the dialog's
    // own, and that one is deleted. If another target is active by now, it is left in place.
    if (wxLog::GetActiveTarget() == dialogLogTarget)
        delete wxLog::SetActiveTarget(previousLogTarget);
    dialogLogTarget = nullptr;
}
