/*
 * Shows the lock keys and the insert mode as four small labels. The lock state comes from a
 * replaceable reader, which by default asks the X server and otherwise looks at the keyboard
 * lights under /sys. The panel filters the whole application's events and reads again after key
 * releases, lock keys and activation. The insert mode is not read from the system but kept here
 * and switched by the Insert key.
 */
#include "KeyboardStatePanel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

#if defined(CATALOGUE_HAVE_X11) && QT_CONFIG(xcb)
#include <X11/XKBlib.h>
#define CATALOGUE_READ_X11 1
#endif

namespace {

#ifdef CATALOGUE_READ_X11
// Returns false when the application has no X display or when neither Caps Lock nor Num Lock can
// be read, and the caller then tries the lights. Scroll Lock is read too but does not decide.
bool readX11(TKeyboardState& state)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    auto indicator = [display](const char* name, bool& on) {
        Bool value = False;
        // True asks only for an atom that exists already, so an indicator name unknown to the
        // server gives None and no new atom is made.
        const Atom atom = XInternAtom(display, name, True);
        if (atom == None || !XkbGetNamedIndicator(display, atom, nullptr, &value, nullptr, nullptr))
            return false;
        on = value;
        return true;
    };
    const bool caps = indicator("Caps Lock", state.CapsLock);
    const bool num = indicator("Num Lock", state.NumLock);
    indicator("Scroll Lock", state.ScrollLock);
    return caps || num;
}
// The X headers' names that Qt's are spelt like.
#undef KeyPress
#undef KeyRelease
#undef None
#undef Bool
#undef Status
#undef FocusIn
#undef FocusOut
#endif

// Any keyboard light of that kind that is lit.
bool readLight(const QString& kind, bool& on)
{
    const QDir leds(QStringLiteral("/sys/class/leds"));
    const QStringList names = leds.entryList({QStringLiteral("*::") + kind}, QDir::Dirs | QDir::NoDotAndDotDot);
    if (names.isEmpty())
        return false;
    on = false;
    for (const QString& name : names) {
        QFile brightness(leds.filePath(name + QStringLiteral("/brightness")));
        if (brightness.open(QIODevice::ReadOnly) && brightness.read(16).trimmed().toInt() > 0)
            on = true;
    }
    return true;
}

} // namespace

// One of Caps Lock and Num Lock is enough for the state to count as known.
TKeyboardState ReadKeyboardState()
{
    TKeyboardState state;
#ifdef CATALOGUE_READ_X11
    if (readX11(state)) {
        state.Known = true;
        return state;
    }
#endif
    const bool caps = readLight(QStringLiteral("capslock"), state.CapsLock);
    const bool num = readLight(QStringLiteral("numlock"), state.NumLock);
    readLight(QStringLiteral("scrolllock"), state.ScrollLock);
    state.Known = caps || num;
    return state;
}

TKeyboardStatePanel::TKeyboardStatePanel(QWidget* parent) : QWidget(parent), reader_(&ReadKeyboardState)
{
    setObjectName(QStringLiteral("KeyboardPanel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(8);
    auto label = [this, layout](const char* name, const char* text) {
        auto* item = new QLabel(QString::fromLatin1(text), this);
        item->setObjectName(QString::fromLatin1(name));
        layout->addWidget(item);
        return item;
    };
    caps_ = label("CapsLabel", "CAPS");
    num_ = label("NumLabel", "NUM");
    scroll_ = label("ScrollLabel", "SCRL");
    insert_ = label("InsertLabel", "INS");
    // The width of the longer of "INS" and "OVR", so that nothing moves.
    insert_->setMinimumWidth(std::max(insert_->fontMetrics().horizontalAdvance(QStringLiteral("INS")),
                                      insert_->fontMetrics().horizontalAdvance(QStringLiteral("OVR"))));
    // Keys go to whichever widget has the focus, so the panel has to listen on the application.
    qApp->installEventFilter(this);
    // Comes last because Show writes to the labels.
    Refresh();
}

TKeyboardStatePanel::~TKeyboardStatePanel()
{
    // Done while the labels still exist; the application object must still be there.
    qApp->removeEventFilter(this);
}

void TKeyboardStatePanel::SetReader(Reader reader)
{
    reader_ = std::move(reader);
    Refresh();
}

void TKeyboardStatePanel::Refresh()
{
    // An empty reader is allowed and gives a default state.
    state_ = reader_ ? reader_() : TKeyboardState{};
    Show();
}

void TKeyboardStatePanel::SetOverwrite(bool overwrite)
{
    overwrite_ = overwrite;
    Show();
}

// Lock labels stay in place and are greyed when the key is off or the state is unknown; the
// tooltip tells the two apart.
void TKeyboardStatePanel::Show()
{
    caps_->setEnabled(state_.Known && state_.CapsLock);
    num_->setEnabled(state_.Known && state_.NumLock);
    scroll_->setEnabled(state_.Known && state_.ScrollLock);
    insert_->setText(overwrite_ ? QStringLiteral("OVR") : QStringLiteral("INS"));
    const QString unknown = QStringLiteral("The system does not tell the state of the lock keys.");
    for (QLabel* item : {caps_, num_, scroll_})
        item->setToolTip(state_.Known ? QString() : unknown);
}

bool TKeyboardStatePanel::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Each key event reaches the filter once per widget it passes; only
        // the one for the window that has the focus counts.
        if (!watched->isWidgetType() || watched != QApplication::focusWidget())
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        // Insert with a modifier, such as Shift+Insert, does not switch the mode, nor does the
        // repeat of a held key.
        if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Insert && !key->isAutoRepeat() &&
            key->modifiers() == Qt::NoModifier)
            SetOverwrite(!overwrite_);
        // A lock may change only after the press has been delivered, so the release reads it
        // again.
        if (key->key() == Qt::Key_CapsLock || key->key() == Qt::Key_NumLock || key->key() == Qt::Key_ScrollLock ||
            event->type() == QEvent::KeyRelease)
            Refresh();
        break;
    }
    case QEvent::ApplicationActivate:
        // The locks may have been switched while another application was active.
        Refresh();
        break;
    default:
        break;
    }
    // The event is not used up, so the focused widget still gets the key.
    return QWidget::eventFilter(watched, event);
}
