// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmMain.h"

#include "comms/gmCommsModule.h"
#include "comms/gmCommsTxt.h"
#include "platform/SerialPort.h"
#include "platform/widgets/ComboListBox.h"
#include "platform/widgets/DropDownComboBox.h"
#include "protocol/CivText.h"
#include "protocol/CommandFrame.h"
#include "settings/clsIniFile.h"
#include "ui/HexBox.h"
#include "ui/LogSpeech.h"
#include "ui/LogTextBox.h"
#include "ui/TwipsLayout.h"
#include "ui/gmOstrelGlobal.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

using namespace gmOstrelGlobal;

namespace {

constexpr qint16 kHexBoxLength = 2;

constexpr qint16 kCtrlC = 3;
constexpr qint16 kCtrlX = 24;
constexpr qint16 kCtrlV = 22;
constexpr qint16 kEnter = 13;

const QString kLineBreak = QStringLiteral("\r\n");

/// Non-typed edits of a hexadecimal box (paste, cut, drop, Delete, undo) stand only when
/// the box then still holds at most two hexadecimal digits; lower case is taken as upper.
class HexByteValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString& input, int&) const override
    {
        if (!input.isEmpty() && !protocol::hexByte(input, kHexBoxLength))
            return Invalid;
        input = input.toUpper();
        return Acceptable;
    }
};

/// The byte in an address box: one or two hexadecimal digits, nothing else.
std::optional<quint8> addressFromText(const QString& text)
{
    return protocol::hexByte(text, kHexBoxLength);
}

QString eventText(qint16 code)
{
    namespace Code = platform::PortEventCode;
    switch (code) {
    case Code::kBreak:
        return QStringLiteral("Break Received");
    case Code::kCtsTimeout:
        return QStringLiteral("CTS Timeout");
    case Code::kDsrTimeout:
        return QStringLiteral("DSR Timeout");
    case Code::kFraming:
        return QStringLiteral("Framing Error");
    case Code::kOverrun:
        return QStringLiteral("Overrun Error");
    case Code::kCdTimeout:
        return QStringLiteral("Carrier Detect Timeout");
    case Code::kReceiveOverflow:
        return QStringLiteral("Receive Buffer Overflow");
    case Code::kParity:
        return QStringLiteral("Parity Error");
    case Code::kTransmitFull:
        return QStringLiteral("Transmit Buffer Full");
    case Code::kDcbError:
        return QStringLiteral("Error Retrieving DCB");
    case Code::kDeviceRemoved:
        return QStringLiteral("Device Removed");
    default:
        return QStringLiteral("Unknown Comms Error or Event ") + QString::number(code);
    }
}

void selectEntry(platform::ListBox& list, const QString& text)
{
    for (int i = 0; i < list.count(); ++i) {
        if (list.itemText(i) == text) {
            list.setCurrentIndex(i);
            return;
        }
    }
}

} // namespace

frmMain::frmMain(platform::SerialPort& port, platform::Profile& profile, QString programDirectory,
                 QWidget* parent, platform::Clock& clock)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      MSComm1(port), m_profile(profile), m_programDirectory(std::move(programDirectory)),
      m_frameCheck(clock.timer()), tmrCableTimer(clock.timer())
{
    setObjectName(QStringLiteral("frmMain"));
    createControls();
    chainFocusOrder();
    m_scale = TwipsLayout::computeScale(*this, txtCommandBuffer);
    m_fullSize = TwipsLayout::place(*this, m_scale);
    setFixedSize(m_fullSize);
    m_frameCheck->onTick([this] {
        m_frameCheck->stop();
        checkFrame();
    });

    // The operator's choice, even of the entry already shown; selections by program are not.
    connect(cboPort, &QComboBox::activated, this, &frmMain::cboPort_Click);
    connect(cboSpeed, &QComboBox::activated, this, &frmMain::cboSpeed_Click);
    connect(cboPort, &platform::DropDownComboBox::aboutToDropDown, this,
            &frmMain::onPortListOpening);
    connect(cbSendCommand, &QPushButton::clicked, this, &frmMain::cbSendCommand_Click);
    connect(cmdClearText, &QPushButton::clicked, this, &frmMain::cmdClearText_Click);
    connect(cmdExit, &QPushButton::clicked, this, &frmMain::cmdExit_Click);
    tmrCableTimer->onTick([this] { tmrCableTimer_Timer(); });
    MSComm1.SetPortEventHandler([this] { MSComm1_OnComm(); });
}

