// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace platform {
class Profile;
}

/// The settings file "Ostrel.ini" beside the program. Every read goes to the file and names
/// a default; nothing is cached. Reads that can fail (addresses, port number) return
/// std::nullopt instead of a value.
class clsIniFile
{
public:
    /// The file is `programDirectory` + "/" + "Ostrel.ini" (no doubled separator).
    explicit clsIniFile(platform::Profile& profile, const QString& programDirectory);
    /// Uses platform::settingsDirectory(): beside the program, or the user's configuration
    /// folder for an installed one.
    explicit clsIniFile(platform::Profile& profile);
    ~clsIniFile();

    clsIniFile(const clsIniFile&) = delete;
    clsIniFile& operator=(const clsIniFile&) = delete;

    void Section(const QString& section);
    QString iniPath() const { return mIniPath; }

    std::optional<quint8> ControllerAddress() const;
    void ControllerAddress(quint8 address);
    std::optional<quint8> RadioAddress() const;
    void RadioAddress(quint8 address);
    QString PortSpeed() const;
    void PortSpeed(const QString& speed);
    std::optional<qint16> ComPort() const;
    void ComPort(qint16 port);

    QString ScanLowerFrequency() const;
    void ScanLowerFrequency(const QString& value);
    QString ScanUpperFrequency() const;
    void ScanUpperFrequency(const QString& value);
    QString ScanMode() const;
    void ScanMode(const QString& value);
    QString ScanStep() const;
    void ScanStep(const QString& value);

private:
    QString ReadString(const QString& sSection, const QString& sKey, const QString& sDefault) const;
    void WriteString(const QString& sSection, const QString& sKey, const QString& sValue);
    void Flush();

    platform::Profile& m_profile;
    QString mIniPath;
    QString mSection = QStringLiteral("DEFAULT");
};
