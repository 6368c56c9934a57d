#pragma once
// Helpers that drive the real window as a user would: find controls by name, click them,
// type into fields, and answer the modal message box.

#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace portwerk::testing {

template <typename Widget = QWidget> Widget *Find(const QWidget &window, const QString &name) {
    auto *found = window.findChild<Widget *>(name);
    if (!found)
        qFatal("no control %s of the expected kind", qPrintable(name));
    return found;
}

inline QAbstractButton *ButtonOf(const QWidget &window, const QString &name) {
    return Find<QAbstractButton>(window, name);
}
inline QLineEdit *FieldOf(const QWidget &window, const QString &name) {
    return Find<QLineEdit>(window, name);
}

// A click in the middle of a wide option button with a short caption hits nothing: click
// its indicator.
inline void ClickOption(QAbstractButton *option) {
    QStyleOptionButton style;
    style.initFrom(option);
    const QRect indicator = option->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &style, option);
    QTest::mouseClick(option, Qt::LeftButton, {}, indicator.center());
}

inline void Click(QAbstractButton *button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// Replaces the field's text by typing, one key at a time, as a user would.
inline void Retype(QLineEdit *field, const QString &text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Delete);
    else
        QTest::keyClicks(field, text); // the first key replaces the selection
}

// The connection's status label.
inline QString StatusText(const QWidget &window) {
    return Find<QLabel>(window, "Label16")->text();
}

inline bool ShowWindow(QWidget &window) {
    window.show();
    return QTest::qWaitForWindowExposed(&window) && QTest::qWaitForWindowActive(&window);
}

// Answers the next modal message box: records what it showed and presses OK. Polls while it
// lives, so it must be armed before the click that opens the box.
struct MessageBoxAnswer {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool okHasIcon = false;
    int width = 0;
    bool modal = false;
    std::function<void()> whileShown; // runs once while the box is up

    void Arm() {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll_.stop();
            seen = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            okHasIcon = !box->button(QMessageBox::Ok)->icon().isNull();
            width = box->width();
            modal = box->isModal();
            if (whileShown)
                whileShown();
            box->button(QMessageBox::Ok)->click();
        });
        poll_.start();
    }

private:
    QTimer poll_;
};

} // namespace portwerk::testing
