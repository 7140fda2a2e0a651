// The catalogue editor: the Qt application, the contracts and data-table
// rules registered, the installation's secrets loaded, then the main window,
// which connects and logs the user in before it shows.
#include "common/ProgramIcon.h"
#include "main/MainForm.h"

#include "datatables/ClientBusinessLogic.h"
#include "session/ServerWideEncryption.h"
#include "util/StringCipher.h"
#include "util/SystemFuncs.h"

#include "contracts.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvantis (Draftwell Edition)"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvantis (Draftwell Edition)"));
    QApplication::setOrganizationName(QStringLiteral("Quarnel, Inc."));
    // Also the windows that have no parent to take it from.
    QApplication::setWindowIcon(ProgramIcon());
    // The window shows itself only once the user is logged in.
    QApplication::setQuitOnLastWindowClosed(true);
    DisableWindowsGhosting();
    InitHandPointCursor();

    contracts::initialize();
    datatables::RegisterClientBusinessLogic();
    // Both secrets come from the installation's configuration file.
    session::LoadEnvelopePassword();
    LoadStringCipherKey();

    int result = 1;
    {
        TMainForm form;
        if (form.Started()) {
            form.show();
            result = application.exec();
        }
    }
    contracts::finalize();
    return result;
}
