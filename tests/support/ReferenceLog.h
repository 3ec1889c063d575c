// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The log's size rule on a plain string, written apart from the program's: the text stays
// within kLogCap characters. An append that would pass it first keeps the last
// (kLogKeep - appended) characters; one that cannot fit even then goes onto the uncut text,
// and the program reports a failure.
inline constexpr qsizetype kLogCap = 65536;
inline constexpr qsizetype kLogKeep = kLogCap - 1000;

struct ReferenceLog
{
    QString text;
    int failures = 0;

    // Returns what the cut dropped from the front.
    QString append(const QString& appended)
    {
        QString dropped;
        if (text.size() + appended.size() > kLogCap) {
            const qsizetype keep = kLogKeep - appended.size();
            if (keep < 0) {
                ++failures;
            } else {
                dropped = text.left(text.size() - keep);
                text.remove(0, dropped.size());
            }
        }
        text += appended;
        return dropped;
    }
};
