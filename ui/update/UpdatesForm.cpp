/*
 * Drives the update wizard, where entering a page starts its work. SetActivePage leads to
 * PageControlChange, which runs the check or the download; each then moves on to another page or
 * stays in a failed state with Back enabled. The check runs inside nested event loops, while the
 * download reports through signals and ends in DownloadFinished. The user can close the wizard
 * during the pauses, so closing_ is tested after them. The package is verified when its download
 * ends and again when Finish starts it.
 */
#include "UpdatesForm.h"

#include "ui_UpdatesForm.h"

#include "UpdateDownloader.h"
#include "UpdateLogic.h"
#include "UpdateSignature.h"

#include "appdata/ApplicationData.h"
#include "common/MainWindowAccess.h"
#include "controls/ImageEx.h"
#include "controls/ImageList.h"
#include "controls/LookHelpers.h"
#include "controls/WebBrowserEx.h"
#include "dialogs/DialogLook.h"
#include "dialogs/DialogPrompts.h"
#include "session/ServerWideEncryption.h"
#include "session/TzrSessionManager.h"
#include "settings/ProgramSettings.h"
#include "util/StringFuncs.h"
#include "util/SystemFuncs.h"

#include "zrUpdates_Intf.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QStyle>
#include <QTimer>

#include <exception>

namespace {

// Applied at the start of each of the three steps, so with the default pause a completed check
// takes at least 2.4 seconds.
constexpr int StepPauseMs = 800;
constexpr int DownloadEndPauseMs = 500;

// Pictures of the form's own 16-pixel list.
constexpr int StepWorkingPicture = 0;
// The numbers are positions in images16_ and must follow the order in which FormCreate adds the
// pictures.
constexpr int StepDonePicture = 1;
constexpr int NextPicture = 2;
constexpr int FinishPicture = 3;

// The wizard was closed while a step waited; the check stops quietly.
struct Abandoned {};

void eventLoopPause(int ms)
{
    // The nested loop keeps the window painting and answering clicks. Anything may therefore have
    // happened by the time it returns, including the closing of the wizard, and callers must look
    // at closing_ again.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QIcon shieldIcon(const QWidget& widget)
{
    // Not every style has a shield of its own; a null icon leads to the drawn one below.
    QIcon icon = widget.style()->standardIcon(QStyle::SP_VistaShield, nullptr, &widget);
    if (!icon.isNull())
        return icon;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    // The outline is symmetric about x = 8, with its sides at 2 and 14 and its tip at (8, 15).
    shield.moveTo(8, 1);
    shield.lineTo(14, 3);
    shield.quadTo(14, 11, 8, 15);
    shield.quadTo(2, 11, 2, 3);
    shield.closeSubpath();
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.setBrush(QColor(0x2F, 0x6E, 0xB5));
    p.drawPath(shield);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF5, 0xC5, 0x1E));
    // The two yellow fields, upper right and lower left, meet at (8, 8) and quarter the shield.
    p.drawRect(QRectF(8, 3, 5, 5));
    p.drawRect(QRectF(3.5, 8, 4.5, 4));
    return QIcon(pixmap);
}

} // namespace

TUpdatesForm::TUpdatesForm(TApplicationData& data, QWidget* parent, TUpdatesFormOptions options)
    : QDialog(parent), ui_(std::make_unique<Ui::TUpdatesForm>()), data_(data), options_(std::move(options))
{
    // Options left empty get their working defaults here, so the rest of the form can call them
    // untested. Version is the exception: it may stay empty, and VerifySetupFile supplies its own
    // fallback.
    if (!options_.Prompts) {
        ownPrompts_ = std::make_unique<TDialogPrompts>(this);
        options_.Prompts = ownPrompts_.get();
    }
    prompts_ = options_.Prompts;
    if (!options_.Pause)
        options_.Pause = eventLoopPause;
    if (!options_.Now)
        options_.Now = [] { return QDateTime::currentDateTime(); };
    if (options_.KeyFile.empty())
        options_.KeyFile = session::EnvelopeConfigPath();
    if (!options_.StartSetup)
        options_.StartSetup = [](const QString& file) { return QProcess::startDetached(file, {}); };
    if (!options_.CloseMainWindow) {
        options_.CloseMainWindow = [] {
            // Queued, so the main window closes from the event loop after the handler that asked
            // for it has returned, not in the middle of StartSetup.
            if (IMainWindow* main = MainForm(); main && main->PopupParent())
                QMetaObject::invokeMethod(main->PopupParent()->window(), "close", Qt::QueuedConnection);
        };
    }
    if (!options_.IsAdministrator)
        options_.IsAdministrator = [] { return ::IsAdministrator(); };
    ui_->setupUi(this);
    // Needs both the widgets from setupUi and the completed options, hence last.
    FormCreate();
}

