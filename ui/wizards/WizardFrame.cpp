/*
 * Provides the common dialog of the wizards: a title bar, a stack of pages, the Back, Next and
 * Cancel buttons, and the run that does the work. The pages are added first, then FormCreate
 * styles them and shows the first one. Page changes go through SetActivePage and
 * PageControlChange, and showing the progress page starts RunProgress, which calls Run and then
 * closes, stays for an error or moves on. The flags running_, failed_ and stopRequested_ connect
 * the run with the buttons and with done(), because events are still handled while the run is
 * under way.
 */
#include "WizardFrame.h"

#include "dialogs/DialogLook.h"
#include "dialogs/DialogPrompts.h"

#include "appdata/ApplicationData.h"
#include "controls/ImageEx.h"
#include "controls/ImageList.h"
#include "controls/LookHelpers.h"
#include "settings/Settings.h"
#include "util/SystemFuncs.h"

#include <QAction>
#include <QGridLayout>
#include <QGuiApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {

// Pictures of the frame's own 16-pixel list.
enum { StepWorkingPicture, StepDonePicture, NextPicture, FinishPicture };

const QString Blanks = QStringLiteral("   ");

// Unwinds a run the user stopped by closing the wizard.
struct TRunStopped {};

// The pause used when the options bring none. It waits in an event loop instead of sleeping, so
// the window repaints and the close box works meanwhile; callers must expect the wizard's state to
// have changed when it returns.
void eventLoopPause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The wizards' picture: a wand with a star, drawn in the palette's colours.
QPixmap wizardPicture(int size, const QWidget* widget)
{
    // Drawn with the screen's own pixels, so that it stays sharp on a scaled screen.
    const qreal ratio = widget ? widget->devicePixelRatioF() : qGuiApp->devicePixelRatio();
    // The pixmap is allocated in device pixels but painted in logical ones: size 48 at a ratio of
    // 1.5 gives 72 by 72 pixels, and the painter still sees 48 by 48.
    QPixmap pixmap((QSizeF(size, size) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The coordinates below are laid out on a 48 by 48 grid, so the 96 picture of a page is the
    // same drawing at twice the scale.
    p.scale(size / 48.0, size / 48.0);
    const QColor highlight = widget ? widget->palette().highlight().color() : QColor(0x2F, 0x6E, 0xB5);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 42), QPointF(28, 22));
    p.setPen(QPen(QColor(0xF0, 0xF0, 0xF0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(25, 25), QPointF(28, 22));
    QPainterPath star;
    const QPointF centre(34, 14);
    // Ten corners, 36 degrees apart, alternate between radius 12 and 5 and make a five-pointed
    // star. The angle starts at -90 degrees, which is up because y grows downwards, so the first
    // corner is (34, 2). That one must be a moveTo, or the outline would begin with a line from
    // the origin.
    for (int i = 0; i < 10; ++i) {
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double radius = i % 2 ? 5.0 : 12.0;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        i ? star.lineTo(point) : star.moveTo(point);
    }
    star.closeSubpath();
    p.setPen(QPen(highlight.darker(140), 1.5));
    p.setBrush(QColor(0xF5, 0xC5, 0x1E));
    p.drawPath(star);
    return pixmap;
}

// The instruction panel of a page: a light gradient behind the texts.
class GradientPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colours are read from the palette at each paint, so the panel follows a palette change
    // without being told.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
        const QColor base = palette().base().color();
        gradient.setColorAt(0, base);
        gradient.setColorAt(1, palette().window().color());
        p.fillRect(rect(), gradient);
    }
};

} // namespace

