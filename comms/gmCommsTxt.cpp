// SPDX-License-Identifier: GPL-3.0-or-later
#include "gmCommsTxt.h"

#include "platform/TextBox.h"
#include "protocol/HexCodec.h"
#include "ui/gmOstrelGlobal.h"

#include <utility>

namespace gmCommsTxt {

QByteArray HexToBytes(QString text)
{
    return protocol::hexToBytes(text);
}

QString BytesToHex(QByteArray bytes, bool spaced)
{
    return protocol::bytesToHex(std::move(bytes), spaced);
}

namespace {

constexpr qsizetype kLogCap = 65536;
// What a cut leaves room for, so that the next appends do not cut again at once.
constexpr qsizetype kLogKeep = kLogCap - 1000;

// Taking the last N characters with a negative N is the one thing the steps can fail on;
// this is how the string operation describes that failure.
const char kNegativeCountFailure[] = "Invalid procedure call or argument";

} // namespace

void AppendText(platform::TextBox& box, QString text)
{
    if (!box.isVisible())
        return;

    // An operator reading or copying older lines keeps that place; otherwise the log follows.
    const bool keepPlace = box.holdsPlace();
    qsizetype length = box.textLength();
    if (text.size() + length > kLogCap) {
        const qsizetype keep = kLogKeep - text.size();
        if (keep < 0)
            gmOstrelGlobal::ShowMessage(QString::fromLatin1(kNegativeCountFailure));
        else
            box.keepLast(keep);
        length = box.textLength();
    }
    if (keepPlace) {
        box.appendKeepingPlace(text);
        return;
    }
    box.setCursorPosition(length);
    box.insertText(text);
    box.setCursorPosition(box.textLength());
    box.ensureCursorVisible();
}

} // namespace gmCommsTxt
