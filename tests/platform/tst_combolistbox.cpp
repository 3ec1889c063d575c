// SPDX-License-Identifier: GPL-3.0-or-later
#include "comms/gmCommsModule.h"
#include "platform/widgets/ComboListBox.h"
#include "platform/widgets/DropDownComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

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
        // A bare QComboBox makes its first entry current when one is added to an empty list, so -1
        // shows that the wrapper keeps the list unselected.
        QCOMPARE(list.currentIndex(), -1);
        QCOMPARE(list.currentText(), QString());
        QCOMPARE(combo.itemData(0, Qt::ToolTipRole).toString(),
                 QStringLiteral("/dev/ttyUSB0: CP2102"));
        QVERIFY(!combo.itemData(1, Qt::ToolTipRole).isValid());

        list.setCurrentIndex(1);
        list.setCurrentIndex(1); // the same entry again still counts as a selection
        // Qt emits currentIndexChanged only when the index differs, so the second count comes from
        // the wrapper raising it for the repeat.
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(clicks.at(1).at(0).toInt(), 1);
        QCOMPARE(list.currentText(), QStringLiteral("2"));
        QCOMPARE(list.itemText(0), QStringLiteral("1"));
        QCOMPARE(list.count(), 2);

        list.setEnabled(false);
        QVERIFY(!combo.isEnabled() && !list.isEnabled());
    }

    void refillingRaisesNoSelectionEvent()
    {
        QComboBox combo;
        platform::ComboListBox list(&combo);
        list.addItem("1");
        list.addItem("3");
        list.setCurrentIndex(1);
        // The spies start after entry 1 was selected, so that selection's signal is not in the
        // counts expected to stay at 0.
        QSignalSpy changes(&combo, &QComboBox::currentIndexChanged);
        QSignalSpy texts(&combo, &QComboBox::currentTextChanged);

        list.clear();
        QCOMPARE(list.count(), 0);
        QCOMPARE(list.currentIndex(), -1);
        QCOMPARE(list.currentText(), QString());
        list.addItem("1");
        list.addItem("2", "/dev/ttyUSB1");
        list.addItem("3");
        list.selectQuietly(2);
        QCOMPARE(list.currentText(), QStringLiteral("3"));
        list.selectQuietly(-1);
        QCOMPARE(list.currentIndex(), -1);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(texts.count(), 0);
        QCOMPARE(combo.itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB1"));
    }

    void portsFoundLaterGoInPlaceQuietly_data()
    {
        QTest::addColumn<int>("selected"); // in {"3", "9"}; -1 for none
        QTest::addColumn<QString>("shownAfter");
        QTest::newRow("the selected entry moves with the ones put before it") << 0 << "3";
        QTest::newRow("nothing selected: nothing selected by an insertion") << -1 << "";
        QTest::newRow("the selected entry taken away: none selected") << 1 << "";
    }
    void portsFoundLaterGoInPlaceQuietly()
    {
        QFETCH(int, selected);
        QFETCH(QString, shownAfter);
        QComboBox combo;
        platform::ComboListBox list(&combo);
        list.addItem("3");
        list.addItem("9");
        list.selectQuietly(selected);
        QSignalSpy changes(&combo, &QComboBox::currentIndexChanged);
        QSignalSpy texts(&combo, &QComboBox::currentTextChanged);

        list.insertItem(0, "1", "/dev/ttyUSB0");
        list.insertItem(2, "5");
        list.insertItem(4, "12");
        list.removeItem(3); // "9"
        QCOMPARE(
            QStringList({list.itemText(0), list.itemText(1), list.itemText(2), list.itemText(3)}),
            QStringList({"1", "3", "5", "12"}));
        QCOMPARE(list.count(), 4);
        QCOMPARE(list.currentText(), shownAfter);
        QCOMPARE(combo.itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(texts.count(), 0);
    }

    void dropDownAnnouncesTheListBeforeItOpens()
    {
        platform::DropDownComboBox combo;
        platform::ComboListBox list(&combo);
        list.addItem("1");
        int announced = 0;
        QObject::connect(&combo, &platform::DropDownComboBox::aboutToDropDown, [&] {
            ++announced;
            QVERIFY(!combo.view()->isVisible());
            list.addItem("2");
        });
        combo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&combo));
        combo.showPopup();
        QTRY_VERIFY(combo.view()->isVisible());
        QCOMPARE(announced, 1);
        // Two rows prove that the entry added inside the handler is already in the list the popup
        // shows.
        QCOMPARE(combo.view()->model()->rowCount(), 2);
        combo.hidePopup();
        // Alt+Down opens the list by key, and must go through the same announcement as showPopup.
        QTest::keyClick(&combo, Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(combo.view()->isVisible());
        QCOMPARE(announced, 2);
        combo.hidePopup();
    }

    void anEmptyListOpensWithItsFirstEntry_data()
    {
        QTest::addColumn<bool>("focusLeaves");
        QTest::newRow("still wanted") << false;
        QTest::newRow("focus gone meanwhile") << true;
    }

    void anEmptyListOpensWithItsFirstEntry()
    {
        // The port list's entries may all still be looked for when it is asked to open.
        QFETCH(bool, focusLeaves);
        QWidget window;
        auto* combo = new platform::DropDownComboBox(&window);
        auto* other = new QLineEdit(&window);
        other->move(0, 40);
        platform::ComboListBox list(combo);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        combo->setFocus();
        QTRY_VERIFY(combo->hasFocus());
        combo->showPopup();
        QVERIFY(!combo->view()->isVisible());
        if (focusLeaves) {
            other->setFocus();
            QTRY_VERIFY(other->hasFocus());
        }
        // Found later, as the look at the port's holders ends; `after` comes after all that
        // the entries' coming set off.
        bool after = false;
        QTimer::singleShot(0, combo, [&list, &after] {
            list.addItem("1");
            list.addItem("3");
            QTimer::singleShot(0, [&after] { after = true; });
        });
        if (focusLeaves) {
            QTRY_VERIFY(after);
            QCOMPARE(combo->count(), 2);
            QVERIFY(!combo->view()->isVisible());
        } else {
            QTRY_VERIFY(combo->view()->isVisible());
            QCOMPARE(combo->view()->model()->rowCount(), 2);
        }
        combo->hidePopup();
    }

    void speedListOnARealComboBox()
    {
        QComboBox combo;
        platform::ComboListBox list(&combo);
        QSignalSpy clicks(&combo, &QComboBox::currentIndexChanged);
        gmCommsModule::FillSpeedList(list);
        QCOMPARE(combo.count(), 8);
        QCOMPARE(combo.currentText(), QStringLiteral("9600"));
        // One signal for the whole fill: the eight additions are silent and the choice of 9600
        // raises it.
        QCOMPARE(clicks.count(), 1);
    }
};

QTEST_MAIN(TestComboListBox)
#include "tst_combolistbox.moc"