// Builds the frame around the pages but no page: the sheets do not exist yet, so whatever depends
// on them waits for FormCreate.
TWizardFrame::TWizardFrame(TApplicationData& data, QWidget* parent, TWizardKind kind, TWizardOptions options)
    : QDialog(parent), data_(data), kind_(std::move(kind)), options_(std::move(options))
{
    // ownPrompts_ owns only the default prompts. Prompts handed in by the caller are merely
    // pointed to and must outlive the frame.
    if (!options_.Prompts) {
        ownPrompts_ = std::make_unique<TDialogPrompts>(this);
        options_.Prompts = ownPrompts_.get();
    }
    prompts_ = options_.Prompts;
    if (!options_.Pause)
        options_.Pause = eventLoopPause;

    setWindowTitle(kind_.Caption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titlePanel = new QWidget(this);
    titlePanel->setObjectName(QStringLiteral("TitlePanel"));
    auto* titleLayout = new QHBoxLayout(titlePanel);
    titleLayout->setContentsMargins(12, 8, 12, 8);
    titleCaption_ = new QLabel(titlePanel);
    titleCaption_->setObjectName(QStringLiteral("TitleCaption"));
    titleImage_ = new TImageEx(titlePanel);
    titleImage_->setObjectName(QStringLiteral("TitleImage"));
    titleImage_->setFixedSize(48, 48);
    titleLayout->addWidget(titleCaption_, 1);
    titleLayout->addWidget(titleImage_);
    layout->addWidget(titlePanel);

    pageControl_ = new QStackedWidget(this);
    pageControl_->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(pageControl_, 1);

    auto* buttonPanel = new QWidget(this);
    buttonPanel->setObjectName(QStringLiteral("ButtonPanel"));
    auto* buttons = new QHBoxLayout(buttonPanel);
    buttons->setContentsMargins(12, 8, 12, 10);
    buttons->addStretch(1);
    backButton_ = new QPushButton(buttonPanel);
    backButton_->setObjectName(QStringLiteral("BackButton"));
    nextButton_ = new QPushButton(buttonPanel);
    nextButton_->setObjectName(QStringLiteral("NextButton"));
    cancelButton_ = new QPushButton(buttonPanel);
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));
    buttons->addWidget(backButton_);
    buttons->addWidget(nextButton_);
    buttons->addSpacing(12);
    buttons->addWidget(cancelButton_);
    layout->addWidget(buttonPanel);

    nextAction_ = new QAction(QStringLiteral("Next"), this);
    nextAction_->setObjectName(QStringLiteral("NextAction"));
    backAction_ = new QAction(QStringLiteral("Back"), this);
    backAction_->setObjectName(QStringLiteral("BackAction"));
    cancelAction_ = new QAction(QStringLiteral("Cancel"), this);
    cancelAction_->setObjectName(QStringLiteral("CancelAction"));
    dialoglook::BindButton(*nextButton_, *nextAction_);
    dialoglook::BindButton(*backButton_, *backAction_);
    dialoglook::BindButton(*cancelButton_, *cancelAction_);
    // Next and Back run through Guard, so an exception thrown by a page's code ends in a message
    // instead of leaving a Qt slot, where nothing could catch it properly.
    connect(nextAction_, &QAction::triggered, this, [this] { Guard([this] { NextActionExecute(); }); });
    connect(backAction_, &QAction::triggered, this, [this] { Guard([this] { BackActionExecute(); }); });
    connect(cancelAction_, &QAction::triggered, this, [this] { CancelActionExecute(); });
    // Enter presses Next. The other two buttons give up autoDefault, or they would take over Enter
    // as soon as they had the focus.
    nextButton_->setDefault(true);
    nextButton_->setAutoDefault(true);
    backButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    // The glyph sits right of the caption.
    nextButton_->setLayoutDirection(Qt::RightToLeft);
    nextButton_->setIconSize(QSize(16, 16));
}

// Defaulted here and not in the header, because destroying ownPrompts_ needs the complete type of
// the prompts.
TWizardFrame::~TWizardFrame() = default;

// ---- pages

