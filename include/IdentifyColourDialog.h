#pragma once

#include <functional>

#include <atomic>
#include <vector>

#include <opencv2/core.hpp>
#include <wx/cmdproc.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Class.h"
#include "ClassEditTarget.h"
#include "KMeansSettings.h"
#include "LegendModel.h"
#include "LogCollector.h"
#include "MarkedMeans.h"
#include "PanelDimensions.h"
#include "PopupHost.h"

class PanZoomImagePanel;

// What the colour-identification dialog opens with: the picture and the colours proposed for it.
// IdentifyColourDialog::Prepare makes it without touching a window, on any thread.
struct IdentifyColourInput
{
    cv::Mat sourceImage;         // 8-bit BGRA, the picture handed in
    cv::Mat destinationImage;    // the class image; blank when the quantisation made none
    std::vector<Class> classes;  // one row per colour found (after the cleaning of small objects)
    KMeansSettings settings;     // what the colours were found with
    bool found = false;          // the quantisation made a class image
    bool stopped = false;        // the preparation was told to stop and its results are incomplete
    LogRecords log;              // what the preparation logged, in order, for the dialog's own log
    // The smaller copies the views of a large picture draw from (MarkedMeans::MakeCopy), made
    // here so that the dialog's window never reads either picture whole; empty for small ones.
    MarkedMeans::Copy sourceCopy;
    MarkedMeans::Copy destinationCopy;
};

