/*
 * Compares the stored time of the last check with the clock and, when a check is due, asks the
 * server through a short-lived TUpdateClient. An offer is kept in the three public Update fields,
 * which carry it from the query to the wizard, and the alert is shown. The alert's click opens the
 * wizard on those fields and then empties them.
 */
#include "UpdateCheck.h"

#include "DesktopAlert.h"
#include "UpdateLogic.h"

#include "appdata/ApplicationData.h"
#include "dialogs/DialogLook.h"
#include "session/TzrSessionManager.h"
#include "settings/ProgramSettings.h"
#include "util/SystemFuncs.h"

#include <QDebug>

#include <exception>

TUpdateCheck::TUpdateCheck(TApplicationData& data, QWidget* mainWindow, Options options)
    : QObject(mainWindow), data_(data), mainWindow_(mainWindow), options_(std::move(options))
{
    // Empty Now and OpenWizard are filled here, so later code calls them without a test. An empty
    // Version stays empty, since TUpdateClient has its own default.
    if (!options_.Now)
        options_.Now = [] { return QDateTime::currentDateTime(); };
    if (!options_.OpenWizard) {
        options_.OpenWizard = [](TUpdateCheck& check) {
            TUpdatesForm form(check.data_, check.mainWindow_, check.options_.Wizard);
            form.ShowAvailableUpdate(check.UpdateVersionText, check.UpdateDownloadUrl, check.UpdateWhatsNew);
            form.exec();
        };
    }
}

TUpdateCheck::~TUpdateCheck()
{
    // The alert has no parent to delete it, so it is deleted here.
    delete alert_;
}

TDesktopAlert& TUpdateCheck::DesktopAlert()
{
    if (!alert_) {
        // A window of its own: it must not sit inside the main window.
        alert_ = new TDesktopAlert(nullptr);
        // Connected only on creation; connecting on each call would open the wizard several times
        // for one click.
        connect(alert_, &TDesktopAlert::Clicked, this, &TUpdateCheck::DesktopAlertAlerts0Click);
    }
    return *alert_;
}

bool TUpdateCheck::AlertShown() const
{
    return alert_ && alert_->isVisible();
}

void TUpdateCheck::CheckForUpdatesWhenDue()
{
    try {
        CheckForUpdatesIfDue();
    } catch (const std::exception& e) {
        // Nobody asked for this check: no message box, only the log.
        qWarning("The weekly update check failed: %s", e.what());
    }
}

void TUpdateCheck::CheckForUpdatesIfDue()
{
    const double last = settings::Read(data_.GetSettings(), settings::LastUpdateCheck);
    if (!updates::IsCheckDue(last, updates::LocalDays(options_.Now())))
        return;
    QueryUpdateServer();
}

bool TUpdateCheck::QueryUpdateServer()
{
    bool available = false;
    TUpdateOffer offer;
    {
        const TWaitCursor wait;
        // The identifier is passed as a function, not a value, because the client may ask for it
        // again after fetching the session id.
        TUpdateClient client(
            data_.GetRemoteContext(), [this] { return data_.GetSessionManager().ApplicationId(); }, options_.Version);
        available = client.CheckForUpdates(offer);
    }
    if (available) {
        // Kept before the alert appears, since its click reads these fields. Without an offer they
        // stay as they were.
        UpdateDownloadUrl = offer.DownloadUrl;
        UpdateVersionText = offer.VersionText;
        UpdateWhatsNew = offer.WhatsNew;
        DesktopAlert().Show(QString::fromLatin1(updates::AlertCaption), updates::AlertText(),
                            dialoglook::DrawPicture(dialoglook::Picture::Alert, 32));
    }
    // Reached only when the query returned. If it throws, the old time stays stored and the check
    // remains due.
    settings::Write(data_.GetSettings(), settings::LastUpdateCheck, updates::LocalDays(options_.Now()));
    return available;
}

void TUpdateCheck::DesktopAlertAlerts0Click()
{
    // Clears the offer in a destructor, so it happens after the wizard has returned and also when
    // OpenWizard throws.
    struct Forget {
        TUpdateCheck& check;
        ~Forget()
        {
            check.UpdateDownloadUrl.clear();
            check.UpdateVersionText.clear();
            check.UpdateWhatsNew.clear();
        }
    } forget{*this};
    options_.OpenWizard(*this);
}