TWizardFrame::TPage TWizardFrame::AddPage(const QString& objectName, const QString& caption,
                                          const QStringList& instructions)
{
    // The order of the AddPage calls is the order of the pages: Next and Back go one index up or
    // down unless NextPage or PreviousPage names another page. The window title of the sheet is
    // never shown as such; PageControlChange copies it into the header.
    auto* sheet = new QWidget(pageControl_);
    sheet->setObjectName(objectName);
    sheet->setWindowTitle(caption);
    auto* row = new QHBoxLayout(sheet);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto* picture = new QLabel(sheet);
    picture->setObjectName(objectName + QStringLiteral("Picture"));
    picture->setPixmap(wizardPicture(96, this));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    picture->setFixedWidth(110);
    row->addWidget(picture);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* panel = new GradientPanel(sheet);
    panel->setObjectName(objectName + QStringLiteral("Instructions"));
    auto* texts = new QVBoxLayout(panel);
    texts->setContentsMargins(8, 8, 8, 8);
    for (const QString& text : instructions) {
        auto* label = new QLabel(text, panel);
        label->setWordWrap(true);
        texts->addWidget(label);
    }
    if (instructions.isEmpty())
        panel->hide();
    column->addWidget(panel);
    auto* content = new QVBoxLayout;
    // PageContent finds this layout again by exactly this name, so the suffix must stay the same
    // in both places.
    content->setObjectName(objectName + QStringLiteral("Content"));
    column->addLayout(content, 1);
    row->addLayout(column, 1);

    pageControl_->addWidget(sheet);
    return {sheet, content};
}

QVBoxLayout* TWizardFrame::PageContent(QWidget* page)
{
    // Returns null for a null page and for a sheet that AddPage did not build, so callers must
    // check the result.
    return page ? page->findChild<QVBoxLayout*>(page->objectName() + QStringLiteral("Content")) : nullptr;
}

TWizardFilePage* TWizardFrame::AddFilePage(const TWizardFileTexts& texts, std::function<void()> browse)
{
    const TPage page =
        AddPage(texts.PageName, texts.Caption,
                {texts.Instruction,
                 QStringLiteral("Click the button to browse for the file or simply type type the path in below.")});
    // The box is created without a parent; adding it to the page's layout hands it to the sheet,
    // which then deletes it.
    auto* box = new TWizardFilePage(texts, page.Sheet);
    page.Content->addWidget(box, 1);
    connect(box->BrowseButton(), &QToolButton::clicked, this, [this, browse] { Guard(browse); });
    // Each change of the text asks CanGoNext again, so Next is enabled or disabled while the user
    // is still typing.
    connect(box->Edit(), &QLineEdit::textChanged, this, [this] { UpdateActions(); });
    return box;
}

QGroupBox* TWizardFrame::AddGroup(QVBoxLayout* content, const QString& title)
{
    auto* group = new QGroupBox(title);
    content->addWidget(group, 1);
    return group;
}

QWidget* TWizardFrame::AddWelcomeSheet(const QString& openingSentence)
{
    const TPage page = AddPage(
        QStringLiteral("WelcomeSheet"), QStringLiteral("Welcome"),
        {openingSentence,
         QStringLiteral("You may navigate through the pages in this wizard by clicking the Back and Next buttons "
                        "below.  Click Cancel at any time to exit the wizard."),
         QStringLiteral("In the future, if you would like to skip the Welcome screen when starting the wizard, select "
                        "the option below before clicking Next.")});
    welcomeCheckbox_ = new QCheckBox(QStringLiteral("Skip the Welcome screen when starting this wizard"), page.Sheet);
    welcomeCheckbox_->setObjectName(QStringLiteral("WelcomeCheckbox"));
    page.Content->addStretch(1);
    page.Content->addWidget(welcomeCheckbox_);
    welcomeSheet_ = page.Sheet;
    return welcomeSheet_;
}

QWidget* TWizardFrame::AddStartSheet(const QStringList& texts)
{
    const TPage page = AddPage(QStringLiteral("StartSheet"), QStringLiteral("Ready to Begin"), texts);
    page.Content->addStretch(1);
    startSheet_ = page.Sheet;
    return startSheet_;
}

