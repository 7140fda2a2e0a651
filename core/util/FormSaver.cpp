#include "FormSaver.h"

#include "RegistryHelpers.h"
#include "RegistryStore.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

constexpr Qt::WindowStates SizedStates = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

// Stored values beyond anything a window can be (a damaged or hand-edited
// file) are cut down to that, so that edges computed from them cannot wrap
// around and land the window off the screen.
QRect storedBounds(int left, int top, int width, int height)
{
    const auto limit = [](int value) { return std::clamp(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); };
    return QRect(limit(left), limit(top), limit(width), limit(height));
}

QWidget* windowOwner(QWidget* owner)
{
    if (!owner || !owner->isWindow())
        throw std::logic_error("Assertion failure");
    return owner;
}

} // namespace

TFormSaver::TFormSaver(QWidget* owner) : QObject(windowOwner(owner)), owner_(owner)
{
    InitDefaults();
    firstRestore_ = true;
    HookOwner();
}

TFormSaver::~TFormSaver()
{
    UnhookOwner();
}

void TFormSaver::InitDefaults()
{
    automatic_ = true;
    defaultMaximized_ = true;
    keepOnScreen_ = true;
    key_ = owner_->windowTitle();
    path_ = QStringLiteral("Software\\MyCompany\\MyApplication\\Position\\");
    rootKey_.clear();
}

void TFormSaver::HookOwner()
{
    owner_->installEventFilter(this);
}

void TFormSaver::UnhookOwner()
{
    owner_->removeEventFilter(this);
}

QString TFormSaver::RegistryKey() const
{
    QString path = path_;
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path + QLatin1Char('\\') + key_;
}

void TFormSaver::Loaded()
{
    if (automatic_)
        Restore();
}

void TFormSaver::Restore()
{
    maximized_ = defaultMaximized_;
    const QRect normal = owner_->normalGeometry();
    bounds_ = normal.isValid() ? normal : owner_->geometry();

    RegistryStore reg(rootKey_);
    if (reg.openKey(RegistryKey(), false)) {
        const int top = RegReadInteger(reg, QStringLiteral("Top"), bounds_.y());
        const int left = RegReadInteger(reg, QStringLiteral("Left"), bounds_.x());
        const int height = RegReadInteger(reg, QStringLiteral("Height"), bounds_.height());
        const int width = RegReadInteger(reg, QStringLiteral("Width"), bounds_.width());
        bounds_ = storedBounds(left, top, width, height);
        maximized_ = RegReadBool(reg, QStringLiteral("Maximized"), maximized_);
        reg.closeKey();
    }
    ApplyPosition();
}

void TFormSaver::ApplyPosition()
{
    const bool updates = owner_->updatesEnabled();
    owner_->setUpdatesEnabled(false);
    applying_ = true;
    const auto done = qScopeGuard([&] {
        applying_ = false;
        owner_->setUpdatesEnabled(updates);
    });

    if (keepOnScreen_)
        ClampStoredBounds();
    const Qt::WindowStates normalState = owner_->windowState() & ~SizedStates;
    if (owner_->windowState() != normalState)
        owner_->setWindowState(normalState);
    // Normal bounds first, so that the window maximizes on their screen.
    // Not every window system restores to them later: see OwnerStateChanged.
    owner_->setGeometry(bounds_);
    if (maximized_)
        owner_->setWindowState(normalState | Qt::WindowMaximized);
    isMaximized_ = maximized_;
}

void TFormSaver::ClampStoredBounds()
{
    // The frame has to fit as well. The window system tells its size once
    // the window exists; Qt creates it for a state change anyway.
    if (!owner_->windowHandle())
        owner_->winId();
    const QMargins frame = owner_->windowHandle() ? owner_->windowHandle()->frameMargins() : QMargins();
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> areas;
    for (const QScreen* screen : screens)
        areas << screen->geometry();
    const int nearest = NearestScreen(bounds_ + frame, areas);
    if (nearest >= 0)
        bounds_ = ClampToWorkArea(bounds_ + frame, screens[nearest]->availableGeometry()) - frame;
}