// The modal dialog through which an imported image becomes a panel: it proposes classes by
// colour quantisation, lets the user merge, remove and clean them with undo and redo while the
// source and class images are compared side by side, and collects the panel's rotation, pixel
// size and vertical scale factor. It works on its own copies; after wxID_OK the caller reads
// GetClasses(true), pixelSize, scaleFactor, rotationAngle and destinationImage.
class IdentifyColourDialog : public wxDialog, public ClassEditTarget
{
public:
    // The dialog only shows what was prepared; the heavy work is done by Prepare beforehand.
    IdentifyColourDialog(wxWindow* parent, int id, IdentifyColourInput input, const wxString& title,
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                         long style = wxCAPTION | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    ~IdentifyColourDialog() override;

    // Quantises an 8-bit BGRA picture with the settings and, when they say so, cleans the small
    // objects of the class image. It touches no window and may run on any thread; stop (when
    // given) is checked between the steps.
    static IdentifyColourInput Prepare(const cv::Mat& image, const KMeansSettings& settings,
                                       const std::atomic<bool>* stop = nullptr);

    // The rows as plain values; with the background, a transparent class is appended for a
    // rotated panel that has none, since rotation brings transparent corners.
    std::vector<Class> GetClasses(bool withBackground) const;
    // Show the source and the class image turned by rotationAngle. The turned images are made
    // once for each angle and class image, on a worker behind the runner's progress with a
    // Cancel (TurnViews); a selection change turns nothing again.
    void RefreshSourceView();
    void RefreshDestinationView();
    // Quantises the source image with colourSettings and makes one class per colour found.
    void CalculateKMeans();
    // After OK, on a turned panel: the class image turned by rotationAngle as the view showed it,
    // taken out of the dialog; empty when the panel is not turned or the view's is not of the
    // class image.
    cv::Mat TakeTurnedClassImage();

    // The class edits' view of the dialog.
    std::vector<Class> GetRows() const override;
    std::vector<unsigned> SaveSelection() const override;
    cv::Mat& ClassImage() override { return destinationImage; }
    void ShowState(const std::vector<Class>& rows, const std::vector<unsigned>& selection) override;
    void ShowRefusal(const wxString& message) override;
    // On a worker thread, with the dialog drawn and its input held, and a progress dialog with
    // Cancel once the edit takes more than a moment.
    bool RunLongEdit(const wxString& text, const std::function<void(const std::atomic<bool>* stop)>& edit) override;
    // The class view's pictures of a new class image (its copy, and on a turned panel the turned
    // image and its copy), kept for ShowState.
    bool PrepareView(const cv::Mat& image, const std::atomic<bool>* stop) override;
    // The same for any long work of the dialog; what names it in a failure's message. True when
    // the work ran to its end; with canCancel a Cancel sets the stop the work is handed.
    bool RunLongWork(const wxString& text, const wxString& what,
                     const std::function<void(const std::atomic<bool>& stop)>& work, bool canCancel = false);

    wxCommandProcessor* GetCommandProcessor() { return commandProcessor; }
    // The class-list column that a context-menu event is for; GTK leaves it out of the event, so
    // it is then found under the pointer.
    wxDataViewColumn* GetContextMenuColumn(const wxDataViewEvent& event) const;

    PanZoomImagePanel* sourcePanel = nullptr;
    PanZoomImagePanel* destinationPanel = nullptr;
    wxButton* settingsButton = nullptr;
    wxButton* cleanButton = nullptr;
    wxTextCtrl* cleanAreaText = nullptr;
    wxDataViewCtrl* classList = nullptr;
    wxObjectDataPtr<LegendModel> legendModel;
    wxSpinCtrlDouble* rotationSpin = nullptr;
    wxSpinCtrlDouble* scaleFactorSpin = nullptr;
    wxTextCtrl* pixelSizeText = nullptr;
    wxTextCtrl* panelWidthText = nullptr;
    wxTextCtrl* panelHeightText = nullptr;
    wxTextCtrl* logText = nullptr;
    // Says what is wrong with the value being typed into a dimension field, below the fields.
    wxStaticText* entryMessage = nullptr;

    cv::Mat sourceImage;       // the image handed in; never modified
    cv::Mat destinationImage;  // the class image (unrotated, the source's size)
    // The source view's copy made ahead.
    MarkedMeans::Copy sourceCopy;
    KMeansSettings colourSettings;
    int cleanArea = 10;
    // Called on the worker thread as a long edit begins (tests hold the edit there).
    std::function<void()> duringLongEdit;
    // What a view of a class image draws from, made off the window's thread: the class image's
    // copy and, turned by angle, the turned image and its copy.
    struct ClassView
    {
        cv::Mat of;  // the class image they were made of (its pixels shared)
        MarkedMeans::Copy copy;
        double angle = 0.0;
        cv::Mat turned;
        MarkedMeans::Copy turnedCopy;
    };
    // The source turned by turnedSourceAngle, with its copy.
    cv::Mat turnedSource;
    MarkedMeans::Copy turnedSourceCopy;
    double turnedSourceAngle = 0.0;
    ClassView classView;
    double rotationAngle = 0.0;
    double pixelSize = 1.0;
    double scaleFactor = 1.0;

private:
    // Quantises and cleans as Prepare does, into the colours, class image and rows of into; its
    // source image and log are left alone.
    static void FindColours(const cv::Mat& source, const KMeansSettings& settings, const std::atomic<bool>* stop,
                            IdentifyColourInput& into);
    // Takes the prepared picture, class image and rows, and logs what the preparation logged.
    void ShowPrepared(IdentifyColourInput input);
    void CreateControls();
    wxSizer* CreateClassControls(wxWindow* box);
    wxSizer* CreateDimensionControls(wxWindow* box);

    void OnSettings(wxCommandEvent& event);
    void OnKmeansRecalculate(wxCommandEvent& event);
    void OnPanZoomChanged(wxNotifyEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnClassContextMenu(wxDataViewEvent& event);
    void OnClean(wxCommandEvent& event);
    void OnRotation(wxSpinDoubleEvent& event);
    void OnScaleFactor(wxSpinDoubleEvent& event);
    void OnPixelSizeText(wxCommandEvent& event);
    void OnPanelWidthText(wxCommandEvent& event);
    void OnPanelHeightText(wxCommandEvent& event);
    void OnCleanAreaText(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

    void SubmitCommand(wxCommand* command);
    void UpdateDimensionFields(bool pixelSizeField);
    void ShowInvalidEntry(wxWindow* field, const wxString& message);
    // While typing: a refused value colours the field and shows the refusal below the fields (a
    // rich tooltip would take the next typed keys); an accepted one clears both.
    void ShowEntryState(wxTextCtrl* field, const wxString& refusal);
    // The wanted size, kept inside the display's work area, centred on the display that shows
    // the main window.
    void PlaceOnDisplay();
    // Clears the history and gives the log back to its previous target; only the first call acts.
    void Finish();

    // Turns the source and the class image by rotationAngle where their turned images are of
    // another angle or image, through the runner; false, nothing changed, when cancelled or failed.
    bool TurnViews();
    // The view of the class image made on the worker by PrepareView, until ShowState takes it.
    ClassView preparedView;

    PanelDimensions dimensions;
    // The settings popup: Escape closes it alone, not the dialog behind it.
    PopupHost popups;
    wxSize wantedSize;
    wxCommandProcessor* commandProcessor = nullptr;
    wxLog* dialogLogTarget = nullptr;
    wxLog* previousLogTarget = nullptr;
    bool finished = false;
};
