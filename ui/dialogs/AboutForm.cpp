/*
 * Shows the about box and sends its clicks on to replaceable handlers. Construction sets up the
 * form, installs the default handlers, then fills and places the box, so callers may swap handlers
 * or addresses afterwards, before a click. Label texts come from the about functions; the two
 * address labels act as links through an event filter. The support action is borrowed from the
 * caller and takes precedence over the box's own mail address.
 */
#include "AboutForm.h"

#include "ui_AboutForm.h"

#include "DialogLook.h"
#include "SystemInfoForm.h"

#include "appdata/ApplicationData.h"
#include "controls/LookHelpers.h"
#include "util/SystemFuncs.h"

#include <QAction>
#include <QDate>
#include <QDesktopServices>
#include <QMouseEvent>

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TAboutForm>()), website_(QString::fromLatin1(about::DefaultWebsite)),
      email_(QString::fromLatin1(about::DefaultEmail))
{
    ui_->setupUi(this);
    opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // data_ is read when the button is clicked, not here: the constructor taking the application
    // data sets it only after this one has finished.
    systemInfo_ = [this](QWidget* parent) {
        TSystemInfoForm form(CollectSystemFacts(data_), parent);
        form.setWindowIcon(windowIcon());
        form.exec();
    };
    FormCreate();
}

TAboutForm::TAboutForm(TApplicationData& data, QWidget* parent) : TAboutForm(parent)
{
    data_ = &data;
    SetLinkColor(data.GetLinkColor());
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::SetLinkColor(const QColor& color)
{
    for (QLabel* link : {ui_->WebsiteLabel, ui_->EmailLabel}) {
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, color);
        link->setPalette(palette);
    }
}

// Runs once from the constructor. The labels are filled before adjustSize, so the size fits the
// real texts, and centring comes last because it needs that size.
void TAboutForm::FormCreate()
{
    SetVistaFonts(this);
    dialoglook::SetFixedDialogFrame(*this);
    dialoglook::StyleFormBackground(*this);
    ui_->ButtonPanel->setAutoFillBackground(true);
    // The banner is twice as high as wide: 96 by 192 pixels before screen scaling.
    ui_->BannerImage->setPixmap(dialoglook::DrawPicture(dialoglook::Picture::AboutBanner, 96, this));
    // Below the picture the banner goes on in the picture's last colour.
    ui_->BannerImage->setStyleSheet(QStringLiteral("background-color: #8cb8e8;"));
    QFont productFont = ui_->ProductLabel->font();
    productFont.setBold(true);
    productFont.setPointSizeF(productFont.pointSizeF() * 1.5);
    ui_->ProductLabel->setFont(productFont);
    QFont small = ui_->WarningLabel->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    ui_->WarningLabel->setFont(small);
    ui_->WarningLabel->setForegroundRole(QPalette::PlaceholderText);

    // Plain blue serves when no application data exists yet; the constructor that is given the
    // data sets its own colour afterwards.
    SetLinkColor(ApplicationData() ? ApplicationData()->GetLinkColor() : QColor(0, 0, 255));
    for (QLabel* link : {ui_->WebsiteLabel, ui_->EmailLabel}) {
        link->setCursor(Qt::PointingHandCursor);
        // A QLabel has no clicked signal, so eventFilter watches the mouse for both links.
        link->installEventFilter(this);
    }
    connect(ui_->OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->Button2, &QPushButton::clicked, this, &TAboutForm::Button2Click);
    connect(ui_->Button3, &QPushButton::clicked, this, &TAboutForm::Button3Click);
    {
        BeginWait();
        FillLabels();
        EndWait();
    }
    ui_->OkButton->setFocus();
    adjustSize();
    dialoglook::CenterOnScreen(*this);
}

// An empty argument keeps the address in use. The labels are set here as well because construction
// has already filled them.
void TAboutForm::SetMakerAddresses(const QString& website, const QString& email)
{
    if (!website.isEmpty())
        website_ = website;
    if (!email.isEmpty())
        email_ = email;
    ui_->WebsiteLabel->setText(website_);
    ui_->EmailLabel->setText(email_);
}

void TAboutForm::FillLabels()
{
    FillLabels(QDate::currentDate().year(), QString::fromStdString(GetFileVersionText(GetAppFileName())),
               QString::fromStdString(GetPhysicalMemoryText()).trimmed());
}

void TAboutForm::FillLabels(int currentYear, const QString& versionText, const QString& memoryText)
{
    const TAboutTexts texts = about::MakeTexts(currentYear, versionText, memoryText, website_, email_);
    setWindowTitle(texts.Caption);
    ui_->ProductLabel->setText(texts.Product);
    ui_->ServiceFamilyLabel->setText(texts.ServiceFamily);
    ui_->ServiceLabel->setText(texts.ServiceDescription);
    ui_->CopyrightLabel->setText(texts.Copyright);
    ui_->WebsiteLabel->setText(texts.Website);
    ui_->EmailLabel->setText(texts.Email);
    ui_->VersionLabel->setText(texts.Version);
    ui_->MemoryLabel->setText(texts.Memory);
    ui_->WarningLabel->setText(texts.Warning);
}

// Finds a label by its object name from the form design; null when there is none.
QLabel* TAboutForm::Label(const char* name) const
{
    return findChild<QLabel*>(QString::fromLatin1(name));
}

// Acts on the release of the left button only and still passes the event on, so the labels keep
// their normal handling.
bool TAboutForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == ui_->WebsiteLabel)
            WebsiteLabelClick();
        else if (watched == ui_->EmailLabel)
            EmailLabelClick();
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutForm::WebsiteLabelClick()
{
    // A web page only: the desktop would also open a local file or run a
    // program for other addresses.
    const QUrl url = QUrl::fromUserInput(ui_->WebsiteLabel->text());
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        opener_(url);
}

void TAboutForm::EmailLabelClick()
{
    Button3Click();
}

void TAboutForm::Button2Click()
{
    // The box closes with OK; the facts show over the window it was shown over.
    accept();
    // This object must outlive accept(), which only hides the box and ends its loop; the handler
    // still uses it while the second window is open.
    systemInfo_(parentWidget());
}

// supportAction_ is a QPointer, so an action destroyed in the meantime reads as null and the mail
// goes through opener_.
void TAboutForm::Button3Click()
{
    // The main window's command is off while the installation names no
    // support address; the box's own address gets the mail then.
    if (supportAction_ && supportAction_->isEnabled()) {
        supportAction_->trigger();
        return;
    }
    QUrl mail(QStringLiteral("mailto:") + email_);
    opener_(mail);
}

// exec() returns only when the box is closed, so the form can live on the stack.
void ShowAboutForm(QWidget* popupParent, QAction* supportAction)
{
    TAboutForm form(popupParent);
    form.SetSupportAction(supportAction);
    form.exec();
}