TUpdatesForm::~TUpdatesForm()
{
    // Set before the cancel, so that a DownloadFinished reached from it returns before it shows a
    // page or message.
    closing_ = true;
    if (downloader_)
        downloader_->Cancel();
    // The override cursor belongs to the whole application and would outlast the dialog if it were
    // not taken back.
    if (busyCursor_)
        QGuiApplication::restoreOverrideCursor();
}

void TUpdatesForm::FormCreate()
{
    SetVistaFonts(this);
    dialoglook::SetFixedDialogFrame(*this);
    dialoglook::StyleFormBackground(*this);
    dialoglook::StyleHeaderPanel(*ui_->TitlePanel);
    data_.ApplyGroupBoxStyle(*this);
    QFont title = ui_->TitleCaption->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.25);
    ui_->TitleCaption->setFont(title);

    using dialoglook::Picture;
    images16_ = new TImageList(16, 16, this);
    for (Picture picture : {Picture::StepWorking, Picture::StepDone, Picture::NextGlyph, Picture::FinishGlyph})
        images16_->Add(dialoglook::DrawPicture(picture, 16, this));
    images48_ = new TImageList(48, 48, this);
    images48_->Add(dialoglook::DrawPicture(Picture::Update, 48, this));
    ui_->TitleImage->SetTransparent(true);
    ui_->TitleImage->SetImages(images48_);
    ui_->TitleImage->SetImageIndex(0);
    ui_->PagePicture->setPixmap(dialoglook::DrawPicture(Picture::Update, 96, this));

    for (int step = 1; step <= 3; ++step) {
        StepImage(step)->SetTransparent(true);
        StepImage(step)->SetImages(images16_);
    }
    ResetSteps();
    for (int number = 1; number <= 2; ++number) {
        WhatsNewBrowser(number)->SetShowContextMenu(false);
        WhatsNewBrowser(number)->SetShow3DBorder(false);
    }

    nextAction_ = new QAction(QStringLiteral("Next"), this);
    backAction_ = new QAction(QStringLiteral("Back"), this);
    cancelAction_ = new QAction(QStringLiteral("Cancel"), this);
    dialoglook::BindButton(*ui_->NextButton, *nextAction_);
    // Both buttons are bound to one action, so NextActionExecute serves the finish with the shield
    // and without it.
    dialoglook::BindButton(*ui_->UACFinishButton, *nextAction_);
    dialoglook::BindButton(*ui_->BackButton, *backAction_);
    dialoglook::BindButton(*ui_->CancelButton, *cancelAction_);
    connect(nextAction_, &QAction::triggered, this, &TUpdatesForm::NextActionExecute);
    connect(backAction_, &QAction::triggered, this, &TUpdatesForm::BackActionExecute);
    connect(cancelAction_, &QAction::triggered, this, &TUpdatesForm::CancelActionExecute);
    // The glyph sits right of the caption.
    ui_->NextButton->setLayoutDirection(Qt::RightToLeft);
    ui_->NextButton->setIconSize(QSize(16, 16));
    ui_->UACFinishButton->setVisible(false);
    // Push buttons in a dialog are auto-default on their own; this one becomes the default in
    // ShowElevationShield, when it is shown.
    ui_->UACFinishButton->setAutoDefault(false);
    ui_->UACFinishButton->setIcon(shieldIcon(*this));

    downloader_ = new TUpdateDownloader(this);
    connect(downloader_, &TUpdateDownloader::WorkBegin, this, &TUpdatesForm::FileDownloaderWorkBegin);
    connect(downloader_, &TUpdateDownloader::Work, this, &TUpdatesForm::FileDownloaderWork);
    connect(downloader_, &TUpdateDownloader::Finished, this, &TUpdatesForm::DownloadFinished);

    // Comes after the actions and picture lists exist, since PageControlChange uses both.
    SetActivePage(WelcomeSheet);
    dialoglook::CenterOnScreen(*this);
}

