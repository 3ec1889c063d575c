// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogTextBox.h"

#include "ui/AccessibilityListener.h"
#include "ui/LogTextBoxAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QTextLayout>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <vector>

using namespace std::chrono_literals;

/// A scroll bar that can take new numbers without repainting, when they look the same.
class LogTextBox::LogScrollBar : public QScrollBar
{
public:
    LogScrollBar() : QScrollBar(Qt::Vertical) {}
    void setUnseen(bool unseen) { m_unseen = unseen; }

protected:
    void sliderChange(SliderChange change) override
    {
        if (!m_unseen)
            QScrollBar::sliderChange(change);
    }

private:
    bool m_unseen = false;
};

namespace {

bool isWordChar(char16_t c)
{
    return c != u' ' && c != u'\r' && c != u'\n' && c != u'\t';
}

} // namespace

LogTextBox::LogTextBox(QWidget* parent) : QAbstractScrollArea(parent)
{
    useClock(platform::Clock::system());
    setVerticalScrollBar(new LogScrollBar);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    // Every pixel is painted in paintEvent; nothing to clear first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    LogTextBoxAccessible::install();
    updateMetrics();
    m_rows.push_back(0);
}

LogTextBox::~LogTextBox() = default;

// --- the TextBox operations ---

bool LogTextBox::isVisible() const
{
    return isWindow() ? QWidget::isVisible() : isVisibleTo(window());
}

qsizetype LogTextBox::textLength() const
{
    return m_text.size();
}

QString LogTextBox::text() const
{
    return m_text;
}

void LogTextBox::setText(const QString& text)
{
    noteReplaced();
    m_text = text;
    m_rows.clear();
    wrapFrom(m_base);
    m_anchor = m_cursor = m_base;
    m_topRow = 0;
    m_desiredX = -1;
    m_caretMoved = false;
    m_viewMoved = false;
    m_repaintAll = true;
    restartCaret();
    scheduleFrame();
    scheduleAnnouncement();
}

void LogTextBox::keepLast(qsizetype count)
{
    const qsizetype length = m_text.size();
    if (count < 0 || count >= length)
        return;

    const qint64 topStart = rowStart(m_topRow);
    noteCut(length - count);
    m_text.remove(0, length - count);
    m_base += length - count;

    // Rows behind the cut go; the line the cut fell into is wrapped again from its new
    // start. Every later row stays as it is.
    const qsizetype newline = m_text.indexOf(u'\n');
    if (newline < 0) {
        m_rows.clear();
        wrapFrom(m_base);
    } else {
        const qint64 lineEnd = m_base + newline;
        while (!m_rows.empty() && m_rows.front() <= lineEnd)
            m_rows.pop_front();
        std::vector<qint64> first;
        wrapLine(m_base, lineEnd, [&first](qint64 start) { first.push_back(start); });
        m_rows.insert(m_rows.begin(), first.begin(), first.end());
    }

    // Positions are absolute, so a selection behind the cut keeps its characters.
    m_anchor = std::max(m_anchor, m_base);
    m_cursor = std::max(m_cursor, m_base);
    m_announcedEnd = std::max(m_announcedEnd, m_base);
    setTopRow(topStart < m_base ? 0 : rowOf(topStart));
    m_repaintAll = true;
    scheduleFrame();
    scheduleAnnouncement();
}

void LogTextBox::setCursorPosition(qsizetype position)
{
    if (m_anchor != m_cursor || hasFocus())
        m_repaintAll = true; // a selection or a caret to take away
    m_anchor = m_cursor = m_base + std::clamp<qsizetype>(position, 0, m_text.size());
    m_desiredX = -1;
    // The program's caret: whatever place the operator held is given up.
    m_caretMoved = false;
    m_viewMoved = false;
    restartCaret();
    scheduleFrame();
}

void LogTextBox::appendAtEnd(const QString& text)
{
    if (text.isEmpty())
        return;
    // Only the last row can change.
    const qint64 lastStart = m_rows.back();
    m_dirtyFromRow = std::min(m_dirtyFromRow, rowCount() - 1);
    m_rows.pop_back();
    m_text.append(text);
    m_lastAppendMs = m_clock->nowMs();
    wrapFrom(lastStart);
    scheduleAnnouncement();
}

void LogTextBox::appendKeepingPlace(const QString& text)
{
    // Scheduled first: how soon it paints depends on how long the line was quiet.
    scheduleFrame();
    // While only the view holds, a caret at the end stays at the end.
    const bool caretFollows = m_anchor == m_cursor && m_cursor == endPos();
    appendAtEnd(text);
    if (caretFollows)
        m_anchor = m_cursor = endPos();
    setTopRow(m_topRow);
}