frmMain::~frmMain()
{
    // QWidget's destructor still moves the focus, after this part of the object is gone.
    if (QWindow* window = windowHandle())
        disconnect(window, &QWindow::focusObjectChanged, this, &frmMain::onFocusObjectChanged);
    MSComm1.SetPortEventHandler({});
    // The port list's entries still being looked at have nowhere to go now.
    gmCommsModule::forgetPortList();
}

void frmMain::createControls()
{
    const auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    const auto frame = [&](QWidget* parent, const char* name, const QString& title = {}) {
        auto* box = new QGroupBox(title, parent);
        named(box, name);
        return box;
    };
    const auto label = [&](QWidget* parent, const char* name, const QString& text) {
        auto* l = new QLabel(text, parent);
        named(l, name);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };
    const auto hexBox = [&](QWidget* parent, const QString& name, const QString& text,
                            const QString& accessibleName) {
        auto* box = new HexBox(text, parent);
        box->setObjectName(name);
        box->setAccessibleName(accessibleName);
        box->setValidator(new HexByteValidator(box));
        box->installEventFilter(this);
        // A box whose caret never moved reports the caret before its focus the first time
        // it takes the focus, and Orca then drops the focus: the caret has moved now.
        box->setCursorPosition(0);
        box->setAccessibleDescription(QStringLiteral("two hexadecimal digits"));
        return box;
    };
    const auto button = [&](QWidget* parent, const char* name, const QString& text) {
        auto* b = new QPushButton(text, parent);
        named(b, name);
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    // No accessible name of their own: Qt then names a list by the entry shown, and its
    // buddy label carries what Orca reads (see nameListByEntry).
    const auto list = [&](auto* combo, const char* name) {
        named(combo, name);
        combo->setEditable(false);
        return combo;
    };

    fraComms = frame(this, "fraComms");
    lblPort = label(fraComms, "lblPort", QStringLiteral("Serial port :"));
    // The port list is built again each time it opens, so it follows the hardware.
    cboPort = list(new platform::DropDownComboBox(fraComms), "cboPort");
    lblBaudRate = label(fraComms, "lblBaudRate", QStringLiteral("Baud Rate :"));
    cboSpeed = list(new platform::DropDownComboBox(fraComms), "cboSpeed");
    lblComputer = label(fraComms, "lblComputer", QStringLiteral("Computer"));
    txtComputerAddress = hexBox(fraComms, QStringLiteral("txtComputerAddress"),
                                QStringLiteral("E0"), QStringLiteral("Computer"));
    lblRadio = label(fraComms, "lblRadio", QStringLiteral("Radio"));
    txtRadioAddress = hexBox(fraComms, QStringLiteral("txtRadioAddress"), QStringLiteral("EE"),
                             QStringLiteral("Radio"));

    fraCommand = frame(this, "fraCommand");
    Label1 = label(fraCommand, "Label1", QStringLiteral("Command"));
    Label2 = label(fraCommand, "Label2", QStringLiteral("SubCommand"));
    Label3 = label(fraCommand, "Label3", QStringLiteral("Data"));
    for (int i = 0; i < kCmdInputCount; ++i) {
        const QString accessible = i == 0   ? QStringLiteral("Command")
                                   : i == 1 ? QStringLiteral("SubCommand")
                                            : QStringLiteral("Data %1").arg(i - 1);
        txtCmdInput[size_t(i)] =
            hexBox(fraCommand, QStringLiteral("txtCmdInput_%1").arg(i), QString(), accessible);
    }
    cbSendCommand = button(fraCommand, "cbSendCommand", QStringLiteral("Send "));
    // The caption's trailing blank is no part of what is read.
    cbSendCommand->setAccessibleName(cbSendCommand->text().trimmed());

    Frame1 = frame(this, "Frame1", QStringLiteral("Last Command Sent"));
    txtCommandBuffer = new LogTextBox(Frame1);
    named(txtCommandBuffer, "txtCommandBuffer");
    txtCommandBuffer->setAccessibleName(QStringLiteral("Last Command Sent"));
    txtCommandBuffer->setAccessibleDescription(
        QStringLiteral("The frame sent last to the radio, in hexadecimal"));
    txtCommandBuffer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtCommandBuffer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtCommandBuffer->installEventFilter(this);

    fraTextDisplay = frame(this, "fraTextDisplay");
    txtDataReceived = new LogTextBox(fraTextDisplay);
    named(txtDataReceived, "txtDataReceived");
    txtDataReceived->setAccessibleName(QStringLiteral("Received data"));
    txtDataReceived->setAccessibleDescription(
        QStringLiteral("What the radio sent, in hexadecimal, one frame per line"));
    txtDataReceived->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtDataReceived->installEventFilter(this);
    cmdClearText = button(fraTextDisplay, "cmdClearText", QStringLiteral("Clear"));

    cmdExit = button(this, "cmdExit", QStringLiteral("Exit"));

    lblPort->setBuddy(cboPort);
    lblBaudRate->setBuddy(cboSpeed);
    lblComputer->setBuddy(txtComputerAddress);
    lblRadio->setBuddy(txtRadioAddress);
    Label1->setBuddy(txtCmdInput[0]);
    Label2->setBuddy(txtCmdInput[1]);
    Label3->setBuddy(txtCmdInput[2]);
    // Orca reads a box by its label rather than its name: "Data" labels the first of ten.
    Label3->setAccessibleName(txtCmdInput[2]->accessibleName());

    m_logSpeech = new LogSpeech(this);
    m_logSpeech->quietAfterFocusOn(txtDataReceived);
    nameListByEntry(cboPort, lblPort);
    nameListByEntry(cboSpeed, lblBaudRate);

    m_portList = std::make_unique<platform::ComboListBox>(cboPort);
    m_speedList = std::make_unique<platform::ComboListBox>(cboSpeed);
}

void frmMain::nameListByEntry(QComboBox* list, QLabel* label)
{
    // Orca 43 reads a Qt 6.4 list's value through an interface Qt does not give it, and
    // reads its label in place of its name: the entry shown goes into the label's name,
    // and a change while the list is closed is spoken.
    const auto rename = [this, list, label] {
        const QString spoken = listEntryName(*label, list->currentText());
        if (label->accessibleName() == spoken)
            return;
        label->setAccessibleName(spoken);
        if (list->hasFocus() && !list->view()->isVisible())
            m_logSpeech->say(spoken);
    };
    rename();
    connect(list, &QComboBox::currentTextChanged, this, rename);
    // A refill selects its entry with the list's signals blocked.
    if (list == cboPort)
        connect(cboPort, &platform::DropDownComboBox::aboutToDropDown, this, rename,
                Qt::QueuedConnection);
}

QString frmMain::listEntryName(const QLabel& label, const QString& entry)
{
    // "Serial port :" reads "Serial port: 3".
    return label.text().chopped(2).trimmed() + QStringLiteral(": ") + entry;
}

void frmMain::chainFocusOrder()
{
    QList<QWidget*> order{cboPort, cboSpeed, txtComputerAddress, txtRadioAddress};
    for (QLineEdit* box : txtCmdInput)
        order.append(box);
    order << cbSendCommand << cmdClearText << txtDataReceived << txtCommandBuffer << cmdExit;
    for (QWidget* widget : order)
        widget->setFocusPolicy(Qt::StrongFocus);
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void frmMain::fitToScreen(QSize decorations)
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const QSize room = screen->availableGeometry().size() - decorations;
    const QSize full = m_fullSize;
    const std::array<QWidget*, 5> topLevel{fraComms, fraCommand, Frame1, fraTextDisplay, cmdExit};
    if (full.width() <= room.width() && full.height() <= room.height()) {
        if (m_scrollArea) {
            for (QWidget* widget : topLevel) {
                widget->setParent(this);
                widget->show();
            }
            delete m_scrollArea;
            m_scrollArea = nullptr;
        }
        setFixedSize(full);
        return;
    }

    // Too big for the screen (a large font): the same layout, scrolled, so that every
    // control stays reachable and no text is clipped.
    if (!m_scrollArea) {
        auto* client = new QWidget;
        client->setObjectName(QStringLiteral("client"));
        client->setFixedSize(full);
        for (QWidget* widget : topLevel)
            widget->setParent(client);
        m_scrollArea = new QScrollArea(this);
        m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
        m_scrollArea->setFrameShape(QFrame::NoFrame);
        m_scrollArea->setWidgetResizable(false);
        m_scrollArea->setWidget(client);
        // Only the controls inside take the focus, not the area itself.
        m_scrollArea->setFocusPolicy(Qt::NoFocus);
        m_scrollArea->show();
        chainFocusOrder(); // reparenting loses the tab order
    }
    const int bar = m_scrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                       m_scrollArea->verticalScrollBar());
    // A scroll bar for one direction can take the room the other needed.
    const bool tall = full.height() > room.height();
    const bool wide = full.width() + (tall ? bar : 0) > room.width();
    const bool tallAfterAll = tall || full.height() + (wide ? bar : 0) > room.height();
    setFixedSize(std::min(full.width() + (tallAfterAll ? bar : 0), room.width()),
                 std::min(full.height() + (wide ? bar : 0), room.height()));
    m_scrollArea->setGeometry(rect());
}