// ---- parts

TUpdatesForm::Page TUpdatesForm::ActivePage() const
{
    // The Page values are the indexes of the page control, so reordering pages in the form means
    // reordering the enumeration too.
    return Page(ui_->PageControl->currentIndex());
}

QPushButton* TUpdatesForm::NextButton() const
{
    return ui_->NextButton;
}

QPushButton* TUpdatesForm::UACFinishButton() const
{
    return ui_->UACFinishButton;
}

QLabel* TUpdatesForm::Label(const char* name) const
{
    // Gives null for an unknown name. The step methods use the result directly, so Step1Label to
    // Step3Label must exist in the form.
    return findChild<QLabel*>(QString::fromLatin1(name));
}

TWebBrowserEx* TUpdatesForm::WhatsNewBrowser(int number) const
{
    return number == 1 ? ui_->WhatsNewBrowser1 : ui_->WhatsNewBrowser2;
}

QWidget* TUpdatesForm::WhatsNewHolder(int number) const
{
    return number == 1 ? ui_->WhatsNewHolder1 : ui_->WhatsNewHolder2;
}

QProgressBar* TUpdatesForm::ProgressBar() const
{
    return ui_->ProgressBar;
}

TImageEx* TUpdatesForm::StepImage(int step) const
{
    switch (step) {
    case 1:
        return ui_->Step1Image;
    case 2:
        return ui_->Step2Image;
    default:
        return ui_->Step3Image;
    }
}

qint64 TUpdatesForm::Tick() const
{
    return options_.Now().toMSecsSinceEpoch();
}

void TUpdatesForm::ShowError(const QString& text)
{
    prompts_->ShowMessage(TMessageKind::Error, text);
}

// ---- pages

void TUpdatesForm::SetActivePage(Page page)
{
    // The page's work starts within this call. For the checking page it returns after the check is
    // over, when another page may already be showing.
    ui_->PageControl->setCurrentIndex(int(page));
    PageControlChange();
}

void TUpdatesForm::PageControlChange()
{
    const Page page = ActivePage();
    // Each page keeps its heading as the window title of its widget.
    ui_->TitleCaption->setText(ui_->PageControl->currentWidget()->windowTitle());
    UpdateActions();
    if (page == FinishSheet) {
        ui_->NextButton->setIcon(QIcon(images16_->Picture(FinishPicture)));
        nextAction_->setText(QStringLiteral("Finish"));
        // Depends on SetupFile, which must therefore be settled before the switch to the finish
        // page.
        ShowElevationShield();
    } else {
        ui_->NextButton->setIcon(QIcon(images16_->Picture(NextPicture)));
        nextAction_->setText(QStringLiteral("Next"));
        ui_->NextButton->setVisible(true);
        ui_->UACFinishButton->setVisible(false);
    }
    // Lets the new page paint before its work begins.
    QCoreApplication::processEvents();
    if (page == CheckingSheet)
        RunUpdateCheck();
    else if (page == DownloadingSheet)
        DownloadUpdate();
}