qsizetype LogTextBox::readingPosition() const
{
    if (m_anchor == m_cursor && m_cursor == endPos() && m_cursor > m_base &&
        charAt(m_cursor - 1) == u'\n' && !holdsPlace())
        return rowStart(rowOf(m_cursor - 1)) - m_base;
    // At a line's end (End), on its last character: a screen reader reads the character
    // at the caret, and a line break reads as "blank".
    if (m_anchor == m_cursor && m_cursor < endPos() && m_cursor > rowStart(rowOf(m_cursor)) &&
        (charAt(m_cursor) == u'\r' || charAt(m_cursor) == u'\n'))
        return cursorPosition() - 1;
    return cursorPosition();
}

bool LogTextBox::holdsPlace() const
{
    // A caret the operator moved away from the end holds its place as a selection does, and
    // so does a view moved off the newest line. A caret placed by a click alone does not.
    return m_anchor != m_cursor || (m_caretMoved && !caretAtEnd()) ||
           (m_viewMoved && !newestLineInView());
}

bool LogTextBox::newestLineInView() const
{
    // The newest line is the last one with text: the empty row after a final line break
    // need not be in view.
    const QStringView text(m_text);
    const qint64 newest = endPos() - (text.endsWith(u"\r\n") ? 2 : text.endsWith(u'\n') ? 1 : 0);
    return rowOf(newest) < m_topRow + visibleRowCount();
}

bool LogTextBox::caretAtEnd() const
{
    // After the last line's text, with only its line break behind, counts as the end: End
    // on the last line follows again, as Ctrl+End does.
    const qint64 rest = endPos() - m_cursor;
    const QStringView text(m_text);
    return rest == 0 || (rest == 1 && text.endsWith(u'\n')) ||
           (rest == 2 && text.endsWith(u"\r\n"));
}

void LogTextBox::insertText(const QString& text)
{
    const qint64 at = m_cursor;
    if (!text.isEmpty()) {
        if (at == endPos()) {
            appendAtEnd(text);
        } else {
            noteReplaced();
            const qsizetype offset = at - m_base;
            m_text.insert(offset, text);
            const qint64 lineStart =
                offset == 0 ? m_base : m_base + m_text.lastIndexOf(u'\n', offset - 1) + 1;
            m_rows.erase(m_rows.begin() + rowOf(lineStart), m_rows.end());
            m_repaintAll = true;
            wrapFrom(lineStart);
            scheduleAnnouncement();
        }
    }
    if (m_anchor != m_cursor || hasFocus())
        m_repaintAll = true;
    m_anchor = m_cursor = at + text.size();
    m_desiredX = -1;
    setTopRow(m_topRow);
    restartCaret();
    scheduleFrame();
}

void LogTextBox::ensureCursorVisible()
{
    const int row = rowOf(m_cursor);
    const int visible = visibleRowCount();
    if (row < m_topRow)
        setTopRow(row);
    else if (row >= m_topRow + visible)
        setTopRow(row - visible + 1);
    scheduleFrame();
}

// --- selection and copy ---

qsizetype LogTextBox::cursorPosition() const
{
    return m_cursor - m_base;
}

qsizetype LogTextBox::anchorPosition() const
{
    return m_anchor - m_base;
}

void LogTextBox::setSelection(qsizetype anchor, qsizetype cursor)
{
    m_desiredX = -1;
    select(m_base + std::clamp<qsizetype>(anchor, 0, m_text.size()),
           m_base + std::clamp<qsizetype>(cursor, 0, m_text.size()));
}

QString LogTextBox::selectedText() const
{
    const qint64 from = std::min(m_anchor, m_cursor);
    const qint64 to = std::max(m_anchor, m_cursor);
    return m_text.mid(from - m_base, to - from);
}

void LogTextBox::selectAll()
{
    const qint64 oldAnchor = m_anchor;
    const qint64 oldCursor = m_cursor;
    m_anchor = m_base;
    m_cursor = endPos();
    m_repaintAll = true;
    publishSelection();
    scheduleFrame();
    announceCaret(oldAnchor, oldCursor);
}

