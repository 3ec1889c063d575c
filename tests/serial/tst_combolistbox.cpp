/*
 * Checks the list wrapper against a real QComboBox, counting the box's own change signal. Filling
 * the list must stay silent, while each selection made through the wrapper must raise the signal
 * once.
 */
#include "comms/gmCommsModule.h"
#include "platform/ComboListBox.h"

#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

class TestComboListBox : public QObject
{
    Q_OBJECT

private slots:
    void selectionRaisesTheEventAndAddingDoesNot()
    {
        QComboBox combo;
        platform::ComboListBox list(&combo);
        QSignalSpy clicks(&combo, &QComboBox::currentIndexChanged);

        list.addItem("1", "/dev/ttyUSB0: CP2102");
        list.addItem("2");
        QCOMPARE(clicks.count(), 0);
        // A plain QComboBox selects its first entry when filled, so the wrapper has to keep the
        // selection empty.
        QCOMPARE(list.currentIndex(), -1);
        QCOMPARE(list.currentText(), QString());
        QCOMPARE(combo.itemData(0, Qt::ToolTipRole).toString(),
                 QStringLiteral("/dev/ttyUSB0: CP2102"));
        QVERIFY(!combo.itemData(1, Qt::ToolTipRole).isValid());

        list.setCurrentIndex(1);
        // QComboBox itself emits nothing when the index stays the same.
        list.setCurrentIndex(1); // the same entry again still counts as a selection
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(clicks.at(1).at(0).toInt(), 1);
        QCOMPARE(list.currentText(), QStringLiteral("2"));
        QCOMPARE(list.itemText(0), QStringLiteral("1"));
        QCOMPARE(list.count(), 2);

        list.setEnabled(false);
        QVERIFY(!combo.isEnabled() && !list.isEnabled());
    }

    void speedListOnARealComboBox()
    {
        QComboBox combo;
        platform::ComboListBox list(&combo);
        QSignalSpy clicks(&combo, &QComboBox::currentIndexChanged);
        gmCommsModule::FillSpeedList(list);
        QCOMPARE(combo.count(), 8);
        QCOMPARE(combo.currentText(), QStringLiteral("9600"));
        // Eight entries and a preselected speed give one signal, from the selection alone.
        QCOMPARE(clicks.count(), 1);
    }
};

QTEST_MAIN(TestComboListBox)
#include "tst_combolistbox.moc"
