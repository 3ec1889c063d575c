// SPDX-License-Identifier: GPL-3.0-or-later
#include "TwipsLayout.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace {

// The longest echo line: a frame of twelve one-byte fields.
constexpr int kLongestFrame = 17;

// Sizes the toolkit needs to show a control's text unclipped, in device-independent pixels.
QSize labelSize(const QLabel& label)
{
    // Measured as one line, since a label's scaled rectangle has to hold its text without
    // wrapping.
    return label.fontMetrics().size(Qt::TextSingleLine, label.text());
}

// Measures the box for any two hexadecimal digits rather than its present text, so an empty box
// asks for as much room as a filled one.
QSize hexBoxSize(const QLineEdit& box)
{
    const QFontMetrics fm = box.fontMetrics();
    int digit = 0;
    // In a proportional font the digits differ in width, so the widest one stands for both.
    for (const char c : QByteArrayLiteral("0123456789ABCDEF"))
        digit = std::max(digit, fm.horizontalAdvance(QLatin1Char(c)));
    // Two digits, the line edit's inner margins and the cursor.
    const QSize contents(2 * digit + 2 * 2 + 1, std::max(fm.height(), 14) + 2);
    QStyleOptionFrame option;
    option.initFrom(&box);
    // initFrom does not fill in the frame width, and the style adds that width on each side of the
    // contents.
    option.lineWidth = box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &box);
    return box.style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, &box);
}

// The entries come from the caller because the form computes its scale before it fills its lists.
QSize listSize(const QComboBox& list, const QStringList& widestEntries)
{
    const QFontMetrics fm = list.fontMetrics();
    int width = 0;
    for (const QString& entry : widestEntries)
        width = std::max(width, fm.horizontalAdvance(entry));
    QStyleOptionComboBox option;
    option.initFrom(&list);
    option.editable = false;
    const QSize contents(width, std::max(fm.height(), 14) + 2);
    return list.style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, &list);
}

QSize buttonSize(const QPushButton& button)
{
    // An ampersand that marks a shortcut takes no width here.
    const QSize text = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const QSize styled =
        button.style()->sizeFromContents(QStyle::CT_PushButton, &option, text, &button);
    // The style's minimum button width is a look, not room the text needs.
    const int margins = 2 * (button.style()->pixelMetric(QStyle::PM_ButtonMargin) +
                             button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    // Only the height is the style's. With a minimum width of 80 pixels, a button of 1095 twips
    // (73 pixels) would scale the whole form by about 1.1, however short its text.
    return {text.width() + margins, styled.height()};
}

QSize titleSize(const QGroupBox& frame)
{
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.text = frame.title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    // Far larger than the frame will be, so that the style does not squeeze the caption.
    option.rect = QRect(0, 0, 4000, 4000);
    const QRect label = frame.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                      QStyle::SC_GroupBoxLabel, &frame);
    // Measured from the frame's own corner, so the caption's indent counts too. QRect's right and
    // bottom are the last pixels inside, hence the added ones.
    return {label.right() + 1, label.bottom() + 1};
}

QSize echoSize(const QWidget& box)
{
    const QFontMetrics fm = box.fontMetrics();
    const int frame = 2 * box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int documentMargin = 2 * 3; // the log box's own inner margin
    return {fm.horizontalAdvance(QStringLiteral("FE ").repeated(kLongestFrame)) + frame +
                documentMargin + 1,
            fm.lineSpacing() + frame + documentMargin};
}

} // namespace