void frmMain::Load()
{
    Form_Load();
    // The focus is watched on the window itself, so that validation does not depend on the
    // window being active (under X without a window manager it may never be).
    create();
    connect(windowHandle(), &QWindow::focusObjectChanged, this, &frmMain::onFocusObjectChanged,
            Qt::UniqueConnection);
    // A title bar's height until the real one is known.
    fitToScreen(QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight)));
    centreOnScreen();
    show();
    // The title bar's size as far as known now; a window manager tells its frame only once
    // it has framed the window, and the window need not move for that (it stays where it
    // was asked to be, with the frame around it): the frame is looked for until it comes.
    m_decorations = (frameGeometry().size() - size()).expandedTo(QSize(0, 0));
    fitToScreen(m_decorations);
    centreOnScreen();
    m_placing = true;
    m_frameTries = 0;
    m_centredChecks = 0;
    m_frameCheck->start(std::chrono::milliseconds(kFrameSettleMs));
    cboPort->setFocus(Qt::OtherFocusReason);
}

void frmMain::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // A window manager frames the window after it shows, and then reports the frame's
    // size; while it reparents, the frame Qt reports can be smaller than the window. The
    // frame is looked at again once the moves have settled. While the window is still being
    // placed its own moves come here too, and the tries it has stay bounded.
    if (isVisible()) {
        if (!m_placing)
            m_frameTries = 0;
        m_frameCheck->start(std::chrono::milliseconds(kFrameSettleMs));
    }
}