void LogTextBox::copy() const
{
    if (m_anchor != m_cursor)
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogTextBox::publishSelection() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (m_anchor != m_cursor && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

QMenu* LogTextBox::createContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* copyAction = menu->addAction(tr("&Copy"), this, &LogTextBox::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(m_anchor != m_cursor);
    QAction* selectAllAction = menu->addAction(tr("Select &All"), this, &LogTextBox::selectAll);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(!m_text.isEmpty());
    return menu;
}

// --- rows ---

int LogTextBox::rowCount() const
{
    return int(m_rows.size());
}

QString LogTextBox::rowText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return m_text.mid(rowStart(row) - m_base, rowTextEnd(row) - rowStart(row));
}

int LogTextBox::firstVisibleRow() const
{
    return m_topRow;
}

int LogTextBox::visibleRowCount() const
{
    return std::max(1, (viewport()->height() - 2 * kMargin) / m_lineHeight);
}

void LogTextBox::updateMetrics()
{
    m_paintFont = font();
    // Kerning off, so that a row's width is the sum of its characters' advances and the
    // wrapping and hit tests never need a text layout.
    m_paintFont.setKerning(false);
    const QFontMetricsF metrics(m_paintFont, viewport());
    for (int c = 0; c < 256; ++c)
        m_latinAdvance[std::size_t(c)] =
            (c < 32 || c == 127) ? 0.0f : float(metrics.horizontalAdvance(QChar(c)));
    m_otherAdvance.clear();
    m_lineHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    m_ascent = int(std::ceil(metrics.ascent()));
    m_staticTextTop = m_ascent - metrics.ascent();
    m_shapedRows.clear();
    prepareGlyphRows();
    // A narrow box still gets rows of a few characters, not one row per character.
    m_minWrapWidth = float(8 * metrics.horizontalAdvance(QLatin1Char('0')));
}

float LogTextBox::advance(char16_t c) const
{
    if (c < 256)
        return m_latinAdvance[c];
    auto it = m_otherAdvance.constFind(c);
    if (it == m_otherAdvance.constEnd()) {
        const QFontMetricsF metrics(m_paintFont, viewport());
        it = m_otherAdvance.insert(c, float(metrics.horizontalAdvance(QChar(c))));
    }
    return *it;
}

float LogTextBox::wrapWidth() const
{
    return std::max(m_minWrapWidth, float(viewport()->width() - 2 * kMargin));
}

// Greedy wrapping of [from, lineEnd), which holds no line feed: a row breaks after its last
// blank, or anywhere when it has none; blanks may hang past the edge. Each row's end
// depends only on its own characters and the one that overflowed, so text appended at the
// end of the line changes the last row only.
template <typename Push> void LogTextBox::wrapLine(qint64 from, qint64 lineEnd, Push push) const
{
    const float width = wrapWidth();
    const char16_t* chars = reinterpret_cast<const char16_t*>(m_text.constData()) - m_base;
    qint64 pos = from;
    for (;;) {
        push(pos);
        float x = 0;
        qint64 lastBreak = -1;
        qint64 i = pos;
        for (; i < lineEnd; ++i) {
            const char16_t c = chars[i];
            const float a = advance(c);
            if (c == u' ') {
                lastBreak = i + 1;
            } else if (x + a > width && i > pos) {
                break;
            }
            x += a;
        }
        if (i >= lineEnd)
            return;
        pos = lastBreak > pos ? lastBreak : i;
    }
}

void LogTextBox::wrapFrom(qint64 start)
{
    qint64 pos = start;
    for (;;) {
        const qsizetype newline = m_text.indexOf(u'\n', pos - m_base);
        const qint64 lineEnd = newline < 0 ? endPos() : m_base + newline;
        wrapLine(pos, lineEnd, [this](qint64 rowStart) { m_rows.push_back(rowStart); });
        if (newline < 0)
            return;
        pos = lineEnd + 1;
    }
}

void LogTextBox::relayout()
{
    const qint64 topStart = rowStart(m_topRow);
    m_rows.clear();
    wrapFrom(m_base);
    m_layoutWidth = viewport()->width();
    setTopRow(rowOf(topStart));
    m_repaintAll = true;
    syncScrollBar();
}

int LogTextBox::rowOf(qint64 pos) const
{
    const auto it = std::upper_bound(m_rows.begin(), m_rows.end(), pos);
    return std::max(0, int(it - m_rows.begin()) - 1);
}

qint64 LogTextBox::rowLimit(int row) const
{
    return row + 1 < rowCount() ? rowStart(row + 1) : endPos();
}

// Where the row's visible text ends: before its CR LF (or LF) when it ends a line.
qint64 LogTextBox::rowTextEnd(int row) const
{
    const qint64 start = rowStart(row);
    qint64 end = rowLimit(row);
    if (end > start && charAt(end - 1) == u'\n') {
        --end;
        if (end > start && charAt(end - 1) == u'\r')
            --end;
    }
    return end;
}

qreal LogTextBox::xOf(int row, qint64 pos) const
{
    const qint64 end = std::min(pos, rowTextEnd(row));
    float x = 0;
    for (qint64 i = rowStart(row); i < end; ++i)
        x += advance(charAt(i));
    return x;
}

qint64 LogTextBox::posAt(int row, qreal x) const
{
    const qint64 end = rowTextEnd(row);
    float left = 0;
    for (qint64 i = rowStart(row); i < end; ++i) {
        const float a = advance(charAt(i));
        if (x < left + a / 2)
            return i;
        left += a;
    }
    // At a wrap, the position after the last character belongs to the next row; stay on
    // this one, before its hanging blank.
    if (end == rowLimit(row) && end < endPos() && end > rowStart(row) && charAt(end - 1) == u' ')
        return end - 1;
    return end;
}

qint64 LogTextBox::hitTest(const QPointF& point) const
{
    const int row = std::clamp(m_topRow + int(std::floor((point.y() - kMargin) / m_lineHeight)), 0,
                               rowCount() - 1);
    return posAt(row, point.x() - kMargin);
}

QRect LogTextBox::characterCell(qint64 pos) const
{
    const int row = rowOf(pos);
    const qreal x = kMargin + xOf(row, pos);
    const float width = std::max(advance(charAt(pos)), advance(u' '));
    const int top = kMargin + (row - m_topRow) * m_lineHeight;
    return QRectF(x, top, width, m_lineHeight).toAlignedRect();
}

void LogTextBox::scrollToPosition(qint64 pos)
{
    const int row = rowOf(std::clamp(pos, m_base, endPos()));
    if (row < m_topRow || row >= m_topRow + visibleRowCount()) {
        operatorScrolled();
        setTopRow(row);
        m_repaintAll = true;
        scheduleFrame();
    }
}

int LogTextBox::maxTopRow() const
{
    return std::max(0, rowCount() - visibleRowCount());
}

void LogTextBox::setTopRow(int row)
{
    m_topRow = std::clamp(row, 0, maxTopRow());
}

// --- painting, at most once per displayed frame ---

void LogTextBox::scheduleFrame()
{
    // Only what the operator does can bring a frame that is due forward.
    if (m_frameTimer->isActive() && !m_operatorFrame)
        return;
    const qint64 now = m_clock->nowMs();
    const qint64 since = now - m_lastFrameMs;
    // Nobody reads 60 rows a second of hex: while rows keep coming, paint at a lower
    // steady rate. A reply to a quiet line paints at once, and the operator's own moves at
    // the display's pace.
    qint64 wait = 0;
    if (since < kStreamFrameMs && (m_operatorFrame || now - m_lastAppendMs < kQuietMs)) {
        const QScreen* s = screen();
        const int frameMs =
            std::clamp(s && s->refreshRate() > 0 ? int(1000 / s->refreshRate()) : 16, 4, 50);
        wait = std::max<qint64>(0, (m_operatorFrame ? frameMs : kStreamFrameMs) - since);
    }
    if (m_frameTimer->isActive() && m_frameDueMs <= now + wait)
        return;
    m_frameDueMs = now + wait;
    m_frameTimer->start(std::chrono::milliseconds(wait));
}

QRect LogTextBox::thumbRect(int maximum, int pageStep, int value) const
{
    const QScrollBar* bar = verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = maximum;
    option.pageStep = pageStep;
    option.singleStep = 1;
    option.sliderPosition = option.sliderValue = value;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        bar);
}

