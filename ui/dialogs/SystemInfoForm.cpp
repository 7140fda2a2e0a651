/*
 * Gathers facts about the system and the program as name and value pairs, shows them in a
 * two-column list and copies them as text. CollectSystemFacts puts them in display order, and the
 * dialog keeps its own copy of what it is given. The rows and the clipboard text are both made
 * from that copy, so they agree.
 */
#include "SystemInfoForm.h"

#include "DialogLook.h"

#include "appdata/ApplicationData.h"
#include "controls/LookHelpers.h"
#include "util/SystemFuncs.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QSysInfo>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The processor's name as the system gives it; its architecture otherwise.
QString processorName()
{
    // Where this file cannot be opened, or has no model name line, the architecture is returned
    // instead.
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // The first processor's entry is enough; the file is small.
        const QList<QByteArray> lines = cpuinfo.read(64 * 1024).split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("model name")) {
                // The name is what follows the first colon. In "model name", a tab and ": Example
                // CPU", the colon is at 11, so the text from 12 on, trimmed, gives "Example CPU".
                const qsizetype colon = line.indexOf(':');
                if (colon >= 0)
                    return QString::fromUtf8(line.mid(colon + 1)).trimmed();
            }
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

} // namespace

std::vector<TSystemFact> CollectSystemFacts(TApplicationData* data)
{
    const QString program = QCoreApplication::applicationFilePath();
    std::vector<TSystemFact> facts = {
        {QStringLiteral("Operating System"), QSysInfo::prettyProductName()},
        {QStringLiteral("Version"), QSysInfo::productVersion()},
        {QStringLiteral("Kernel"), QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()},
        {QStringLiteral("Processor"), processorName()},
        {QStringLiteral("Architecture"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("Processors"), QString::number(QThread::idealThreadCount())},
        {QStringLiteral("Physical Memory"), QString::fromStdString(GetPhysicalMemoryText()).trimmed()},
        {QStringLiteral("Qt Version"), QString::fromLatin1(qVersion())},
        {QStringLiteral("Program"), program},
        {QStringLiteral("Program Version"), QString::fromStdString(GetFileVersionText(program.toStdString()))},
        {QStringLiteral("Program Folder"), QCoreApplication::applicationDirPath()},
    };
    // Without application data these two folders are left out, giving 12 facts instead of 14. The
    // common files folder below needs no instance and is listed either way.
    if (data) {
        facts.push_back({QStringLiteral("Data Folder"), data->GetDataFolder()});
        facts.push_back({QStringLiteral("Common Folder"), data->GetCommonFolder()});
    }
    facts.push_back({QStringLiteral("Common Files Folder"), TApplicationData::GetCommonFilesFolder()});
    return facts;
}

QString SystemFactsText(const std::vector<TSystemFact>& facts)
{
    QString text;
    // Each line ends with a newline, the last one too; an empty list gives an empty text.
    for (const TSystemFact& fact : facts)
        text += fact.Name + QStringLiteral(": ") + fact.Value + QLatin1Char('\n');
    return text;
}

TSystemInfoForm::TSystemInfoForm(const std::vector<TSystemFact>& facts, QWidget* parent)
    : QDialog(parent), facts_(facts)
{
    SetVistaFonts(this);
    setObjectName(QStringLiteral("SystemInfoForm"));
    setWindowTitle(QString::fromLatin1(Caption));
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("FactList"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Value")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Each item adds itself to the list, which then owns and deletes it.
    for (const TSystemFact& fact : facts_)
        new QTreeWidgetItem(list_, {fact.Name, fact.Value});
    // Comes after the rows, since the width is taken from the names present.
    list_->resizeColumnToContents(0);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A button with the action role leaves the dialog open; Close has the reject role and ends it
    // through rejected.
    QPushButton* copy = buttons->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyButton"));
    connect(copy, &QPushButton::clicked, this, &TSystemInfoForm::Copy);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 380);
    dialoglook::CenterOnScreen(*this);
}

void TSystemInfoForm::Copy()
{
    // Takes the kept facts, whatever rows are selected in the list.
    QGuiApplication::clipboard()->setText(SystemFactsText(facts_));
}