void frmMain::checkFrame()
{
    const QSize decorations = frameGeometry().size() - size();
    const auto again = [this] {
        if (++m_frameTries < kFrameTries)
            m_frameCheck->start(std::chrono::milliseconds(kFrameSettleMs));
        else
            m_placing = false;
    };
    if (decorations.width() < 0 || decorations.height() < 0) {
        // Still being framed. Qt may also have measured the frame while it was being made
        // (smaller than the window) and keep that until the window is next configured: now
        // and then a move of a pixel asks for a new measure, and the centring follows it.
        if (m_frameTries % kFrameRemeasure == kFrameRemeasure - 1)
            windowHandle()->setPosition(geometry().topLeft() + QPoint(0, 1));
        again();
        return;
    }
    if (decorations != m_decorations) {
        // Fitted and centred again with room for the frame, once per change.
        m_decorations = decorations;
        fitToScreen(m_decorations);
        centreOnScreen();
        m_centredChecks = 0;
        again();
        return;
    }
    if (!m_placing)
        return;
    // A window manager may frame the window where it stands, without a move, and may still
    // place it where it first stood after the window moved: until the frame is told and seen
    // centred twice in a row, the window is centred again. No frame ever comes without a
    // window manager, hence the limit; the operator's own moves after that are left alone.
    if (!frameCentred()) {
        centreOnScreen();
        m_centredChecks = 0;
        again();
        return;
    }
    if (decorations.isEmpty() || ++m_centredChecks < 2) {
        again();
        return;
    }
    m_placing = false;
}

