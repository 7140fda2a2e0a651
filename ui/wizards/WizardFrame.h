#pragma once

#include "WizardFilePage.h"

#include "dialogs/DialogPrompts.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;
class TApplicationData;
class TImageEx;
class TImageList;

// What a wizard takes from its surroundings; tests replace what would
// wait or ask.
struct TWizardOptions {
    // Questions and messages; default: message boxes over the wizard.
    IDialogPrompts* Prompts = nullptr;
    // Waits that long while the window stays alive (the step marks' pauses);
    // default: an event loop.
    std::function<void(int ms)> Pause;
};

// What tells the wizards apart in the frame.
struct TWizardKind {
    QString Caption;             // the form's caption
    QString WelcomeSkipSetting;  // Boolean setting: skip the welcome page
    QString RestartSetting;      // Boolean setting: start over after a run
    QString ProgressCaption;     // caption of the progress page
};

// The frame every step-by-step wizard shares: a header with the active
// page's caption, pages without tabs, Back / Next / Cancel, the welcome,
// ready, progress and finished pages, the welcome skip and restart
// choices, and three step marks that show a run's progress.
//
// A wizard adds its pages in page order in its constructor (the frame's
// own ones through the Add...Sheet helpers), then calls FormCreate().
// Moving forward and back one page follow that order; the routing hooks
// say where a page leads otherwise. The run happens on the progress page
// and ends with ResetWizard().
//
// A run that fails stays on the progress page with the error shown; Back
// (to "Ready to Begin") and Cancel work, so the user can run it again. A
// close answered Yes during a run stops it at its next step or StopPoint:
// nothing more is sent, the wizard says what the run had already done, and
// closes.
class TWizardFrame : public QDialog {
    Q_OBJECT

public:
    static constexpr int PauseMs = 800;

    TWizardFrame(TApplicationData& data, QWidget* parent, TWizardKind kind, TWizardOptions options = {});
    ~TWizardFrame() override;

    QWidget* ActivePage() const;
    int ActivePageIndex() const;
    int PageCount() const;
    QWidget* Page(int index) const;
    // Makes the page active and runs the page-change steps (also when it
    // already was active).
    void SetActivePage(QWidget* page);
    // The header's caption: "   " and the active page's caption.
    QString HeaderCaption() const;

    QAction* NextAction() const { return nextAction_; }
    QAction* BackAction() const { return backAction_; }
    QAction* CancelAction() const { return cancelAction_; }
    QPushButton* NextButton() const { return nextButton_; }

    QWidget* WelcomeSheet() const { return welcomeSheet_; }
    QWidget* StartSheet() const { return startSheet_; }
    QWidget* ProgressSheet() const { return progressSheet_; }
    QWidget* FinishSheet() const { return finishSheet_; }
    QCheckBox* WelcomeCheckbox() const { return welcomeCheckbox_; }
    QRadioButton* FinishedRadioButton() const { return finishedRadioButton_; }
    QRadioButton* RestartRadioButton() const { return restartRadioButton_; }
    // What the last run did, on the Finished page; hidden when it said nothing.
    QLabel* SummaryLabel() const { return summaryLabel_; }
    TImageEx* StepImage(int step) const;
    QLabel* StepLabel(int step) const;

    // Brings the Next, Back and Cancel actions, and the wizard's own, up to
    // date. Handlers run through Guard do so afterwards by themselves.
    void UpdateActions();

    // The sentences of what the last run did, in order (NoteDone).
    const QStringList& DoneNotes() const { return doneNotes_; }
    // Whether the last run failed and waits on the progress page.
    bool RunFailed() const { return failed_; }

signals:
    // The wizard closed after a run that changed products; the main window
    // reloads its list then, once, rather than during the run.
    void ProductsChanged();

protected:
    TApplicationData& Data() const { return data_; }
    IDialogPrompts& Prompts() const { return *prompts_; }
    const TWizardKind& Kind() const { return kind_; }