void LogTextBox::syncScrollBar()
{
    auto* bar = static_cast<LogScrollBar*>(verticalScrollBar());
    const int maximum = maxTopRow();
    const int page = visibleRowCount();
    if (bar->maximum() == maximum && bar->pageStep() == page && bar->value() == m_topRow)
        return;
    // Repainting the scroll bar costs more than the rows: while it would look the same (a row
    // more in a long log moves the thumb by less than a pixel) its numbers change unseen.
    const bool looksSame = thumbRect(maximum, page, m_topRow) ==
                               thumbRect(bar->maximum(), bar->pageStep(), bar->value()) &&
                           (m_topRow == 0) == (bar->value() == 0) &&
                           (m_topRow == maximum) == (bar->value() == bar->maximum());
    m_syncingScrollBar = true;
    bar->setUnseen(looksSame);
    bar->setRange(0, maximum);
    bar->setPageStep(page);
    bar->setSingleStep(1);
    bar->setValue(m_topRow);
    bar->setUnseen(false);
    m_syncingScrollBar = false;
}

void LogTextBox::scrollContentsBy(int, int)
{
    if (m_syncingScrollBar)
        return;
    operatorScrolled();
    setTopRow(verticalScrollBar()->value());
    viewport()->update();
}

void LogTextBox::frameDue()
{
    m_frameTimer->stop();
    m_operatorFrame = false;
    m_lastFrameMs = m_clock->nowMs();
    syncScrollBar();
    // Usually only the last row grew: repaint from the first changed row down.
    if (m_repaintAll || m_topRow != m_paintedTopRow) {
        viewport()->update();
    } else if (m_dirtyFromRow < m_topRow + visibleRowCount() + 1) {
        const int top = kMargin + std::max(0, m_dirtyFromRow - m_topRow) * m_lineHeight;
        viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
    }
    m_repaintAll = false;
    m_dirtyFromRow = INT_MAX;
}

void LogTextBox::blinkCaret()
{
    m_caretOn = !m_caretOn;
    m_repaintAll = true;
    viewport()->update();
}

void LogTextBox::restartCaret()
{
    m_caretOn = true;
    // Every append comes here: the style is asked only when there is a caret to show.
    const int flash = hasFocus() ? QGuiApplication::styleHints()->cursorFlashTime() : 0;
    if (flash > 0)
        m_caretTimer->start(std::chrono::milliseconds(flash / 2));
    else
        m_caretTimer->stop();
}

