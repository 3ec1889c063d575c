// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>

#include <array>

class QWidget;

/// The window's layout in twips, its unit of design (15 to a pixel at 96 dpi): where each
/// control goes, and the scale at which the default font's text fits every control.
class TwipsLayout
{
public:
    static constexpr double kTwipsPerPixel = 15.0;
    static constexpr int kClientWidth = 5145;
    static constexpr int kClientHeight = 7215;
    static constexpr int kPlacementCount = 32;

    /// The place and size, in twips, of each laid-out control, found by its object name.
    struct Placement
    {
        const char* name;
        int left;
        int top;
        int width;
        int height;
    };
    static const std::array<Placement, kPlacementCount>& placements();

    /// Device-independent pixels per 15 twips: 1 unless the text of a control under `form`
    /// needs more room. `echoBox` is sized for the longest frame's echo.
    static double computeScale(const QWidget& form, const QWidget* echoBox);

    /// Puts each control under `form` at its place, scaled; returns the client area's size.
    static QSize place(QWidget& form, double scale);
};