QWidget* TWizardFrame::AddProgressSheet(const QStringList& texts, const QStringList& stepLabels)
{
    const TPage page = AddPage(QStringLiteral("ProgressSheet"), kind_.ProgressCaption, texts);
    auto* steps = new QGridLayout;
    steps->setColumnMinimumWidth(0, 20);
    steps->setColumnStretch(1, 1);
    // Steps count from 1 as in the object names, while the label texts, the grid rows and the two
    // lists count from 0. A text missing from stepLabels leaves an empty label.
    for (int step = 1; step <= 3; ++step) {
        auto* image = new TImageEx(page.Sheet);
        image->setObjectName(QStringLiteral("Step%1Image").arg(step));
        image->setFixedSize(16, 16);
        auto* label = new QLabel(stepLabels.value(step - 1), page.Sheet);
        label->setObjectName(QStringLiteral("Step%1Label").arg(step));
        steps->addWidget(image, step - 1, 0);
        steps->addWidget(label, step - 1, 1);
        stepImages_.append(image);
        stepLabels_.append(label);
    }
    page.Content->addLayout(steps);
    page.Content->addStretch(1);
    progressSheet_ = page.Sheet;
    return progressSheet_;
}

QWidget* TWizardFrame::AddFinishSheet(const QString& completionSentence)
{
    const TPage page =
        AddPage(QStringLiteral("FinishSheet"), QStringLiteral("Finished"),
                {completionSentence,
                 QStringLiteral("Click the Finish button below to exit the wizard.  In the future, if you would like "
                                "the wizard to start over upon completion, select that option below before clicking "
                                "Finish.")});
    finishedRadioButton_ = new QRadioButton(QStringLiteral("Show the Finished screen when this wizard completes"), page.Sheet);
    finishedRadioButton_->setObjectName(QStringLiteral("FinishedRadioButton"));
    // The two radio buttons exclude each other because they share the sheet as parent. This choice
    // is only a start; FormCreate sets both from the stored setting.
    finishedRadioButton_->setChecked(true);
    restartRadioButton_ = new QRadioButton(QStringLiteral("Show the Welcome screen when this wizard completes"), page.Sheet);
    restartRadioButton_->setObjectName(QStringLiteral("RestartRadioButton"));
    summaryLabel_ = new QLabel(page.Sheet);
    summaryLabel_->setObjectName(QStringLiteral("SummaryLabel"));
    summaryLabel_->setWordWrap(true);
    // A word longer than the line (a file name of one long piece) is cut at
    // the edge instead of widening the wizard past its buttons.
    summaryLabel_->setMinimumWidth(1);
    // In line with the instruction texts above it.
    summaryLabel_->setContentsMargins(8, 0, 8, 0);
    summaryLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summaryLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A run can name thousands of skipped rows: the summary scrolls in the
    // room above the choices instead of pushing them off the page.
    auto* summaryArea = new QScrollArea(page.Sheet);
    summaryArea->setObjectName(QStringLiteral("SummaryArea"));
    summaryArea->setFrameShape(QFrame::NoFrame);
    summaryArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The label takes the width of the area, which makes the text wrap and grow downwards, the one
    // direction with a scroll bar.
    summaryArea->setWidgetResizable(true);
    summaryArea->setWidget(summaryLabel_);
    summaryLabel_->setVisible(false);
    page.Content->addWidget(summaryArea, 1);
    page.Content->addWidget(finishedRadioButton_);
    page.Content->addWidget(restartRadioButton_);
    finishSheet_ = page.Sheet;
    return finishSheet_;
}

TImageEx* TWizardFrame::StepImage(int step) const
{
    // Takes a step from 1 up. A number outside the list gives null instead of failing, which
    // ShowStepMark and BeginStep rely on.
    return stepImages_.value(step - 1);
}

QLabel* TWizardFrame::StepLabel(int step) const
{
    return stepLabels_.value(step - 1);
}

QWidget* TWizardFrame::ActivePage() const
{
    return pageControl_->currentWidget();
}

int TWizardFrame::ActivePageIndex() const
{
    return pageControl_->currentIndex();
}

int TWizardFrame::PageCount() const
{
    return pageControl_->count();
}

QWidget* TWizardFrame::Page(int index) const
{
    return pageControl_->widget(index);
}

QString TWizardFrame::HeaderCaption() const
{
    return titleCaption_->text();
}

