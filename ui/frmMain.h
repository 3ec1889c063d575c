// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Clock.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class clsIniFile;
class LogSpeech;
class LogTextBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QMoveEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace platform {
class ComboListBox;
class DropDownComboBox;
class Profile;
class SerialPort;
} // namespace platform

/// The program's one window: port and speed lists, the two CI-V addresses, the twelve
/// command fields, Send, the echo of the last frame and the received-data log.
///
/// The serial port and the settings profile come from outside, so tests can run the real
/// window on fakes; the message boxes and the port system are the ones installed through
/// useMessageBoxes and usePortSystem.
class frmMain : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCmdInputCount = 12;
    static constexpr int kCableWatchMs = 1000;

    /// `programDirectory` is where the settings file lives; the cable watch and the frame
    /// check run on `clock`.
    frmMain(platform::SerialPort& port, platform::Profile& profile, QString programDirectory,
            QWidget* parent = nullptr, platform::Clock& clock = platform::Clock::system());
    ~frmMain() override;

    /// Runs the start-up sequence and then shows the window, centred, whether or not the
    /// port could be opened.
    void Load();

    /// Maps a key event to the character code a key handler sees, or nothing when the key
    /// types no character (navigation, Delete, Tab, select-all): those keys always pass.
    static std::optional<qint16> typedCharacter(const QKeyEvent& key);

    /// Device-independent pixels per 15 twips: 1 unless the default font needs more room.
    double scale() const { return m_scale; }

    /// The scroll area that holds the controls when the scaled window would not fit the
    /// screen's available area; null wherever it fits.
    QScrollArea* scrollArea() const { return m_scrollArea; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private slots:
    void cboPort_Click();
    void cboSpeed_Click();
    void cbSendCommand_Click();
    void cmdClearText_Click();
    void cmdExit_Click();
    void tmrCableTimer_Timer();
    void onFocusObjectChanged(QObject* now);
    void onPortListOpening();
    // Refits and recentres the window when the window manager's frame has changed.
    void checkFrame();

private:
    // The start-up sequence without its final show; false where it stopped early.
    bool Form_Load();
    void Form_Unload();
    void MSComm1_OnComm();

    void txtCmdInput_KeyPress(int index, qint16& keyAscii);
    void txtComputerAddress_KeyPress(qint16& keyAscii);
    void txtRadioAddress_KeyPress(qint16& keyAscii);
    void txtCommandBuffer_KeyPress(qint16& keyAscii);
    void txtDataReceived_KeyPress(qint16& keyAscii);
    void txtComputerAddress_Validate();
    void txtRadioAddress_Validate();
    // Sets the address and stores it, or puts its text back when the box holds no byte.
    void validateAddress(QLineEdit& box, quint8& address, void (clsIniFile::*store)(quint8));

    // Appends to the received-data log and tells a screen reader.
    void appendToLog(const QString& text);
    void createControls();
    void chainFocusOrder();
    // The list's label reads as its text and the entry shown, kept up to date.
    void nameListByEntry(QComboBox* list, QLabel* label);
    static QString listEntryName(const QLabel& label, const QString& entry);
    // Decorations: what the window system adds around the client area, as far as known.
    void fitToScreen(QSize decorations);
    void centreOnScreen();
    bool frameCentred() const;

    platform::SerialPort& MSComm1;
    platform::Profile& m_profile;
    QString m_programDirectory;
    std::unique_ptr<clsIniFile> mSettings;
    QByteArray sInputBuffer;
    double m_scale = 1.0;
    QSize m_fullSize;    // the client area with every control at its place
    QSize m_decorations; // the frame around the client area, as last known
    std::unique_ptr<platform::Timer> m_frameCheck; // once, then stopped
    static constexpr int kFrameSettleMs = 50;
    static constexpr int kFrameTries = 200;    // ten seconds of a frame not yet told
    static constexpr int kFrameRemeasure = 10; // half a second of a frame smaller than the window
    int m_frameTries = 0;
    bool m_placing = false;  // from the show until the frame is seen centred
    int m_centredChecks = 0; // checks in a row that found the frame centred
    QScrollArea* m_scrollArea = nullptr;
    QPointer<QObject> m_focusObject;

    QGroupBox* fraComms = nullptr;
    QLabel* lblPort = nullptr;
    platform::DropDownComboBox* cboPort = nullptr;
    QLabel* lblBaudRate = nullptr;
    QComboBox* cboSpeed = nullptr;
    QLabel* lblComputer = nullptr;
    QLineEdit* txtComputerAddress = nullptr;
    QLabel* lblRadio = nullptr;
    QLineEdit* txtRadioAddress = nullptr;
    QGroupBox* fraCommand = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    std::array<QLineEdit*, kCmdInputCount> txtCmdInput{};
    QPushButton* cbSendCommand = nullptr;
    QGroupBox* Frame1 = nullptr;
    LogTextBox* txtCommandBuffer = nullptr;
    QGroupBox* fraTextDisplay = nullptr;
    LogTextBox* txtDataReceived = nullptr;
    QPushButton* cmdClearText = nullptr;
    QPushButton* cmdExit = nullptr;
    std::unique_ptr<platform::Timer> tmrCableTimer; // once, then stopped
    LogSpeech* m_logSpeech = nullptr;

    std::unique_ptr<platform::ComboListBox> m_portList;
    std::unique_ptr<platform::ComboListBox> m_speedList;
};
