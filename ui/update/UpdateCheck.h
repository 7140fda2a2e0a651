#pragma once

#include "UpdateClient.h"
#include "UpdatesForm.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class TApplicationData;
class TDesktopAlert;

// The weekly update check of the running program: right after the main
// window was first shown it asks the update service, at most once in seven
// days ("LastUpdateCheck"), and when a newer version is on offer a desktop
// alert says so; a click on it opens the update wizard on "New Updates
// Available". The main window owns one and calls CheckForUpdatesWhenDue
// once after its first activation.
class TUpdateCheck : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::function<QDateTime()> Now;
        TUpdateClient::VersionSource Version;
        // Opens the wizard on the kept offer; default: a TUpdatesForm over
        // the main window, shown modally.
        std::function<void(TUpdateCheck&)> OpenWizard;
        // Options of that wizard.
        TUpdatesFormOptions Wizard;
    };

    TUpdateCheck(TApplicationData& data, QWidget* mainWindow, Options options = {});
    ~TUpdateCheck() override;

    // Never raises: a check that fails is written to the log and tried
    // again at the next start.
    void CheckForUpdatesWhenDue();
    // The seven-day test, then QueryUpdateServer; raises what that raises.
    void CheckForUpdatesIfDue();
    // Asks the server; keeps the offer and shows the alert when there is
    // one; writes "LastUpdateCheck" either way. True when an update exists.
    bool QueryUpdateServer();
    // The alert's click: the wizard on the kept offer; then the offer is
    // forgotten.
    void DesktopAlertAlerts0Click();

    TDesktopAlert& DesktopAlert();
    bool AlertShown() const;

    QString UpdateDownloadUrl;
    QString UpdateVersionText;
    QString UpdateWhatsNew;

private:
    TApplicationData& data_;
    QPointer<QWidget> mainWindow_;
    Options options_;
    TDesktopAlert* alert_ = nullptr;
};