void TUpdatesForm::UpdateActions()
{
    const Page page = ActivePage();
    // A failed check or download leaves Back (to try again) and Cancel.
    const bool failed = (page == CheckingSheet && checkFailed_) || (page == DownloadingSheet && downloadFailed_);
    // The two working pages move on by themselves, so Next is off there even after a failure.
    nextAction_->setEnabled(page != CheckingSheet && page != DownloadingSheet);
    backAction_->setEnabled(page == StartSheet || failed);
    // Cancel stays while downloading.
    cancelAction_->setEnabled((page != CheckingSheet || failed) && page != FinishSheet);
}

void TUpdatesForm::NextActionExecute()
{
    // The state is worked out afresh, so a trigger that arrives while a check or download runs is
    // dropped.
    UpdateActions();
    if (!nextAction_->isEnabled())
        return;
    if (ActivePage() == FinishSheet) {
        // Closes the dialog without the cancel question, which is asked in reject(). The members
        // stay usable for the lines below. With no verified package, as when there were no
        // updates, Finish does nothing more.
        accept();
        if (!SetupFile.isEmpty() && QFileInfo::exists(SetupFile))
            StartSetup();
        return;
    }
    SetActivePage(Page(ActivePage() + 1));
}

void TUpdatesForm::BackActionExecute()
{
    UpdateActions();
    if (!backAction_->isEnabled())
        return;
    // Entering the earlier page starts its work again: going back to the checking page repeats the
    // check.
    SetActivePage(Page(ActivePage() - 1));
}

void TUpdatesForm::CancelActionExecute()
{
    reject();
}

void TUpdatesForm::reject()
{
    // QDialog sends Escape and the close box here too, so they ask the same question as the Cancel
    // button.
    if (FormCloseQuery())
        QDialog::reject();
}

bool TUpdatesForm::FormCloseQuery()
{
    // Once closing is agreed, a further request passes without asking a second time.
    if (closing_)
        return true;
    if (ActivePage() != FinishSheet && !prompts_->Confirm(QString::fromLatin1(updates::CancelQuestion)))
        return false;
    // Must precede the cancel, so that DownloadFinished sees it. It also makes a waiting StartStep
    // give up.
    closing_ = true;
    // Ends a running download; its partial file goes with it.
    downloader_->Cancel();
    return true;
}

// ---- the check

void TUpdatesForm::ResetSteps()
{
    for (int step = 1; step <= 3; ++step) {
        StepImage(step)->SetImageIndex(StepDonePicture);
        StepImage(step)->setVisible(false);
        QLabel* label = Label(QStringLiteral("Step%1Label").arg(step).toLatin1().constData());
        QFont font = label->font();
        font.setBold(false);
        label->setFont(font);
    }
}

void TUpdatesForm::StartStep(int step)
{
    StepImage(step)->SetImageIndex(StepWorkingPicture);
    StepImage(step)->setVisible(true);
    QLabel* label = Label(QStringLiteral("Step%1Label").arg(step).toLatin1().constData());
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // Shows the working mark and bold label before the pause and the step's own work.
    QCoreApplication::processEvents();
    options_.Pause(StepPauseMs);
    // The exception leaves RunUpdateCheck at once and skips the steps still to come; a plain
    // return would let the check go on behind a closed wizard.
    if (closing_)
        throw Abandoned();
}

void TUpdatesForm::EndStep(int step)
{
    StepImage(step)->SetImageIndex(StepDonePicture);
    QLabel* label = Label(QStringLiteral("Step%1Label").arg(step).toLatin1().constData());
    QFont font = label->font();
    font.setBold(false);
    label->setFont(font);
}

