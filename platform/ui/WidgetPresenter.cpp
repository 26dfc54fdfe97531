/*
 * Turns a Box into a modal QMessageBox: the kind picks the icon and the buttons, and the clicked
 * button becomes the Answer. The box's defaultAnswer plays no part here.
 */
#include "platform/ui/WidgetPresenter.h"

#include <QMessageBox>
#include <QPushButton>

using dialogs::Answer;
using dialogs::Kind;

Answer WidgetPresenter::show(const dialogs::Box& box) {
    QMessageBox mb;
    mb.setWindowTitle(box.caption);
    mb.setText(box.text);
    switch (box.kind) {
    case Kind::Error:
    case Kind::Stop:
        mb.setIcon(QMessageBox::Critical);
        break;
    case Kind::Information:
        mb.setIcon(QMessageBox::Information);
        break;
    case Kind::Confirmation:
        mb.setIcon(QMessageBox::Question);
        break;
    }
    if (box.kind == Kind::Confirmation) {
        QPushButton* yes = mb.addButton(QStringLiteral("&Ja"), QMessageBox::YesRole);
        QPushButton* no = mb.addButton(QStringLiteral("&Nein"), QMessageBox::NoRole);
        QPushButton* cancel = mb.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        mb.setDefaultButton(yes);
        // Escape and the window's close button act as Abbrechen, so dismissing the question gives
        // Cancel, never Yes or No.
        mb.setEscapeButton(cancel);
        mb.exec();
        if (mb.clickedButton() == yes) {
            return Answer::Yes;
        }
        return mb.clickedButton() == no ? Answer::No : Answer::Cancel;
    }
    QPushButton* ok = mb.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    mb.setDefaultButton(ok);
    // With OK as the escape button too, each way of closing the box ends in Answer::Ok.
    mb.setEscapeButton(ok);
    mb.exec();
    return Answer::Ok;
}
