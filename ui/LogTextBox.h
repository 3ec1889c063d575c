// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Clock.h"
#include "platform/TextBox.h"

#include <QAbstractScrollArea>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QStaticText>

#include <array>
#include <climits>
#include <deque>
#include <memory>
#include <vector>

class QMenu;

/// The received-data log: a read-only, multi-line box with a vertical scroll bar, built to
/// keep up with a stream of small appends at its size cap.
///
/// The text lives in a plain string that the TextBox operations change exactly; the box
/// wraps it into display rows (at blanks, or anywhere in a run too long for a row) without
/// adding characters, lays out only the rows in view and paints at most once per displayed
/// frame. The operator can select (mouse, Shift with the arrows, Home, End, Page Up/Down,
/// Ctrl+A) and copy (Ctrl+C, context menu) but nothing typed, pasted or cut changes the
/// text; Tab moves the focus on.
///
/// Assistive technology reads it through LogTextBoxAccessible. Changes to the text are
/// announced in batches, a few a second at most, and not at all while nothing listens.
class LogTextBox : public QAbstractScrollArea, public platform::TextBox
{
    Q_OBJECT

public:
    explicit LogTextBox(QWidget* parent = nullptr);
    /// The clock that paces the paints, the caret and what is told to assistive technology
    /// (a test's, that stands still); the system's until then.
    void useClock(platform::Clock& clock);
    ~LogTextBox() override;

    /// Changes to the text are announced at most this often.
    static constexpr int kAnnounceIntervalMs = 250;
    /// While rows keep coming the log paints at most this often. A log that has not
    /// painted for this long, or that had nothing appended for kQuietMs, paints at once;
    /// what the operator does is painted at the display's pace.
    static constexpr int kStreamFrameMs = 100;
    static constexpr int kQuietMs = 25;

    /// True unless the box itself, or a parent below its window, is hidden: a box in a
    /// window that has not been shown yet counts as visible. Hides QWidget::isVisible for
    /// callers that hold a LogTextBox.
    bool isVisible() const override;
    qsizetype textLength() const override;
    QString text() const override;
    /// Replaces the whole text; the insertion point goes to the start, and whatever place
    /// the operator held is given up: appends follow the end again.
    void setText(const QString& text) override;
    /// A count below 0 or at least the length leaves the text as it is.
    void keepLast(qsizetype count) override;
    void setCursorPosition(qsizetype position) override;
    /// Inserts at the insertion point (any selection is dropped, not replaced).
    void insertText(const QString& text) override;
    void ensureCursorVisible() override;
    /// A selection, a view that the operator moved off the newest line, or a caret the
    /// operator moved away from the end with the keyboard (End on the last line or Ctrl+End
    /// follows again). A click that selects nothing only puts the caret down: the log
    /// still follows, and the next append takes the caret to the end.
    /// Where assistive technology is told the caret stands: the caret itself, but while the
    /// log follows its end with the caret on the empty row after the last line break, the
    /// last line's start, so that a screen reader reading "the line at the caret" reads the
    /// newest line, whenever it asks, rather than nothing. A caret at the end of a line's
    /// text is told on the line's last character, so that End reads that, not the break.
    qsizetype readingPosition() const;
    bool holdsPlace() const override;
    void appendKeepingPlace(const QString& text) override;

    qsizetype cursorPosition() const;
    /// Where the selection starts from: the cursor position when nothing is selected.
    qsizetype anchorPosition() const;
    /// Selects from `anchor` to `cursor` (clamped to the text) as the operator would, and
    /// scrolls the cursor into view.
    void setSelection(qsizetype anchor, qsizetype cursor);
    QString selectedText() const;
    void selectAll();
    /// Puts the selected text on the clipboard; nothing when nothing is selected.
    void copy() const;
    /// Copy and Select All, nothing that edits. The caller owns the menu.
    QMenu* createContextMenu(QWidget* parent = nullptr);