void LogTextBox::paintEvent(QPaintEvent* event)
{
    m_lastFrameMs = m_clock->nowMs();
    if (m_layoutWidth != viewport()->width())
        relayout();
    m_paintedTopRow = m_topRow;

    QPainter painter(viewport());
    const QPalette& pal = palette();
    const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    painter.fillRect(event->rect(),
                     pal.brush(isEnabled() ? group : QPalette::Disabled, QPalette::Base));
    painter.setFont(m_paintFont);

    const qint64 selFrom = std::min(m_anchor, m_cursor);
    const qint64 selTo = std::max(m_anchor, m_cursor);
    const QColor textColor = pal.color(group, QPalette::Text);
    const QColor selectedColor = pal.color(group, QPalette::HighlightedText);
    const QBrush highlight = pal.brush(group, QPalette::Highlight);
    const float newlineWidth = advance(u' ');

    const int last = std::min(rowCount(), m_topRow + visibleRowCount() + 1);
    const int firstPainted =
        std::max(m_topRow, m_topRow + (event->rect().top() - kMargin) / m_lineHeight);
    for (int row = firstPainted; row < last; ++row) {
        const qint64 start = rowStart(row);
        const qint64 end = rowTextEnd(row);
        const int top = kMargin + (row - m_topRow) * m_lineHeight;
        const qreal baseline = top + m_ascent;

        if (selFrom < selTo && selFrom < rowLimit(row) && selTo > start) {
            const qreal x1 = xOf(row, std::max(selFrom, start));
            qreal x2 = xOf(row, std::min(selTo, end));
            // A selected line break shows as a little highlight past the row's text.
            if (selTo > end && end < rowLimit(row))
                x2 += newlineWidth;
            painter.fillRect(QRectF(kMargin + x1, top, x2 - x1, m_lineHeight), highlight);
        }

        const bool unselected = selTo <= start || selFrom >= end || selFrom == selTo;
        if (unselected && glyphRow(start, end)) {
            painter.setPen(textColor);
            painter.drawGlyphRun(QPointF(kMargin, top + m_staticTextTop), m_glyphRun);
            continue;
        }
        if (unselected) {
            const ShapedRow& shaped = shapedRow(start, end);
            if (shaped.plain) {
                painter.setPen(textColor);
                painter.drawStaticText(QPointF(kMargin, top + m_staticTextTop), shaped.text);
                continue;
            }
        }

        // Runs of plain characters, split where the selection starts or ends and at
        // control characters, which take no room and are not drawn.
        float x = 0;
        qint64 runStart = start;
        float runX = 0;
        auto flush = [&](qint64 runEnd) {
            if (runEnd > runStart) {
                const bool selected = runStart >= selFrom && runStart < selTo;
                painter.setPen(selected ? selectedColor : textColor);
                painter.drawText(QPointF(kMargin + runX, baseline),
                                 m_text.mid(runStart - m_base, runEnd - runStart));
            }
        };
        for (qint64 i = start; i < end; ++i) {
            const char16_t c = charAt(i);
            const bool control = c < 32 || c == 127;
            if (control || i == selFrom || i == selTo) {
                flush(i);
                runStart = control ? i + 1 : i;
                runX = x;
            }
            x += advance(c);
        }
        flush(end);
    }

    // Texts not drawn by the last few paints go; a full view is about 15 rows.
    if (m_shapedRows.size() > 4 * (visibleRowCount() + 2)) {
        const quint32 paint = m_paintCount;
        m_shapedRows.removeIf([paint](const auto& it) { return paint - it.value().paint > 4; });
    }
    ++m_paintCount;

    if (hasFocus() && m_caretOn) {
        const int row = rowOf(m_cursor);
        if (row >= m_topRow && row < last) {
            const qreal x = kMargin + xOf(row, m_cursor);
            const int top = kMargin + (row - m_topRow) * m_lineHeight;
            painter.fillRect(QRectF(x, top, 1, m_lineHeight), textColor);
        }
    }
}

void LogTextBox::prepareGlyphRows()
{
    // Hex is drawn glyph by glyph only where that gives what shaping gives: laid out as a
    // row's static text is, every pair of these characters must come out one glyph each, at
    // the advances the wrapping uses.
    m_plainGlyph.fill(0);
    static const QString kChars = QStringLiteral("0123456789ABCDEF ");
    QString probe;
    for (const QChar a : kChars)
        for (const QChar b : kChars)
            probe.append(a).append(b);
    probe.append(u'0'); // no trailing blank, which a line may leave out
    QTextLayout layout(probe, m_paintFont);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLeadingIncluded(true);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1 || runs.front().glyphIndexes().size() != probe.size())
        return;
    const QList<quint32> glyphs = runs.front().glyphIndexes();
    const QList<QPointF> positions = runs.front().positions();
    std::array<quint32, 128> found{};
    float x = 0;
    for (qsizetype i = 0; i < probe.size(); ++i) {
        const char16_t c = probe.at(i).unicode();
        if (glyphs.at(i) == 0 || (found[c] != 0 && found[c] != glyphs.at(i)) ||
            positions.at(i) != QPointF(x, positions.front().y()))
            return;
        found[c] = glyphs.at(i);
        x += m_latinAdvance[c];
    }
    m_plainGlyph = found;
    m_glyphFont = runs.front().rawFont();
    m_glyphRun.setRawFont(m_glyphFont);
    m_glyphBaseline = positions.front().y();
}