    // A page with a picture on its left and the instruction texts above
    // the content; the content layout receives the page's own controls.
    struct TPage {
        QWidget* Sheet = nullptr;
        QVBoxLayout* Content = nullptr;
    };
    TPage AddPage(const QString& objectName, const QString& caption, const QStringList& instructions);
    // The frame's own pages, each with the wizard's texts.
    QWidget* AddWelcomeSheet(const QString& openingSentence);
    QWidget* AddStartSheet(const QStringList& texts);
    QWidget* AddProgressSheet(const QStringList& texts, const QStringList& stepLabels);
    QWidget* AddFinishSheet(const QString& completionSentence);
    // The page where the user names the wizard's workbook; `browse` runs
    // (guarded) when the browse button is clicked, and Next follows the text.
    TWizardFilePage* AddFilePage(const TWizardFileTexts& texts, std::function<void()> browse);
    // The content layout of a page made by AddPage or an Add...Sheet helper,
    // for controls a wizard adds to the frame's own pages.
    static QVBoxLayout* PageContent(QWidget* page);
    // The group box that holds a page's controls, as the pages show them.
    static class QGroupBox* AddGroup(QVBoxLayout* content, const QString& title);

    // Sets up the frame once the pages are there and opens the welcome page.
    void FormCreate();

    // Routing: the page Next / Back leads to from `page`; null: one page on / back.
    virtual QWidget* NextPage(QWidget* page) const;
    virtual QWidget* PreviousPage(QWidget* page) const;
    // Whether Next is enabled on `page` (never asked on the progress page).
    virtual bool CanGoNext(QWidget* page) const;
    // Asked when Next leaves `page`, after CanGoNext; false stays there
    // (a question the user answered No).
    virtual bool MayLeavePage(QWidget* page);
    // Focus and preparation for a page just made active.
    virtual void PreparePage(QWidget* page);
    // The enabling of the wizard's own actions; runs with UpdateActions.
    virtual void UpdatePageActions();
    // The wizard's one batch operation, marking its three steps.
    virtual void Run() = 0;
    // Back to the state of a new wizard; overrides end by calling this.
    virtual void ResetWizard();

    // The step marks: the step's picture shows it working and its label
    // turns bold, the window repaints, and the frame pauses; EndStep marks
    // the step done.
    // BeginStep also stops the run when the user closed the wizard meanwhile.
    void BeginStep(int step);
    void EndStep(int step);
    // Stops the run (by throwing) when the user closed the wizard during
    // it; a run calls it before each call that changes something.
    void StopPoint();
    // Records one sentence of what the run has done ("12 associations were
    // saved."): the Finished page shows them (or, when the wizard starts
    // over instead, a message), and so do a failure's and a stop's messages.
    void NoteDone(const QString& sentence);
    // "1 product", "3 products".
    static QString CountText(qsizetype count, const QString& one, const QString& many);
    // Asks for the main window's refresh (ProductsChanged) once the wizard
    // closes; a run that changed products calls it.
    void RefreshMainWindow();
    // Runs a handler, reporting what it throws as the application does.
    void Guard(const std::function<void()>& handler);
    // Asks Yes / No; true for Yes.
    bool Confirm(const QString& text);

    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PageControlChange();
    void NextActionExecute();
    void BackActionExecute();
    void CancelActionExecute();
    bool FormCloseQuery();
    void RunProgress();
    bool SettingValue(const QString& name) const;
    void SetSettingValue(const QString& name, bool value);
    void ShowStepMark(int step, int picture, bool bold);

    TApplicationData& data_;
    TWizardKind kind_;
    TWizardOptions options_;
    std::unique_ptr<IDialogPrompts> ownPrompts_;
    IDialogPrompts* prompts_ = nullptr;

    QLabel* titleCaption_ = nullptr;
    TImageEx* titleImage_ = nullptr;
    QStackedWidget* pageControl_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* nextButton_ = nullptr;
    QAction* nextAction_ = nullptr;
    QAction* backAction_ = nullptr;
    QAction* cancelAction_ = nullptr;
    TImageList* images16_ = nullptr;
    TImageList* images48_ = nullptr;

    QWidget* welcomeSheet_ = nullptr;
    QWidget* startSheet_ = nullptr;
    QWidget* progressSheet_ = nullptr;
    QWidget* finishSheet_ = nullptr;
    QCheckBox* welcomeCheckbox_ = nullptr;
    QRadioButton* finishedRadioButton_ = nullptr;
    QRadioButton* restartRadioButton_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QList<TImageEx*> stepImages_;
    QList<QLabel*> stepLabels_;
    // Clears the step marks before a run.
    void ClearStepMarks();
    QString DoneText() const;
    // Closes the dialog, then says whether products changed.
    void CloseWizard(int result);

    bool running_ = false;
    bool goingBack_ = false;
    bool failed_ = false;
    bool stopRequested_ = false;
    bool productsChanged_ = false;
    int stopResult_ = QDialog::Rejected;
    QStringList doneNotes_;
    bool created_ = false;
};
