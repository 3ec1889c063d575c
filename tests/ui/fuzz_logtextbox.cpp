// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary appends, clears and widths under the log box, against the log's rule on a plain
// string. After every step the box holds exactly the string and the insertion point stands
// at its end; its rows cover the text, are the rows a fresh box wraps it into, and never
// start between two hexadecimal digits (a byte's two digits stay on one row).
#include "comms/gmCommsTxt.h"
#include "support/FakeMessageBoxes.h"
#include "support/LogRows.h"
#include "support/ReferenceLog.h"
#include "ui/LogTextBox.h"
#include "ui/gmOstrelGlobal.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Fixture
{
    std::unique_ptr<QApplication> app;
    FakeMessageBoxes boxes;
    std::unique_ptr<LogTextBox> box;
    std::unique_ptr<LogTextBox> fresh;
};

Fixture* fixture = nullptr;

void checkRows(const LogTextBox& box, const LogTextBox& fresh, const QString& text)
{
    if (box.rowCount() != fresh.rowCount())
        std::abort();
    for (int row = 0; row < box.rowCount(); ++row)
        if (box.rowText(row) != fresh.rowText(row))
            std::abort();
    if (const QString problem = rowsProblem(box, text); !problem.isEmpty())
        qFatal("%s", qPrintable(problem));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    fixture = new Fixture;
    fixture->app = std::make_unique<QApplication>(*argc, *argv);
    gmOstrelGlobal::useMessageBoxes(&fixture->boxes);
    fixture->box = std::make_unique<LogTextBox>();
    fixture->fresh = std::make_unique<LogTextBox>();
    for (LogTextBox* box : {fixture->box.get(), fixture->fresh.get()}) {
        box->resize(313, 137);
        box->show();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LogTextBox& box = *fixture->box;
    box.setText(QString());
    box.resize(313, 137);
    ReferenceLog model;
    fixture->boxes.clear();

    // Each step: an operation byte, then its operands.
    size_t i = 0;
    const auto next = [&]() -> unsigned { return i < size ? data[i++] : 0; };
    while (i < size) {
        const unsigned op = next();
        QString text;
        switch (op % 6) {
        case 0: // received bytes: up to 32 of them as the log shows them
        case 1: {
            QByteArray bytes;
            for (unsigned n = 1 + next() % 32; n > 0 && i < size; --n)
                bytes += char(next());
            text = gmCommsTxt::BytesToHex(bytes, true);
            break;
        }
        case 2: { // a flood: one byte repeated, up to about 70,000 characters
            const QString one = gmCommsTxt::BytesToHex(QByteArray(1, char(next())), true);
            text = one.repeated(1 + qsizetype(next()) * 92);
            break;
        }
        case 3: { // the lines the window writes itself
            static const QString lines[] = {QStringLiteral(" Computer: No Cable Detected\r\n"),
                                            QStringLiteral("Device Removed\r\n"),
                                            QStringLiteral("Framing Error\r\n"), QString()};
            text = lines[next() % 4];
            break;
        }
        case 4: // Clear
            box.setText(QString());
            model.text.clear();
            continue;
        case 5: // another width; wrapping must not touch the text
            box.resize(60 + int(next() % 64) * 8, 137);
            continue;
        }
        model.append(text);
        gmCommsTxt::AppendText(box, text);
        if (box.textLength() != model.text.size() || box.text() != model.text ||
            box.cursorPosition() != model.text.size() || !box.selectedText().isEmpty())
            std::abort();
    }
    if (fixture->boxes.shown.size() != model.failures)
        std::abort();

    LogTextBox& fresh = *fixture->fresh;
    fresh.resize(box.size());
    fresh.setText(model.text);
    checkRows(box, fresh, model.text);
    return 0;
}