void TUpdatesForm::RunUpdateCheck()
{
    checking_ = true;
    checkFailed_ = false;
    ResetSteps();
    // Runs after the failure flag is cleared, so Back and Cancel from a failed earlier attempt are
    // switched off again.
    UpdateActions();
    // Matched by an EndWait on the successful path and in both catch branches.
    BeginWait();
    try {
        // The application id is passed as a function, so the session is asked for it when the
        // client calls, not here.
        TUpdateClient client(
            data_.GetRemoteContext(), [this] { return data_.GetSessionManager().ApplicationId(); }, options_.Version);
        StartStep(1);
        const std::unique_ptr<zrUpdatesRequest> request = client.BuildRequest();
        EndStep(1);
        StartStep(2);
        TUpdateOffer offer;
        const bool available = client.Submit(*request, offer);
        EndStep(2);
        StartStep(3);
        // Reached once the server has answered, with or without an update. A check that failed or
        // was abandoned writes no date and so does not put off the next one.
        settings::Write(data_.GetSettings(), settings::LastUpdateCheck, updates::LocalDays(options_.Now()));
        EndWait();
        // The wait ends and the flag is cleared before SetActivePage, which handles events and
        // sets the buttons anew.
        checking_ = false;
        if (available) {
            DownloadUrl = offer.DownloadUrl;
            VersionText = offer.VersionText;
            WhatsNew = offer.WhatsNew;
            FillUpdateInfo();
            SetActivePage(StartSheet);
        } else {
            ShowNoUpdatesText();
            SetActivePage(FinishSheet);
        }
    } catch (const Abandoned&) {
        EndWait();
        checking_ = false;
    } catch (const std::exception& e) {
        EndWait();
        checking_ = false;
        // Set before UpdateActions, which then enables Back and Cancel, so the buttons are right
        // by the time the message appears.
        checkFailed_ = true;
        UpdateActions();
        ShowError(QStringLiteral("The check for updates could not be completed.\n\n%1").arg(QString::fromUtf8(e.what())));
    }
}

void TUpdatesForm::FillUpdateInfo()
{
    // An offer without notes hides both holders, and its text leaves out the sentence that points
    // to them.
    const bool hasWhatsNew = !WhatsNew.isEmpty();
    ui_->WhatsNewHolder1->setVisible(hasWhatsNew);
    ui_->WhatsNewHolder2->setVisible(hasWhatsNew);
    ui_->UpdatesLabel->setText(updates::UpdatesLabelText(VersionText, hasWhatsNew));
    if (hasWhatsNew) {
        ui_->WhatsNewBrowser1->LoadFromString(WhatsNew);
        ui_->WhatsNewBrowser2->LoadFromString(WhatsNew);
    }
}

void TUpdatesForm::ShowNoUpdatesText()
{
    ui_->FinishedLabel->setText(updates::NoUpdatesText());
}

void TUpdatesForm::ShowAvailableUpdate(const QString& versionText, const QString& downloadUrl, const QString& whatsNew)
{
    // Enters the wizard at an offer found elsewhere. It fills the same three fields as
    // RunUpdateCheck, so the download works alike, but the date of the last check is left alone.
    VersionText = versionText;
    DownloadUrl = downloadUrl;
    WhatsNew = whatsNew;
    FillUpdateInfo();
    SetActivePage(StartSheet);
}

void TUpdatesForm::ShowElevationShield()
{
    // The shield appears when a package is waiting and the user is no administrator. Exactly one
    // of the two finish buttons is visible afterwards.
    const bool shield = !options_.IsAdministrator() && !SetupFile.isEmpty() && QFileInfo::exists(SetupFile);
    ui_->UACFinishButton->setVisible(shield);
    ui_->NextButton->setVisible(!shield);
    if (shield)
        ui_->UACFinishButton->setDefault(true);
}

// ---- the download

QString TUpdatesForm::FormatRemaining(const QString& text)
{
    return updates::FormatRemaining(text);
}

void TUpdatesForm::SetBrowserBusy(bool busy)
{
    try {
        ui_->WhatsNewBrowser2->SetCSS(busy ? QStringLiteral("body { cursor: wait; }") : QString());
        ui_->WhatsNewBrowser2->LoadFromString(WhatsNew);
    } catch (...) {
        // Only looks: a page that cannot be shown again stays as it was.
    }
}

