// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtMessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

namespace platform {

MessageAnswer QtMessageBoxes::show(const QString& title, const QString& text,
                                   MessageButtons buttons, MessageIcon icon)
{
    if (m_ending) {
        std::fprintf(
            stderr, "%s: %s\n", qPrintable(title),
            qPrintable(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
        return MessageAnswer::Ok;
    }
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title, text, QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    if (buttons == MessageButtons::OkCancel) {
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        // Only a warning has Cancel, and answering it so ends the program on the spot; a
        // screen reader reads no more than the button's name without this.
        cancel->setAccessibleDescription(
            QStringLiteral("Ends the program at once, as Escape does"));
        box.setEscapeButton(cancel);
    } else
        box.setEscapeButton(ok);
    m_open.push_back(&box);
    box.exec();
    std::erase(m_open, &box);
    return box.clickedButton() == ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
}

void QtMessageBoxes::closeAll()
{
    m_ending = true;
    // Newest first, each box answered as its OK button would answer it.
    for (auto box = m_open.rbegin(); box != m_open.rend(); ++box) {
        if (*box)
            (*box)->defaultButton()->click();
    }
}

void QtMessageBoxes::endProgram()
{
    // Not exit(): the settings must not be flushed and the port not closed by our code.
    std::_Exit(0);
}

} // namespace platform