QRect TFormSaver::ClampToWorkArea(const QRect& bounds, const QRect& workArea)
{
    int top = bounds.y();
    int left = bounds.x();
    int height = bounds.height();
    int width = bounds.width();
    const int areaBottom = workArea.y() + workArea.height();
    const int areaRight = workArea.x() + workArea.width();
    if (top < workArea.y())
        top = workArea.y();
    if (left < workArea.x())
        left = workArea.x();
    if (top + height > areaBottom)
        top = areaBottom - height;
    if (top < workArea.y()) {
        top = workArea.y();
        height = workArea.height();
    }
    if (left + width > areaRight)
        left = areaRight - width;
    if (left < workArea.x()) {
        left = workArea.x();
        width = workArea.width();
    }
    return QRect(left, top, width, height);
}

int TFormSaver::NearestScreen(const QRect& bounds, const QList<QRect>& screens)
{
    int best = -1;
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect common = bounds.intersected(screens[i]);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    if (best >= 0)
        return best;
    qint64 bestGap = std::numeric_limits<qint64>::max();
    for (int i = 0; i < screens.size(); ++i) {
        const QRect& s = screens[i];
        const qint64 dx = std::max({0, s.x() - (bounds.x() + bounds.width()), bounds.x() - (s.x() + s.width())});
        const qint64 dy = std::max({0, s.y() - (bounds.y() + bounds.height()), bounds.y() - (s.y() + s.height())});
        const qint64 gap = dx * dx + dy * dy;
        if (gap < bestGap) {
            bestGap = gap;
            best = i;
        }
    }
    return best;
}

void TFormSaver::Save()
{
    CapturePosition();
    RegistryStore reg(rootKey_);
    if (!reg.openKey(RegistryKey(), true))
        return;
    reg.writeInteger(QStringLiteral("Top"), bounds_.y());
    reg.writeInteger(QStringLiteral("Left"), bounds_.x());
    reg.writeInteger(QStringLiteral("Height"), bounds_.height());
    reg.writeInteger(QStringLiteral("Width"), bounds_.width());
    reg.writeBool(QStringLiteral("Maximized"), maximized_);
    reg.closeKey();
}

void TFormSaver::CapturePosition()
{
    // Minimized keeps the maximized flag in Qt, so a window minimized from
    // maximized still counts as maximized.
    maximized_ = owner_->windowState().testFlag(Qt::WindowMaximized);
    if (!maximized_)
        bounds_ = owner_->geometry();
    else if (!bounds_.isValid())
        bounds_ = owner_->normalGeometry(); // maximized before this saver knew any bounds
}

bool TFormSaver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == owner_ && !applying_) {
        switch (event->type()) {
        case QEvent::Hide:
            // Qt deletes a window's children before it could tell them it is
            // destroyed; closing or deleting a shown window hides it first.
            if (automatic_ && !event->spontaneous()) {
                try {
                    Save();
                } catch (const std::exception& e) {
                    qWarning("Window position not saved: %s", e.what());
                }
            }
            break;
        case QEvent::WindowStateChange:
            OwnerStateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState());
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (!(owner_->windowState() & SizedStates))
                lastNormal_ = owner_->geometry();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TFormSaver::OwnerStateChanged(Qt::WindowStates oldState)
{
    const Qt::WindowStates state = owner_->windowState();
    if (state & Qt::WindowMinimized) {
        if (!(oldState & Qt::WindowMinimized))
            minimizePending_ = true;
        return;
    }
    if ((state & Qt::WindowMaximized) && !(oldState & Qt::WindowMaximized)) {
        isMaximized_ = true;
        minimizePending_ = false;
        // A hidden window got no move or resize events; Qt kept its normal
        // bounds when it was maximized.
        bounds_ = owner_->isVisible() && lastNormal_.isValid() ? lastNormal_ : owner_->normalGeometry();
        return;
    }
    if (oldState & (Qt::WindowMinimized | Qt::WindowMaximized)) {
        const bool fromMaximized = !minimizePending_ && isMaximized_;
        if (!minimizePending_)
            isMaximized_ = false;
        minimizePending_ = false;
        // The first way back from maximized lands on the stored bounds,
        // whatever the window system remembered.
        if (fromMaximized && firstRestore_) {
            firstRestore_ = false;
            owner_->setGeometry(bounds_);
        }
    }
}