void TUpdatesForm::DownloadUpdate()
{
    // DownloadFinished takes an empty SetupFile as failed verification, so a path left from an
    // earlier attempt would let a bad download through.
    SetupFile.clear();
    signature_.clear();
    downloadFailed_ = false;
    SetBrowserBusy(true);
    // Override cursors stack up; the flag keeps it to one, to match the single restore later.
    if (!busyCursor_) {
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        busyCursor_ = true;
    }
    ui_->ProgressBar->setRange(0, 100);
    ui_->ProgressBar->setValue(0);
    ui_->RemainingLabel->setText(FormatRemaining(QString()));

    QString why;
    const std::optional<QUrl> url = updates::ResolveDownloadUrl(
        QString::fromStdString(data_.GetSessionManager().Location()), DownloadUrl, why);
    if (!url) {
        // Failures before the start go through the same end as a failed download, which takes back
        // the busy cursor and page set above.
        DownloadFinished(false, why);
        return;
    }
    // Joined without a separator, so the common folder must end with one.
    const QString folder = data_.GetCommonFolder() + QStringLiteral("Updates/");
    if (!QDir().mkpath(folder)) {
        DownloadFinished(false, QStringLiteral("The folder %1 cannot be created.").arg(folder));
        return;
    }
    downloadTarget_ = updates::SetupFileName(folder, DownloadUrl);
    qint32 megabytes = settings::Read(data_.GetSettings(), settings::MaxUpdateDownloadMegabytes);
    if (megabytes <= 0)
        megabytes = settings::MaxUpdateDownloadMegabytes.Default;
    // Widened to 64 bits before multiplying: 4096 megabytes are 4,294,967,296 bytes, too many for
    // 32 bits. A setting of 0 or less has been replaced by the default.
    downloader_->SetMaxBytes(qint64(megabytes) * 1024 * 1024);
    // Both ticks start together, so the first estimate appears after a full second at the
    // earliest.
    DownloadStartTick = LastEstimateTick = Tick();
    downloading_ = true;
    UpdateActions();
    // Comes last because the handlers of its signals read the ticks set above.
    downloader_->Start(*url, updates::SignatureUrl(*url), downloadTarget_);
}

void TUpdatesForm::FileDownloaderWorkBegin(qint64 expected)
{
    ui_->ProgressBar->setValue(0);
    // The bar counts in int, so a size above 2,147,483,647 bytes is capped, and FileDownloaderWork
    // caps the value to match. A maximum of 0 marks the unknown size for the other methods.
    if (expected > 0)
        ui_->ProgressBar->setRange(0, int(std::min<qint64>(expected, INT_MAX)));
    else
        ui_->ProgressBar->setRange(0, 0); // size unknown: a busy bar
}

void TUpdatesForm::FileDownloaderWork(qint64 received, qint64 expected)
{
    if (ui_->ProgressBar->maximum() > 0)
        ui_->ProgressBar->setValue(int(std::min<qint64>(received, ui_->ProgressBar->maximum())));
    const qint64 now = Tick();
    // Limits the label to one change per second, however often data arrives.
    if (now - LastEstimateTick < 1000 || received <= 0)
        return;
    // An unknown size gives no estimate: the label keeps its "unknown" and the tick stays, so the
    // next report tries again.
    if (const auto remaining = updates::EstimateRemainingMs(now - DownloadStartTick, received, expected)) {
        ui_->RemainingLabel->setText(FormatRemaining(QString::fromStdString(FormatElapsedTime(*remaining))));
        LastEstimateTick = now;
    }
}

bool TUpdatesForm::VerifySetupFile(const QString& file, const QByteArray& signature, QString& why) const
{
    // The key is read from the file at each verification, not kept. On failure the reason has
    // already been filled in.
    const std::optional<QByteArray> key = updates::ReadUpdatePublicKey(options_.KeyFile, why);
    if (!key)
        return false;
    // Takes the version from the same option that RunUpdateCheck hands to the client, so offer and
    // verification measure against one version.
    const TProgramVersion v = options_.Version ? options_.Version() : TUpdateClient::RunningVersion();
    const updates::TSignatureCheck check =
        updates::VerifyFileSignature(file, signature, *key, {v.Major, v.Minor, v.Release, v.Build});
    // Overwrites the caller's text in either case; it becomes empty when the package is valid.
    why = check.Reason;
    return check.Valid;
}