// ---- creation

void TWizardFrame::FormCreate()
{
    // Must be called once the four sheets have been added: the code below uses their check box,
    // radio buttons and step images, and the page flow compares pages with these pointers.
    Q_ASSERT(welcomeSheet_ && startSheet_ && progressSheet_ && finishSheet_);
    SetVistaFonts(this);
    dialoglook::SetFixedDialogFrame(*this);
    dialoglook::StyleFormBackground(*this);
    dialoglook::StyleHeaderPanel(*findChild<QWidget*>(QStringLiteral("TitlePanel")));
    QFont title = titleCaption_->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.25);
    titleCaption_->setFont(title);

    using dialoglook::Picture;
    images16_ = new TImageList(16, 16, this);
    // The order here must match the enum at the top, whose values are used as indexes into this
    // list: StepWorkingPicture is 0, FinishPicture is 3.
    for (Picture picture : {Picture::StepWorking, Picture::StepDone, Picture::NextGlyph, Picture::FinishGlyph})
        images16_->Add(dialoglook::DrawPicture(picture, 16, this));
    images48_ = new TImageList(48, 48, this);
    images48_->Add(wizardPicture(48, this));
    titleImage_->SetTransparent(true);
    titleImage_->SetImages(images48_);
    titleImage_->SetImageIndex(0);
    for (TImageEx* image : stepImages_) {
        image->SetTransparent(true);
        image->SetImages(images16_);
        image->SetImageIndex(StepDonePicture);
        // A step's mark stays hidden until BeginStep reaches that step, so the user sees how far
        // the run has come.
        image->setVisible(false);
    }

    // Both choices show their settings, so that the user can undo them.
    welcomeCheckbox_->setChecked(SettingValue(kind_.WelcomeSkipSetting));
    restartRadioButton_->setChecked(SettingValue(kind_.RestartSetting));
    finishedRadioButton_->setChecked(!restartRadioButton_->isChecked());
    data_.ApplyGroupBoxStyle(*this);
    created_ = true;
    // This goes through the normal page flow, so a wizard set to skip its Welcome screen opens on
    // the page after it.
    SetActivePage(welcomeSheet_);
    // Centred at the size it opens with, not the default one.
    adjustSize();
    dialoglook::CenterOnScreen(*this);
}

bool TWizardFrame::SettingValue(const QString& name) const
{
    // False is the fallback, so the Welcome screen is not skipped and the wizard does not start
    // over until the user has chosen so.
    return data_.GetSettings().ReadBoolean(name, false);
}

void TWizardFrame::SetSettingValue(const QString& name, bool value)
{
    data_.GetSettings().WriteBoolean(name, value);
}

// ---- page flow

void TWizardFrame::SetActivePage(QWidget* page)
{
    // PageControlChange is called directly and not through a signal of the stack, so it also runs
    // when the page is current already, as the first page is when FormCreate shows it.
    pageControl_->setCurrentWidget(page);
    PageControlChange();
}

// Brings the header, the buttons and the page's own content in line with the page now shown. For
// the progress page it returns only after the whole run, and by then a nested call may have moved
// the wizard to another page.
void TWizardFrame::PageControlChange()
{
    QWidget* page = ActivePage();
    // Skipped when the wizard opens or starts over; Back still shows it.
    if (page == welcomeSheet_ && !goingBack_ && SettingValue(kind_.WelcomeSkipSetting)) {
        // The nested call does all the work for the following page, so this one must return and
        // not go on with the Welcome sheet.
        SetActivePage(Page(ActivePageIndex() + 1));
        return;
    }
    titleCaption_->setText(Blanks + page->windowTitle());
    if (page == finishSheet_) {
        nextButton_->setIcon(QIcon(images16_->Picture(FinishPicture)));
        nextAction_->setText(QStringLiteral("Finish"));
    } else {
        nextButton_->setIcon(QIcon(images16_->Picture(NextPicture)));
        nextAction_->setText(QStringLiteral("Next"));
    }
    UpdateActions();
    // Lets the new page appear before PreparePage or the run keeps the thread busy; otherwise the
    // old page could stay on the screen.
    QCoreApplication::processEvents();
    PreparePage(page);
    if (page == progressSheet_)
        RunProgress();
    UpdateActions();
}