bool LogTextBox::glyphRow(qint64 start, qint64 end)
{
    m_runGlyphs.clear();
    m_runPositions.clear();
    float x = 0;
    for (qint64 i = start; i < end; ++i) {
        const char16_t c = charAt(i);
        if (c >= m_plainGlyph.size() || m_plainGlyph[c] == 0)
            return false;
        if (c != u' ') { // a blank leaves no ink
            m_runGlyphs.push_back(m_plainGlyph[c]);
            m_runPositions.emplace_back(x, m_glyphBaseline);
        }
        x += m_latinAdvance[c];
    }
    m_glyphRun.setRawData(m_runGlyphs.data(), m_runPositions.data(), int(m_runGlyphs.size()));
    return true;
}

const LogTextBox::ShapedRow& LogTextBox::shapedRow(qint64 start, qint64 end)
{
    const QString text = m_text.mid(start - m_base, end - start);
    const auto found = m_shapedRows.find(text);
    ShapedRow& row = found != m_shapedRows.end() ? *found : m_shapedRows[text];
    if (found == m_shapedRows.end()) {
        row.plain = std::none_of(text.begin(), text.end(),
                                 [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
        row.text.setText(text);
        row.text.setTextFormat(Qt::PlainText);
        row.text.prepare(QTransform(), m_paintFont);
    }
    row.paint = m_paintCount;
    return row;
}

void LogTextBox::resizeEvent(QResizeEvent*)
{
    if (m_layoutWidth != viewport()->width())
        relayout();
    else {
        setTopRow(m_topRow);
        syncScrollBar();
    }
}

void LogTextBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
        relayout();
        viewport()->update();
    } else if (event->type() == QEvent::PaletteChange ||
               event->type() == QEvent::ActivationChange ||
               event->type() == QEvent::EnabledChange) {
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

// --- keyboard and mouse: selection only ---

bool LogTextBox::event(QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        // The frame as a line edit draws it, so that the focus shows as on the other boxes
        // (the style's plain frame has no focus mark).
        QPainter painter(this);
        QStyleOptionFrame option;
        option.initFrom(this);
        option.rect = rect();
        option.lineWidth = frameWidth();
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, this);
        return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Keep Ctrl+C, Ctrl+A and plain typing here rather than letting them trigger the
        // window's shortcuts.
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll) ||
            ((mods == Qt::NoModifier || mods == Qt::ShiftModifier) && !key->text().isEmpty() &&
             key->text().at(0).isPrint())) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

qint64 LogTextBox::stepLeft(qint64 pos) const
{
    if (pos <= m_base)
        return m_base;
    if (charAt(pos - 1) == u'\n' && pos - 2 >= m_base && charAt(pos - 2) == u'\r')
        return pos - 2;
    return pos - 1;
}

qint64 LogTextBox::stepRight(qint64 pos) const
{
    if (pos >= endPos())
        return endPos();
    if (charAt(pos) == u'\r' && pos + 1 < endPos() && charAt(pos + 1) == u'\n')
        return pos + 2;
    return pos + 1;
}

qint64 LogTextBox::wordLeft(qint64 pos) const
{
    while (pos > m_base && !isWordChar(charAt(pos - 1)))
        --pos;
    while (pos > m_base && isWordChar(charAt(pos - 1)))
        --pos;
    return pos;
}

qint64 LogTextBox::wordRight(qint64 pos) const
{
    while (pos < endPos() && isWordChar(charAt(pos)))
        ++pos;
    while (pos < endPos() && !isWordChar(charAt(pos)))
        ++pos;
    return pos;
}

// Ctrl+Right stops at the end of the next word, as GTK's does: Orca reads the text the
// caret passed over, which is then the word it reached.
qint64 LogTextBox::wordEndRight(qint64 pos) const
{
    while (pos < endPos() && !isWordChar(charAt(pos)))
        ++pos;
    while (pos < endPos() && isWordChar(charAt(pos)))
        ++pos;
    return pos;
}

void LogTextBox::operatorScrolled()
{
    m_viewMoved = true;
    m_operatorFrame = true;
}

void LogTextBox::moveCursor(qint64 pos, bool keepAnchor, Placed placed)
{
    const qint64 cursor = std::clamp(pos, m_base, endPos());
    select(keepAnchor ? m_anchor : cursor, cursor, placed);
}