// Positions are relative to each control's parent, so those inside a frame count from the frame's
// corner. Names must match the controls' object names, by which computeScale and place find them.
// A new row needs kPlacementCount raised with it.
const std::array<TwipsLayout::Placement, TwipsLayout::kPlacementCount>& TwipsLayout::placements()
{
    static const std::array<Placement, kPlacementCount> placements{{
        {"fraComms", 120, 0, 4935, 1215},
        {"lblPort", 120, 240, 855, 375},
        {"cboPort", 1200, 240, 975, 315},
        {"lblBaudRate", 2520, 240, 975, 255},
        {"cboSpeed", 3600, 240, 975, 315},
        {"lblComputer", 120, 720, 1095, 255},
        {"txtComputerAddress", 1200, 720, 375, 285},
        {"lblRadio", 2520, 720, 1095, 255},
        {"txtRadioAddress", 3600, 720, 375, 285},
        {"fraCommand", 120, 1200, 4935, 1815},
        {"Label1", 120, 240, 735, 255},
        {"txtCmdInput_0", 1200, 240, 375, 285},
        {"Label2", 120, 600, 1095, 255},
        {"txtCmdInput_1", 1200, 600, 375, 285},
        {"Label3", 120, 960, 855, 255},
        {"txtCmdInput_2", 1200, 960, 375, 285},
        {"txtCmdInput_3", 1560, 960, 375, 285},
        {"txtCmdInput_4", 1920, 960, 375, 285},
        {"txtCmdInput_5", 2280, 960, 375, 285},
        {"txtCmdInput_6", 2640, 960, 375, 285},
        {"txtCmdInput_7", 3000, 960, 375, 285},
        {"txtCmdInput_8", 3360, 960, 375, 285},
        {"txtCmdInput_9", 3720, 960, 375, 285},
        {"txtCmdInput_10", 4080, 960, 375, 285},
        {"txtCmdInput_11", 4440, 960, 375, 285},
        {"cbSendCommand", 3720, 1320, 1095, 375},
        {"Frame1", 120, 3000, 4935, 735},
        {"txtCommandBuffer", 120, 240, 4695, 375},
        {"fraTextDisplay", 120, 3720, 4935, 2895},
        {"txtDataReceived", 120, 240, 4695, 2055},
        {"cmdClearText", 3720, 2400, 1095, 375},
        {"cmdExit", 3840, 6720, 1095, 375},
    }};
    return placements;
}

// Takes the largest demand of any control as one factor for the whole form, which keeps its
// proportions. The controls must already exist with their texts and fonts.
double TwipsLayout::computeScale(const QWidget& form, const QWidget* echoBox)
{
    // The starting value is also the floor: small text never shrinks the layout below its design
    // size.
    double scale = 1.0;
    const QStringList widestEntries{QStringLiteral("14400"), QStringLiteral("16")};
    for (const Placement& p : placements()) {
        // The search reaches into the frames. A name that is not found gives null, fails every
        // cast below and is skipped.
        const auto* widget = form.findChild<QWidget*>(QLatin1String(p.name));
        QSize needed;
        int heightTwips = p.height;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            needed = labelSize(*label);
        } else if (const auto* box = qobject_cast<const QLineEdit*>(widget)) {
            needed = hexBoxSize(*box);
        } else if (const auto* list = qobject_cast<const QComboBox*>(widget)) {
            needed = listSize(*list, widestEntries);
        } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            needed = buttonSize(*button);
        } else if (const auto* frame = qobject_cast<const QGroupBox*>(widget)) {
            if (frame->title().isEmpty())
                continue;
            // The caption has to fit above the frame's first control.
            needed = titleSize(*frame);
            // Frame1's text box starts 240 twips down, 16 pixels at scale 1, so a caption reaching
            // 20 pixels down asks for 20 * 15 / 240 = 1.25.
            heightTwips = 240;
        } else if (widget && widget == echoBox) {
            needed = echoSize(*widget);
        } else {
            // The received-data box ends up here: it sets no demand on the scale.
            continue;
        }
        // A hex box that needs 30 pixels but has 375 twips asks for 30 * 15 / 375 = 1.2.
        scale = std::max({scale, needed.width() * kTwipsPerPixel / p.width,
                          needed.height() * kTwipsPerPixel / heightTwips});
    }
    return scale;
}

// Moves only the controls; the caller sizes the window from the returned size. The scale should be
// the one computeScale gave for the same form, or texts may be clipped.
QSize TwipsLayout::place(QWidget& form, double scale)
{
    const auto px = [scale](int twips) { return int(std::lround(twips * scale / kTwipsPerPixel)); };
    for (const Placement& p : placements()) {
        auto* widget = form.findChild<QWidget*>(QLatin1String(p.name));
        // Right and bottom edges are scaled too, so shared edges stay shared.
        const int left = px(p.left);
        const int top = px(p.top);
        // At scale 1.15, txtCmdInput_3 runs from 119.6 to 148.35 pixels, rounded to 120 and 148,
        // so it is 28 wide; rounding its width of 28.75 alone would give 29 and shift its right
        // edge.
        widget->setGeometry(left, top, px(p.left + p.width) - left, px(p.top + p.height) - top);
    }
    return {px(kClientWidth), px(kClientHeight)};
}
