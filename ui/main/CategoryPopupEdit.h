#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A read-only text with a drop-down button whose pop-up shows another
// control (the category tree of the "Look in:" box). The owner decides
// what a choice in the pop-up means and closes it.
class TCategoryPopupEdit : public QWidget {
    Q_OBJECT

public:
    explicit TCategoryPopupEdit(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);

    // The control the pop-up shows; it is moved into the pop-up.
    void SetPopupControl(QWidget* control);
    QWidget* PopupControl() const { return control_; }
    void SetPopupSize(const QSize& size) { popupSize_ = size; }

    // Whether the pop-up is open (the user is working in it).
    bool PopupVisible() const;
    void ShowPopup();
    void ClosePopup();

signals:
    // Before the pop-up opens.
    void InitPopup();
    // Once it shows.
    void Popup();
    // After it closed.
    void CloseUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Below the box (above it when there is no room), as wide as the
    // pop-up's rows need, within the screen.
    void PlacePopup();
    int ContentWidth() const;

    QLineEdit* edit_;
    QToolButton* button_;
    QFrame* popup_;
    QPointer<QWidget> control_;
    QSize popupSize_{248, 320};
};