void LogTextBox::select(qint64 anchor, qint64 cursor, Placed placed)
{
    const qint64 oldAnchor = m_anchor;
    const qint64 oldCursor = m_cursor;
    m_anchor = anchor;
    m_cursor = cursor;
    m_repaintAll = true;
    // A caret moved by the keyboard (or a screen reader) holds its place, and the view it
    // takes along counts as moved by the operator; a click only puts the caret down, as in
    // a terminal, and leaves the view as it was.
    m_caretMoved = placed == Placed::ByKeyboard;
    if (placed == Placed::ByKeyboard)
        operatorScrolled();
    else
        m_operatorFrame = true;
    ensureCursorVisible();
    restartCaret();
    publishSelection();
    announceCaret(oldAnchor, oldCursor);
}

void LogTextBox::moveVertically(int rows, bool keepAnchor)
{
    const int row = rowOf(m_cursor);
    if (m_desiredX < 0)
        m_desiredX = xOf(row, m_cursor);
    const qreal desiredX = m_desiredX;
    const int target = row + rows;
    if (target < 0)
        moveCursor(m_base, keepAnchor);
    else if (target >= rowCount())
        moveCursor(endPos(), keepAnchor);
    else
        moveCursor(posAt(target, desiredX), keepAnchor);
    m_desiredX = desiredX;
}

void LogTextBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }

    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const qreal desiredX = m_desiredX;
    m_desiredX = -1;
    switch (event->key()) {
    case Qt::Key_Left:
        moveCursor(ctrl ? wordLeft(m_cursor) : stepLeft(m_cursor), shift);
        return;
    case Qt::Key_Right:
        moveCursor(ctrl ? wordEndRight(m_cursor) : stepRight(m_cursor), shift);
        return;
    case Qt::Key_Home:
    case Qt::Key_End: {
        // On the line assistive technology was told the caret is on: following the end,
        // that is the newest line, not the empty row after it (where End said "blank").
        const int told = rowOf(m_base + readingPosition());
        if (event->key() == Qt::Key_Home)
            moveCursor(ctrl ? m_base : rowStart(told), shift);
        else
            moveCursor(ctrl ? endPos() : posAt(told, 1e9), shift);
        return;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int page = std::max(1, visibleRowCount() - 1);
        const int step = event->key() == Qt::Key_Up       ? -1
                         : event->key() == Qt::Key_Down   ? 1
                         : event->key() == Qt::Key_PageUp ? -page
                                                          : page;
        m_desiredX = desiredX;
        if (ctrl && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
            // Ctrl+Up/Down scroll without moving the caret.
            operatorScrolled();
            setTopRow(m_topRow + step);
            scheduleFrame();
            return;
        }
        moveVertically(step, shift);
        return;
    }
    default:
        break;
    }

    // Every typed character is refused, and so are the editing keys; they stop here so
    // that Enter cannot reach a default button.
    const int key = event->key();
    if (key != Qt::Key_Escape &&
        (!event->text().isEmpty() || key == Qt::Key_Return || key == Qt::Key_Enter ||
         key == Qt::Key_Backspace || key == Qt::Key_Delete || key == Qt::Key_Insert)) {
        event->accept();
        return;
    }
    event->ignore();
}

void LogTextBox::inputMethodEvent(QInputMethodEvent* event)
{
    event->accept();
}

void LogTextBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = true;
    m_desiredX = -1;
    moveCursor(hitTest(event->position()), event->modifiers() & Qt::ShiftModifier, Placed::ByClick);
}

void LogTextBox::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past the top or bottom edge scrolls a row per move.
    const QPointF p = event->position();
    const qint64 oldAnchor = m_anchor;
    const qint64 oldCursor = m_cursor;
    m_operatorFrame = true;
    if (p.y() < 0 || p.y() > viewport()->height()) {
        operatorScrolled();
        setTopRow(m_topRow + (p.y() < 0 ? -1 : 1));
    }
    const qint64 pos = hitTest(p);
    m_cursor = std::clamp(pos, m_base, endPos());
    m_repaintAll = true;
    restartCaret();
    scheduleFrame();
    announceCaret(oldAnchor, oldCursor);
}

void LogTextBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        publishSelection();
    }
}

void LogTextBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qint64 pos = hitTest(event->position());
    qint64 from = pos;
    qint64 to = pos;
    while (from > m_base && isWordChar(charAt(from - 1)))
        --from;
    while (to < endPos() && isWordChar(charAt(to)))
        ++to;
    const qint64 oldAnchor = m_anchor;
    const qint64 oldCursor = m_cursor;
    m_anchor = from;
    m_cursor = to;
    m_repaintAll = true;
    m_operatorFrame = true; // the word selected holds the place; the view is as it was
    publishSelection();
    scheduleFrame();
    announceCaret(oldAnchor, oldCursor);
}