// Carries out one run from a clean state: flags, notes and marks left by an earlier run are
// cleared first. It ends in one of three ways: a stopped run closes the wizard, a failed one stays
// on the progress page, and a finished one moves on to the Finished or Welcome page.
void TWizardFrame::RunProgress()
{
    running_ = true;
    failed_ = false;
    stopRequested_ = false;
    doneNotes_.clear();
    ClearStepMarks();
    UpdateActions();
    const QPointer<TWizardFrame> alive(this);
    QString error;
    bool stopped = false;
    BeginWait();
    try {
        Run();
    } catch (const TRunStopped&) {
        // TRunStopped has no base class, so code inside Run that catches std::exception lets it
        // pass up to here. A catch of everything inside Run would swallow it, and the run would go
        // on to the next StopPoint.
        stopped = true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("An unexpected error occurred.");
    }
    EndWait();
    if (!alive)
        return;
    // Cleared before anything below: while it is set, UpdateActions keeps the buttons disabled and
    // done() treats closing as a request to stop.
    running_ = false;
    // The flag is checked as well as the exception, because the user can agree to stop after the
    // last StopPoint. Run then returns normally or with an error, and the wizard must still close
    // as promised.
    if (stopped || stopRequested_) {
        // The user closed the wizard during the run and said Yes.
        prompts_->ShowMessage(TMessageKind::Information,
                              doneNotes_.isEmpty()
                                  ? QStringLiteral("The wizard was stopped before it finished.  Nothing had been "
                                                   "saved or written.")
                                  : QStringLiteral("The wizard was stopped before it finished.  What had already "
                                                   "been done:\n\n") +
                                        DoneText());
        // CloseWizard is called instead of done(), which would ask the user a second time.
        CloseWizard(stopResult_);
        return;
    }
    if (!error.isEmpty()) {
        // The marks show where it stopped; Back leads to "Ready to Begin"
        // for another run, Cancel out.
        failed_ = true;
        // With failed_ set this enables Back and Cancel, which the run had disabled.
        UpdateActions();
        prompts_->ShowMessage(TMessageKind::Error,
                              doneNotes_.isEmpty()
                                  ? error
                                  : error + QStringLiteral("\n\nWhat had already been done:\n\n") + DoneText());
        return;
    }
    // Every run ends by saying what it did.
    const QString summary = DoneText();
    summaryLabel_->setText(summary);
    summaryLabel_->setVisible(!summary.isEmpty());
    // The summary has been copied by now, so nothing that is reset here can change what the user
    // is told.
    ResetWizard();
    if (SettingValue(kind_.RestartSetting)) {
        // The Finished page is passed over when the wizard starts over, so the summary needs a
        // message of its own.
        if (!summary.isEmpty())
            prompts_->ShowMessage(TMessageKind::Information, summary);
        SetActivePage(welcomeSheet_);
    } else {
        SetActivePage(Page(pageControl_->indexOf(progressSheet_) + 1));
    }
}

QString TWizardFrame::DoneText() const
{
    return doneNotes_.join(QLatin1Char('\n'));
}

// Works out the state of the buttons afresh from the current page and the run flags, so it can be
// called after any change without knowing what the state was before.
void TWizardFrame::UpdateActions()
{
    QWidget* page = ActivePage();
    const bool progress = page == progressSheet_;
    // A failed run leaves Back and Cancel to the user.
    const bool busy = running_ || (progress && !failed_);
    cancelAction_->setEnabled(!busy && page != finishSheet_);
    backAction_->setEnabled(!busy && page != welcomeSheet_ && page != finishSheet_);
    nextAction_->setEnabled(!progress && !running_ && CanGoNext(page));
    UpdatePageActions();
}