bool frmMain::frameCentred() const
{
    const QScreen* screen = this->screen();
    if (!screen)
        return true;
    const QRect frame = frameGeometry();
    QRect centred = frame;
    centred.moveCenter(screen->availableGeometry().center());
    const QPoint off = frame.topLeft() - centred.topLeft();
    return std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1;
}

void frmMain::centreOnScreen()
{
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

bool frmMain::Form_Load()
{
    gAppTitle = QString::fromLatin1(kApplicationTitle);
    setWindowTitle(gAppTitle);

    mSettings = std::make_unique<clsIniFile>(m_profile, m_programDirectory);
    mSettings->Section(QStringLiteral("Command"));

    tmrCableTimer->stop();

    gmCommsModule::CloseCommPort(MSComm1);
    gmCommsModule::InitialisePort(MSComm1);

    // Selections made here must not reach the list handlers: they act only when enabled.
    cboSpeed->setEnabled(false);
    gmCommsModule::FillSpeedList(*m_speedList);
    selectEntry(*m_speedList, mSettings->PortSpeed());
    cboSpeed->setEnabled(true);

    cboPort->setEnabled(false);
    gmCommsModule::FillPortList(*m_portList);
    if (const std::optional<qint16> port = mSettings->ComPort())
        selectEntry(*m_portList, QString::number(*port));
    cboPort->setEnabled(true);

    // A stored address that is no hexadecimal byte reads as the key's default.
    gRadioAddress = mSettings->RadioAddress().value_or(protocol::kDefaultRadioAddress);
    txtRadioAddress->setText(protocol::addressText(gRadioAddress));
    gControllerAddress =
        mSettings->ControllerAddress().value_or(protocol::kDefaultControllerAddress);
    txtComputerAddress->setText(protocol::addressText(gControllerAddress));

    // The port is opened once, below, at the speed it is to run at: a radio that acts on
    // the line's settings as they come never sees the default speed first.
    if (!gmCommsModule::ChangePort(cboPort->currentText(), MSComm1, false))
        return false;
    if (!gmCommsModule::ChangeSpeed(cboSpeed->currentText(), MSComm1))
        return false;
    return gmCommsModule::OpenCommPort(MSComm1);
}

void frmMain::Form_Unload()
{
    gmCommsModule::CloseCommPort(MSComm1);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    event->accept();
}

void frmMain::cboPort_Click()
{
    if (!cboPort->isEnabled())
        return;
    const QString text = cboPort->currentText();
    if (gmCommsModule::ChangePort(text, MSComm1)) {
        mSettings->ComPort(qint16(text.trimmed().toInt()));
        return;
    }
    // A refused switch keeps the old port open: the list shows that one again (no entry
    // when none is open), so that the list never names a port that Send does not use.
    const platform::Reading<bool> open = MSComm1.IsOpen();
    const platform::Reading<qint16> number = MSComm1.PortNumber();
    const bool stillOpen = open.ok() && open.value && number.ok();
    int shown = -1;
    for (int i = 0; stillOpen && i < m_portList->count(); ++i)
        if (m_portList->itemText(i) == QString::number(number.value))
            shown = i;
    m_portList->selectQuietly(shown);
    lblPort->setAccessibleName(listEntryName(*lblPort, cboPort->currentText()));
    // The box has been read out; what the switch left behind is said once it is closed.
    m_logSpeech->say(stillOpen
                         ? tr("Port %1 not opened; port %2 stays open").arg(text).arg(number.value)
                         : tr("Port %1 not opened; no port is open").arg(text));
}

void frmMain::onPortListOpening()
{
    gmCommsModule::refillPortList(*m_portList, MSComm1);
}

void frmMain::cboSpeed_Click()
{
    if (!cboSpeed->isEnabled())
        return;
    const QString text = cboSpeed->currentText();
    if (gmCommsModule::ChangeSpeed(text, MSComm1))
        mSettings->PortSpeed(text);
}

void frmMain::cmdExit_Click()
{
    close();
}

void frmMain::cbSendCommand_Click()
{
    std::array<QString, protocol::kCommandFieldCount> fields;
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i] = txtCmdInput[i]->text();
    const QByteArray frame = protocol::BuildCommandFrame(gRadioAddress, gControllerAddress, fields);
    txtCommandBuffer->setText(gmCommsTxt::BytesToHex(frame, true));
    // Started before the frame leaves, so a reply to it always finds the watch running.
    // A second Send within the second starts the watch afresh.
    tmrCableTimer->start(std::chrono::milliseconds(kCableWatchMs));
    gmCommsModule::TransmitData(MSComm1, frame);
}