void LogTextBox::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void LogTextBox::focusInEvent(QFocusEvent* event)
{
    // A caret that follows the end stands on the empty row after the last line break,
    // where a screen reader reads nothing: it starts on the last line instead, and the
    // log still follows the end.
    if (!holdsPlace() && m_cursor == endPos() && m_cursor > m_base &&
        charAt(m_cursor - 1) == u'\n') {
        m_anchor = m_cursor = rowStart(rowOf(m_cursor - 1));
        m_caretMoved = false;
    }
    m_repaintAll = true;
    restartCaret();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void LogTextBox::focusOutEvent(QFocusEvent* event)
{
    m_caretTimer->stop();
    m_repaintAll = true;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

// --- telling assistive technology ---

void LogTextBox::useClock(platform::Clock& clock)
{
    // Timers that ran go on on the new clock; times of the old one mean nothing on it.
    auto moved = [&clock](std::unique_ptr<platform::Timer>& timer, std::function<void()> tick) {
        const bool active = timer && timer->isActive();
        const std::chrono::milliseconds interval = timer ? timer->interval() : 0ms;
        timer = clock.timer();
        timer->onTick(std::move(tick));
        if (active)
            timer->start(interval);
    };
    moved(m_frameTimer, [this] { frameDue(); });
    moved(m_caretTimer, [this] { blinkCaret(); });
    moved(m_announceTimer, [this] { announceChanges(); });
    m_clock = &clock;
    const qint64 now = clock.nowMs();
    m_frameDueMs = now;
    m_lastAppendMs = m_lastFrameMs = now - 1000;
    m_lastAnnounceMs = now - kAnnounceIntervalMs;
}

void LogTextBox::forgetAnnouncements()
{
    m_announceTimer->stop();
    m_announcedEnd = endPos();
    m_cutUnannounced.clear();
    m_textAnnounced.clear();
    m_replacedUnannounced = false;
}

void LogTextBox::noteReplaced()
{
    if (!AccessibilityListener::listening() || m_replacedUnannounced)
        return;
    m_textAnnounced = m_cutUnannounced + m_text.left(m_announcedEnd - m_base);
    m_cutUnannounced.clear();
    m_replacedUnannounced = true;
}

void LogTextBox::noteCut(qsizetype count)
{
    if (!AccessibilityListener::listening() || m_replacedUnannounced)
        return;
    // Only what was announced has to be taken back; unannounced text just goes.
    const qsizetype announced = std::min<qsizetype>(count, m_announcedEnd - m_base);
    if (announced > 0)
        m_cutUnannounced += QStringView(m_text).left(announced);
}

void LogTextBox::scheduleAnnouncement()
{
    // Nothing listens: the receive path pays for this check and for forgetting what was due.
    if (!AccessibilityListener::listening()) {
        forgetAnnouncements();
        return;
    }
    if (m_announceTimer->isActive())
        return;
    // A short wait gathers a frame that comes in pieces; a flood is told in batches.
    const qint64 since = m_clock->nowMs() - m_lastAnnounceMs;
    const qint64 wait = std::max<qint64>(kAnnounceGatherMs, kAnnounceIntervalMs - since);
    m_announceTimer->start(std::chrono::milliseconds(wait));
}

void LogTextBox::announceChanges()
{
    m_announceTimer->stop();
    if (!AccessibilityListener::listening()) {
        forgetAnnouncements();
        return;
    }
    const qint64 since = m_clock->nowMs() - m_lastAnnounceMs;
    if (since < kAnnounceIntervalMs) {
        m_announceTimer->start(std::chrono::milliseconds(kAnnounceIntervalMs - since));
        return;
    }
    m_lastAnnounceMs = m_clock->nowMs();
    const int caret = int(readingPosition());
    if (m_replacedUnannounced) {
        if (!m_textAnnounced.isEmpty() || !m_text.isEmpty()) {
            QAccessibleTextUpdateEvent event(this, 0, m_textAnnounced, m_text);
            event.setCursorPosition(caret);
            AccessibilityListener::deliver(&event);
        }
    } else {
        if (!m_cutUnannounced.isEmpty()) {
            QAccessibleTextRemoveEvent event(this, 0, m_cutUnannounced);
            event.setCursorPosition(caret);
            AccessibilityListener::deliver(&event);
        }
        if (m_announcedEnd < endPos()) {
            const qsizetype from = m_announcedEnd - m_base;
            QAccessibleTextInsertEvent event(this, int(from), m_text.mid(from));
            event.setCursorPosition(caret);
            AccessibilityListener::deliver(&event);
        }
    }
    forgetAnnouncements();
}

void LogTextBox::announceCaret(qint64 oldAnchor, qint64 oldCursor)
{
    if (!AccessibilityListener::listening())
        return;
    const qint64 from = std::min(m_anchor, m_cursor);
    const qint64 to = std::max(m_anchor, m_cursor);
    const bool wasSelected = oldAnchor != oldCursor;
    if ((from != to || wasSelected) &&
        (from != std::min(oldAnchor, oldCursor) || to != std::max(oldAnchor, oldCursor))) {
        QAccessibleTextSelectionEvent event(this, int(from - m_base), int(to - m_base));
        event.setCursorPosition(int(readingPosition()));
        AccessibilityListener::deliver(&event);
    }
    if (m_cursor != oldCursor) {
        QAccessibleTextCursorEvent event(this, int(readingPosition()));
        AccessibilityListener::deliver(&event);
    }
}