void TWizardFrame::NextActionExecute()
{
    // The state is worked out again before acting, since something outside the wizard, such as a
    // file on the disk, may have changed since the buttons were last updated.
    UpdateActions();
    if (!nextAction_->isEnabled())
        return;
    QWidget* page = ActivePage();
    // The choice is stored only when the user leaves by Next; ticking the box and then cancelling
    // changes nothing.
    if (page == welcomeSheet_)
        SetSettingValue(kind_.WelcomeSkipSetting, welcomeCheckbox_->isChecked());
    // Finish either starts over or closes. accept() leads to done(), which asks nothing on this
    // page.
    if (page == finishSheet_) {
        const bool restart = restartRadioButton_->isChecked();
        SetSettingValue(kind_.RestartSetting, restart);
        if (restart)
            SetActivePage(welcomeSheet_);
        else
            accept();
        return;
    }
    // The page can refuse here, for example after asking the user something. Going Back does not
    // ask it.
    if (!MayLeavePage(page))
        return;
    // Null means no special route, so the page with the next index follows. After the last page
    // Page() gives null too, and the wizard stays where it is.
    QWidget* next = NextPage(page);
    if (!next)
        next = Page(ActivePageIndex() + 1);
    if (next)
        SetActivePage(next);
}

void TWizardFrame::BackActionExecute()
{
    UpdateActions();
    if (!backAction_->isEnabled())
        return;
    // From a failed run back to where the next one starts.
    QWidget* previous = ActivePage() == progressSheet_ ? startSheet_ : PreviousPage(ActivePage());
    if (!previous)
        previous = Page(ActivePageIndex() - 1);
    if (previous) {
        // Without this flag, Back from page 1 to a Welcome page that is set to be skipped would
        // jump straight to page 1 again. The rollback restores the flag even when showing the page
        // throws.
        const QScopedValueRollback<bool> back(goingBack_, true);
        SetActivePage(previous);
    }
}

// reject() ends in done(), where the user is asked, so there is no question here.
void TWizardFrame::CancelActionExecute()
{
    UpdateActions();
    if (cancelAction_->isEnabled())
        reject();
}

// On the Finished page the work is done and there is nothing to cancel, so closing needs no
// question. On the other pages, and during a run, a No keeps the wizard open.
bool TWizardFrame::FormCloseQuery()
{
    if (ActivePage() == finishSheet_)
        return true;
    return Confirm(QStringLiteral("Are you sure you want to cancel the wizard at this time?"));
}

