#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

class QWidget;

// Keeps a window's normal bounds and maximized state in the registry, under
// RootKey's store at Path + Key, and puts the window back there the next
// time, on a screen that still exists. Bounds are the client area's, as
// QWidget::geometry() gives and setGeometry() takes them.
//
// The usual order: create the window (and its saver), set Path, Restore()
// before the window is shown, Save() when it closes.
class TFormSaver : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Automatic READ Automatic WRITE SetAutomatic)
    Q_PROPERTY(bool DefaultMaximized READ DefaultMaximized WRITE SetDefaultMaximized)
    Q_PROPERTY(bool KeepOnScreen READ KeepOnScreen WRITE SetKeepOnScreen)
    Q_PROPERTY(QString Key READ Key WRITE SetKey)
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(QString RootKey READ RootKey WRITE SetRootKey)

public:
    // The owner must be a window; anything else raises std::logic_error
    // "Assertion failure". The saver is the owner's child.
    explicit TFormSaver(QWidget* owner);
    ~TFormSaver() override;

    // Automatic: Loaded() restores, and hiding the window (closing or
    // deleting it while shown) saves.
    bool Automatic() const { return automatic_; }
    void SetAutomatic(bool value) { automatic_ = value; }
    bool DefaultMaximized() const { return defaultMaximized_; }
    void SetDefaultMaximized(bool value) { defaultMaximized_ = value; }
    bool KeepOnScreen() const { return keepOnScreen_; }
    void SetKeepOnScreen(bool value) { keepOnScreen_ = value; }
    // Last part of the key; the owner's title when the saver was made.
    QString Key() const { return key_; }
    void SetKey(const QString& value) { key_ = value; }
    QString Path() const { return path_; }
    void SetPath(const QString& value) { path_ = value; }
    // The registry file; empty is the user's own (RegistryStore's default).
    QString RootKey() const { return rootKey_; }
    void SetRootKey(const QString& value) { rootKey_ = value; }

    // Path with exactly one trailing "\", then Key.
    QString RegistryKey() const;

    // For the window to call once its contents are built.
    void Loaded();
    // Reads the stored state (defaults where nothing is stored) and applies it.
    void Restore();
    // Writes the window's state; does nothing when the key cannot be made.
    void Save();

    // Moves, then shrinks, bounds into a work area: top and left edges first.
    static QRect ClampToWorkArea(const QRect& bounds, const QRect& workArea);
    // The screen that overlaps the bounds most, else the closest one; -1
    // when there are none.
    static int NearestScreen(const QRect& bounds, const QList<QRect>& screens);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InitDefaults();
    void HookOwner();
    void UnhookOwner();
    void ApplyPosition();
    void CapturePosition();
    void ClampStoredBounds();
    void OwnerStateChanged(Qt::WindowStates oldState);

    QWidget* owner_;
    bool automatic_ = true;
    bool defaultMaximized_ = true;
    bool keepOnScreen_ = true;
    QString key_;
    QString path_;
    QString rootKey_;

    QRect bounds_; // the stored normal bounds
    bool maximized_ = false;
    bool isMaximized_ = false; // known to be maximized, by us or the user
    bool minimizePending_ = false;
    bool firstRestore_ = true;
    bool applying_ = false; // our own changes are not the user's
    QRect lastNormal_; // the owner's bounds while last seen in normal state
};
