// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MessageBoxes.h"

#include <QList>
#include <QString>

/// Records every box shown and answers from a queue (OK when the queue is empty).
/// endProgram is recorded, not carried out.
class FakeMessageBoxes : public platform::MessageBoxes
{
public:
    struct Shown
    {
        QString title;
        QString text;
        platform::MessageButtons buttons;
        platform::MessageIcon icon;
    };

    platform::MessageAnswer show(const QString& title, const QString& text,
                                 platform::MessageButtons buttons,
                                 platform::MessageIcon icon) override
    {
        shown.append({title, text, buttons, icon});
        return answers.isEmpty() ? platform::MessageAnswer::Ok : answers.takeFirst();
    }

    void endProgram() override { ++endCount; }

    QStringList texts() const
    {
        QStringList list;
        for (const Shown& s : shown)
            list.append(s.text);
        return list;
    }

    void clear()
    {
        shown.clear();
        answers.clear();
        endCount = 0;
    }

    QList<Shown> shown;
    QList<platform::MessageAnswer> answers;
    int endCount = 0;
};