void TWizardFrame::keyPressEvent(QKeyEvent* event)
{
    // Esc presses Cancel, so it does nothing while Cancel is disabled (a
    // run, the Finished page).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        UpdateActions();
        if (cancelAction_->isEnabled())
            cancelAction_->trigger();
        // The key is used up even when Cancel is disabled; passed on, it would make QDialog reject
        // the dialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TWizardFrame::done(int result)
{
    // Esc, the close box, Cancel and Finish all end here.
    if (running_ && stopRequested_)
        return; // asked and answered; the run is on its way out
    if (!FormCloseQuery())
        return;
    if (running_) {
        // The run stops before its next call, says what it did, and closes.
        stopRequested_ = true;
        // Run is still on the call stack when this is reached from its event handling, so the
        // dialog cannot close yet. RunProgress passes the kept result to CloseWizard once Run has
        // ended.
        stopResult_ = result;
        return;
    }
    CloseWizard(result);
}

void TWizardFrame::CloseWizard(int result)
{
    // The dialog closes first and the signal follows, at most once however often RefreshMainWindow
    // was called. The flag is cleared before the signal, so a receiver that closes the wizard
    // again does not cause a second one.
    QDialog::done(result);
    if (productsChanged_) {
        productsChanged_ = false;
        emit ProductsChanged();
    }
}

QWidget* TWizardFrame::NextPage(QWidget*) const
{
    return nullptr;
}

QWidget* TWizardFrame::PreviousPage(QWidget*) const
{
    return nullptr;
}

// Asked by UpdateActions, which runs at each change in a file page's edit, so an override should
// be quick and must not ask the user anything.
bool TWizardFrame::CanGoNext(QWidget*) const
{
    return true;
}

// Asked only when Next leaves a page other than the Finished page, so questions to the user belong
// here and not in CanGoNext.
bool TWizardFrame::MayLeavePage(QWidget*)
{
    return true;
}

// Called each time a page is shown, by Next and by Back alike, and before the run on the progress
// page. An override must cope with being called repeatedly for the same page.
void TWizardFrame::PreparePage(QWidget*) {}

// Called at the end of UpdateActions, so an override that calls UpdateActions itself would recurse
// without end.
void TWizardFrame::UpdatePageActions() {}

// Called only after a run that succeeded. The marks of a failed run stay visible until
// ClearStepMarks removes them at the start of the next one.
void TWizardFrame::ResetWizard()
{
    if (stepImages_.size() == 3) {
        ShowStepMark(3, StepDonePicture, false);
        for (TImageEx* image : stepImages_)
            image->setVisible(false);
    }
}

// Resets the font and picture as well as hiding the mark, because a run that failed in the middle
// of a step leaves that step bold and with the working picture.
void TWizardFrame::ClearStepMarks()
{
    for (int step = 1; step <= stepImages_.size(); ++step) {
        ShowStepMark(step, StepDonePicture, false);
        StepImage(step)->setVisible(false);
    }
}

// ---- step marks

void TWizardFrame::ShowStepMark(int step, int picture, bool bold)
{
    // Changes the picture and the font but not the visibility, which BeginStep and ClearStepMarks
    // control. A step without image or label is ignored.
    TImageEx* image = StepImage(step);
    QLabel* label = StepLabel(step);
    if (!image || !label)
        return;
    image->SetImageIndex(picture);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
}

// Marks the step, lets it be painted and then pauses, so that even a quick step can be seen. The
// user can ask to close during the pause, which is why StopPoint comes last, before the step's own
// work starts.
void TWizardFrame::BeginStep(int step)
{
    ShowStepMark(step, StepWorkingPicture, true);
    if (TImageEx* image = StepImage(step))
        image->setVisible(true);
    QCoreApplication::processEvents();
    const QPointer<TWizardFrame> alive(this);
    options_.Pause(PauseMs);
    if (!alive)
        throw std::runtime_error("The wizard was closed.");
    StopPoint();
}

// Ends the run by an exception if the user has agreed to stop. It belongs inside Run, between two
// pieces of work and not in the middle of one, because nothing here undoes what has been started.
void TWizardFrame::StopPoint()
{
    if (running_ && stopRequested_)
        throw TRunStopped();
}

// A sentence belongs here as soon as its work is done and before the next StopPoint. With no
// notes, a stopped run tells the user that nothing had been saved or written, so a missing note
// would make that message false.
void TWizardFrame::NoteDone(const QString& sentence)
{
    doneNotes_.append(sentence);
}

// Only 1 takes the singular: with "row" and "rows", 1 gives "1 row" and 0 gives "0 rows".
QString TWizardFrame::CountText(qsizetype count, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// The mark stays visible with the done picture, so finished steps remain ticked while the next one
// works.
void TWizardFrame::EndStep(int step)
{
    ShowStepMark(step, StepDonePicture, false);
}

// Only remembers the change. CloseWizard sends the signal, so the receivers are not disturbed
// while the wizard is still open.
void TWizardFrame::RefreshMainWindow()
{
    productsChanged_ = true;
}

// ---- errors and questions

void TWizardFrame::Guard(const std::function<void()>& handler)
{
    // The outer edge for code started by a button: any exception becomes a message and the wizard
    // stays open. The buttons are updated afterwards in either case, since a handler may have
    // changed something before it failed.
    try {
        handler();
    } catch (const std::exception& error) {
        prompts_->ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
    } catch (...) {
        prompts_->ShowMessage(TMessageKind::Error, QStringLiteral("An unexpected error occurred."));
    }
    if (!running_)
        UpdateActions();
}

bool TWizardFrame::Confirm(const QString& text)
{
    // Questions go through prompts_, so prompts handed in with the options can answer them without
    // a window.
    return prompts_->Confirm(text);
}
