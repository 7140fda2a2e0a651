#pragma once

#include <QWidget>

#include <functional>

class QLabel;

// The state of the lock keys, as the system knows it.
struct TKeyboardState {
    bool Known = false; // false: the system would not say
    bool CapsLock = false;
    bool NumLock = false;
    bool ScrollLock = false;
};

// From the X server's keyboard indicators, else from the kernel's keyboard
// lights; not Known when neither answers (a Wayland session without
// keyboard lights, an offscreen run).
TKeyboardState ReadKeyboardState();

// The status bar's keyboard panel: "CAPS", "NUM", "SCRL" and "INS" or
// "OVR", each drawn plainly while its key is on and greyed while it is off.
// The lock keys are read again whenever a key is pressed or released or
// the program becomes active; Insert switches between "INS" and "OVR".
class TKeyboardStatePanel : public QWidget {
    Q_OBJECT

public:
    using Reader = std::function<TKeyboardState()>;

    explicit TKeyboardStatePanel(QWidget* parent = nullptr);
    ~TKeyboardStatePanel() override;

    // Tests give their own reader.
    void SetReader(Reader reader);
    void Refresh();

    bool Overwrite() const { return overwrite_; }
    void SetOverwrite(bool overwrite);
    TKeyboardState State() const { return state_; }

    QLabel* CapsLabel() const { return caps_; }
    QLabel* NumLabel() const { return num_; }
    QLabel* ScrollLabel() const { return scroll_; }
    QLabel* InsertLabel() const { return insert_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show();

    Reader reader_;
    TKeyboardState state_;
    bool overwrite_ = false;
    QLabel* caps_;
    QLabel* num_;
    QLabel* scroll_;
    QLabel* insert_;
};