void frmMain::tmrCableTimer_Timer()
{
    tmrCableTimer->stop();
    appendToLog(QStringLiteral(" Computer: No Cable Detected") + kLineBreak);
    ShowMessage(QStringLiteral("Unable to locate interface cable."));
}

void frmMain::cmdClearText_Click()
{
    txtDataReceived->setText(QString());
    m_logSpeech->forget();
    // An emptied box says nothing by itself.
    m_logSpeech->say(tr("cleared"));
}

void frmMain::appendToLog(const QString& text)
{
    gmCommsTxt::AppendText(*txtDataReceived, text);
    m_logSpeech->heard(text);
}

void frmMain::MSComm1_OnComm()
{
    namespace Code = platform::PortEventCode;
    const qint16 code = MSComm1.EventCode();
    switch (code) {
    case Code::kReceive: {
        platform::Reading<QByteArray> input = MSComm1.ReadInput();
        // A port that went away under us has nothing to read; its removal is its own event.
        if (!input.ok())
            return;
        sInputBuffer = input.value;
        tmrCableTimer->stop();
        // An empty read would otherwise log a byte 00 that never came.
        if (!sInputBuffer.isEmpty())
            appendToLog(gmCommsTxt::BytesToHex(sInputBuffer, true));
        sInputBuffer.clear();
        return;
    }
    case Code::kSend:
    case Code::kCtsChanged:
    case Code::kDsrChanged:
    case Code::kCdChanged:
    case Code::kRing:
    case Code::kEndOfFile:
        return;
    default:
        appendToLog(eventText(code) + kLineBreak);
        // The port is gone from the list until its device is back; re-picking it then
        // opens it again. It is never reopened by itself: opening raises DTR and RTS, which
        // can key a transmitter.
        if (code == Code::kDeviceRemoved) {
            gmCommsModule::refillPortList(*m_portList, MSComm1);
            lblPort->setAccessibleName(listEntryName(*lblPort, cboPort->currentText()));
        }
    }
}