void TUpdatesForm::DownloadFinished(bool ok, const QString& error)
{
    downloading_ = false;
    // The busy look is undone before anything else, so a cancelled or failed run is cleaned up as
    // well. The flag makes a second call harmless to the cursor stack.
    if (busyCursor_) {
        QGuiApplication::restoreOverrideCursor();
        busyCursor_ = false;
    }
    SetBrowserBusy(false);
    // A wizard being closed gets no message and no further page.
    if (closing_ || downloader_->Cancelled())
        return;
    if (!ok) {
        // The wizard stays on the download page; Cancel and the close box
        // leave it. A bar of unknown size must not go on looking busy.
        if (ui_->ProgressBar->maximum() == 0)
            ui_->ProgressBar->setRange(0, 1);
        ui_->ProgressBar->setValue(0);
        downloadFailed_ = true;
        UpdateActions();
        ShowError(QStringLiteral("The update could not be downloaded.\n\n%1").arg(error));
        return;
    }
    // A bar of unknown size has the range 0 to 0 and could not look full; 0 to 1 lets the next
    // line fill it.
    if (ui_->ProgressBar->maximum() == 0)
        ui_->ProgressBar->setRange(0, 1);
    ui_->ProgressBar->setValue(ui_->ProgressBar->maximum());
    QCoreApplication::processEvents();
    options_.Pause(DownloadEndPauseMs);
    if (closing_)
        return;

    // Kept in a member because StartSetup verifies with it again. An empty signature without a
    // fetch error goes on to VerifySetupFile, which refuses it with a reason of its own.
    signature_ = downloader_->Signature();
    QString why;
    if (signature_.isEmpty() && !downloader_->SignatureError().isEmpty())
        why = QStringLiteral("The signature of the download could not be fetched: %1").arg(downloader_->SignatureError());
    else if (VerifySetupFile(downloadTarget_, signature_, why))
        SetupFile = downloadTarget_;
    // Empty here means refused, since the path is set in the branch above when verification
    // succeeds. The finish page then shows the plain Finish button, which starts nothing.
    if (SetupFile.isEmpty()) {
        QFile::remove(downloadTarget_);
        // Set before the switch, so the finish page opens with the right text.
        ui_->FinishedLabel->setText(updates::VerificationFailedText());
        SetActivePage(FinishSheet);
        ShowError(QStringLiteral("The downloaded update failed verification and has been deleted.  It will not be "
                                 "installed.\n\n%1")
                      .arg(why));
        return;
    }
    ui_->FinishedLabel->setText(updates::DownloadedText());
    SetActivePage(FinishSheet);
}

void TUpdatesForm::StartSetup()
{
    // Checked again right before it runs: the file may have changed since.
    QString why;
    // Repeats the full test: key, digest, signature and version. On failure the file is deleted
    // and the path cleared, so nothing is left to start.
    if (!VerifySetupFile(SetupFile, signature_, why)) {
        QFile::remove(SetupFile);
        SetupFile.clear();
        ShowError(QStringLiteral("The downloaded update failed verification and has been deleted.  It will not be "
                                 "installed.\n\n%1")
                      .arg(why));
        return;
    }
    // A freshly written file may lack the execute permission that Unix systems need to start it.
    // Owner and group may run it, and only the owner may write.
    QFile::setPermissions(SetupFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup);
    // A failed start keeps the package and leaves the main window open, so the user can go on
    // working.
    if (!options_.StartSetup(SetupFile)) {
        ShowError(QStringLiteral("The downloaded update could not be started.  It is kept in %1.")
                      .arg(QDir::toNativeSeparators(SetupFile)));
        return;
    }
    // Reached only once the installer has been started.
    options_.CloseMainWindow();
}