    /// Display rows as wrapped for the current width; a row's text leaves out its line break.
    int rowCount() const;
    QString rowText(int row) const;
    int firstVisibleRow() const;
    /// Whole rows the viewport shows.
    int visibleRowCount() const;
    /// A frame is due: what changed since the last one is not painted yet.
    bool framePending() const { return m_frameTimer->isActive(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class LogTextBoxAccessible;
    static constexpr int kMargin = 3; // around the text, inside the viewport

    // Positions below are absolute: m_base counts the characters dropped from the front
    // so far, which lets a cut leave the row starts behind it untouched.
    qint64 endPos() const { return m_base + m_text.size(); }
    char16_t charAt(qint64 pos) const { return m_text.at(pos - m_base).unicode(); }
    float advance(char16_t c) const;
    float wrapWidth() const;

    template <typename Push> void wrapLine(qint64 from, qint64 lineEnd, Push push) const;
    void wrapFrom(qint64 start);
    void relayout();
    void updateMetrics();

    int rowOf(qint64 pos) const;
    qint64 rowStart(int row) const { return m_rows[std::size_t(row)]; }
    qint64 rowLimit(int row) const;
    qint64 rowTextEnd(int row) const;
    qreal xOf(int row, qint64 pos) const;
    qint64 posAt(int row, qreal x) const;
    qint64 hitTest(const QPointF& point) const;
    // The character's cell in viewport coordinates; a line break gets a blank's width.
    QRect characterCell(qint64 pos) const;
    // Brings the row of `pos` into view, as the operator scrolling there would.
    void scrollToPosition(qint64 pos);
    int maxTopRow() const;
    void setTopRow(int row);

    bool caretAtEnd() const;
    bool newestLineInView() const;
    enum class Placed
    {
        ByKeyboard,
        ByClick
    };
    void moveCursor(qint64 pos, bool keepAnchor, Placed placed = Placed::ByKeyboard);
    // The operator's selection: scrolls the cursor into view and tells whoever listens.
    void select(qint64 anchor, qint64 cursor, Placed placed = Placed::ByKeyboard);
    qint64 stepLeft(qint64 pos) const;
    qint64 stepRight(qint64 pos) const;
    qint64 wordLeft(qint64 pos) const;
    qint64 wordRight(qint64 pos) const;
    qint64 wordEndRight(qint64 pos) const;
    void moveVertically(int rows, bool keepAnchor);
    void publishSelection() const;
    void operatorScrolled();

    void appendAtEnd(const QString& text);
    // What assistive technology has been told: [m_base, m_announcedEnd) of the text, less
    // m_cutUnannounced dropped from its front since, unless m_replacedUnannounced.
    void noteReplaced();
    void noteCut(qsizetype count);
    void scheduleAnnouncement();
    void announceChanges();
    void forgetAnnouncements();
    void announceCaret(qint64 oldAnchor, qint64 oldCursor);

    void scheduleFrame();
    void frameDue();
    void blinkCaret();
    class LogScrollBar;
    void syncScrollBar();
    QRect thumbRect(int maximum, int pageStep, int value) const;
    void restartCaret();

    QString m_text;
    qint64 m_base = 0;
    std::deque<qint64> m_rows; // start of every display row; never empty
    qint64 m_anchor = 0;
    qint64 m_cursor = 0;
    int m_topRow = 0;
    qreal m_desiredX = -1; // kept across Up/Down so the caret returns to its column

    QFont m_paintFont;
    std::array<float, 256> m_latinAdvance{};
    mutable QHash<char16_t, float> m_otherAdvance;
    int m_lineHeight = 1;
    int m_ascent = 0;
    qreal m_staticTextTop = 0; // where a row's static text goes above its baseline
    float m_minWrapWidth = 1;
    int m_layoutWidth = -1;

    // Row texts as last painted, shaped once: a line is not shaped again as it moves up a
    // row at every frame, nor when the same text comes again. Keyed by the text itself.
    struct ShapedRow
    {
        QStaticText text;
        bool plain = false; // no control characters: drawn as one run
        quint32 paint = 0;  // the paint that last drew it
    };
    QHash<QString, ShapedRow> m_shapedRows;
    quint32 m_paintCount = 0;
    const ShapedRow& shapedRow(qint64 start, qint64 end);

    // Rows of hex alone, what a stream shows, skip the shaping: each character is drawn as
    // the one glyph shaping gives it, at the advances the wrapping uses (checked whenever
    // the font changes; 0 where that does not hold, and such rows are shaped).
    std::array<quint32, 128> m_plainGlyph{};
    QRawFont m_glyphFont;
    qreal m_glyphBaseline = 0; // below a row's static text top
    QGlyphRun m_glyphRun;
    std::vector<quint32> m_runGlyphs; // the row's, kept from one row to the next
    std::vector<QPointF> m_runPositions;
    void prepareGlyphRows();
    // Puts the row into m_glyphRun; false when it has other characters.
    bool glyphRow(qint64 start, qint64 end);

    // Every time here is this clock's.
    platform::Clock* m_clock = nullptr;
    std::unique_ptr<platform::Timer> m_frameTimer;
    std::unique_ptr<platform::Timer> m_caretTimer;
    qint64 m_frameDueMs = 0;
    qint64 m_lastAppendMs = -1000;
    bool m_operatorFrame = false; // the frame due shows what the operator did
    int m_paintedTopRow = -1;
    int m_dirtyFromRow = INT_MAX; // first row changed since the last frame
    bool m_repaintAll = true;
    qint64 m_lastFrameMs = -1000;
    bool m_caretOn = true;
    bool m_syncingScrollBar = false;
    bool m_dragging = false;
    // What the operator moved since the log last followed its end.
    bool m_caretMoved = false; // the caret, by the keyboard or a screen reader
    bool m_viewMoved = false;  // the view, by scrolling or by a caret it followed

    std::unique_ptr<platform::Timer> m_announceTimer;
    static constexpr int kAnnounceGatherMs = 50;
    qint64 m_lastAnnounceMs = 0;
    qint64 m_announcedEnd = 0;
    QString m_cutUnannounced;
    bool m_replacedUnannounced = false;
    QString m_textAnnounced; // what the replaced text was, as last announced
};