std::optional<qint16> frmMain::typedCharacter(const QKeyEvent& key)
{
    // Checked first: on some platforms Shift+Delete is Cut and Shift+Insert is Paste.
    if (key.matches(QKeySequence::Copy))
        return kCtrlC;
    if (key.matches(QKeySequence::Cut))
        return kCtrlX;
    if (key.matches(QKeySequence::Paste))
        return kCtrlV;
    if (key.matches(QKeySequence::SelectAll))
        return std::nullopt;
    switch (key.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return std::nullopt;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return kEnter;
    case Qt::Key_Backspace:
        return kBackspace;
    default:
        break;
    }
    // Ctrl with a letter types its control code, whatever text the platform attached.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier && key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z)
        return qint16(key.key() - Qt::Key_A + 1);
    const QString text = key.text();
    if (text.isEmpty())
        return std::nullopt;
    const char16_t code = text.front().unicode();
    // Only codes 0 to 255 are characters here; anything wider is refused.
    return code <= 0xFF ? qint16(code) : qint16(0);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const std::optional<qint16> typed = typedCharacter(*key);
    if (!typed)
        return false;

    qint16 keyAscii = *typed;
    if (watched == txtCommandBuffer) {
        txtCommandBuffer_KeyPress(keyAscii);
    } else if (watched == txtDataReceived) {
        txtDataReceived_KeyPress(keyAscii);
    } else if (watched == txtComputerAddress) {
        txtComputerAddress_KeyPress(keyAscii);
    } else if (watched == txtRadioAddress) {
        txtRadioAddress_KeyPress(keyAscii);
    } else {
        const auto it = std::find(txtCmdInput.begin(), txtCmdInput.end(), watched);
        if (it == txtCmdInput.end())
            return false;
        txtCmdInput_KeyPress(int(it - txtCmdInput.begin()), keyAscii);
    }

    if (keyAscii == 0) {
        // A screen reader echoes the key as if typed: the bell says it was refused, and
        // a digit refused by a full box says why (a selection there is not replaced).
        if (watched != txtCommandBuffer && watched != txtDataReceived) {
            QApplication::beep();
            qint16 digit = *typed;
            if (FilterHexKey(digit, QString(), kHexBoxLength) != 0 &&
                static_cast<QLineEdit*>(watched)->text().size() >= kHexBoxLength)
                m_logSpeech->say(tr("full, delete first"));
        }
        return true;
    }
    if (keyAscii == *typed)
        return false; // the box takes the key as it came
    // The handler replaced the character (a lower-case hex digit): type that one instead.
    if (auto* box = qobject_cast<QLineEdit*>(watched))
        box->insert(QString(QChar(char16_t(keyAscii))));
    return true;
}

void frmMain::txtCmdInput_KeyPress(int index, qint16& keyAscii)
{
    FilterHexKey(keyAscii, txtCmdInput[size_t(index)]->text(), kHexBoxLength);
}

void frmMain::txtComputerAddress_KeyPress(qint16& keyAscii)
{
    FilterHexKey(keyAscii, txtComputerAddress->text(), kHexBoxLength);
}

void frmMain::txtRadioAddress_KeyPress(qint16& keyAscii)
{
    FilterHexKey(keyAscii, txtRadioAddress->text(), kHexBoxLength);
}

void frmMain::txtCommandBuffer_KeyPress(qint16& keyAscii)
{
    keyAscii = 0;
}

void frmMain::txtDataReceived_KeyPress(qint16& keyAscii)
{
    if (keyAscii != kCtrlC)
        keyAscii = 0;
}

void frmMain::onFocusObjectChanged(QObject* now)
{
    // Only a move to another control of this window validates; leaving the window keeps
    // the window's focus control and so does not.
    if (!now || now == m_focusObject)
        return;
    QObject* old = m_focusObject;
    m_focusObject = now;
    if (!mSettings)
        return;
    if (old == txtRadioAddress)
        txtRadioAddress_Validate();
    else if (old == txtComputerAddress)
        txtComputerAddress_Validate();
}

void frmMain::txtRadioAddress_Validate()
{
    validateAddress(*txtRadioAddress, gRadioAddress, &clsIniFile::RadioAddress);
}

void frmMain::txtComputerAddress_Validate()
{
    validateAddress(*txtComputerAddress, gControllerAddress, &clsIniFile::ControllerAddress);
}

void frmMain::validateAddress(QLineEdit& box, quint8& address, void (clsIniFile::*store)(quint8))
{
    // A box left empty keeps the current address: the box gets its text back.
    if (const std::optional<quint8> typed = addressFromText(box.text())) {
        address = *typed;
        (mSettings.get()->*store)(address);
    } else {
        box.setText(protocol::addressText(address));
    }
}
