// The window's key owner's rules on bare items, with no window: who may take
// the keys, the stack of modal layers and where the keys go as one closes,
// and where they go when their item leaves.
#include "support/TestMain.h"
#include "ui/KeyOwner.h"

#include <QQuickItem>
#include <QTest>
#include <memory>

namespace {

QQuickItem* child(QQuickItem* parent, bool tabStop = false)
{
    auto* item = new QQuickItem(parent);
    item->setParentItem(parent);
    item->setActiveFocusOnTab(tabStop);
    return item;
}

// A window's content in small: a list of two rows, a composer and a
// settings button beside it, and an overlay for pop-ups.
struct Scene {
    std::unique_ptr<QQuickItem> root = std::make_unique<QQuickItem>();
    QQuickItem* list = child(root.get(), true);
    QQuickItem* listContent = child(list);
    QQuickItem* row = child(listContent);
    QQuickItem* otherRow = child(listContent);
    QQuickItem* composer = child(root.get(), true);
    QQuickItem* settings = child(root.get(), true);
    QQuickItem* overlay = child(root.get());
    QQuickItem* menu = child(overlay);
    QQuickItem* menuEntry = child(menu, true);
    QQuickItem* dialog = child(overlay);
    QQuickItem* cancel = child(dialog, true);
};

} // namespace

class TestKeyOwner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Keys placed on purpose stay until the person acts; a take from
    // inside the placed control is no take from it.
    void placedKeysHoldUntilThePersonActs()
    {
        Scene s;
        KeyOwner keys;
        QVERIFY(keys.mayTake(s.composer, s.row));
        keys.place(s.settings);
        QVERIFY(keys.isPlaced(s.settings));
        QVERIFY(!keys.isPlaced(s.composer));
        QVERIFY(!keys.mayTake(s.composer, s.settings));
        // Moved away by the person, they are no longer placed there.
        QVERIFY(keys.mayTake(s.composer, s.row));
        keys.personActed();
        QVERIFY(keys.mayTake(s.composer, s.settings));
        QVERIFY(!keys.mayTake(nullptr, s.settings));
    }

    // The remove confirmation opened from a row's menu: nothing outside the
    // top layer may take the keys; the menu closing under the dialog moves
    // nothing, and the dialog closing gives them to the row that opened the
    // menu, whichever of the two closes first.
    void layersStackAndGiveTheKeysBack_data()
    {
        QTest::addColumn<bool>("menuClosesFirst");
        QTest::newRow("dialog opens, then the menu closes") << false;
        QTest::newRow("menu closes, then the dialog opens") << true;
    }
    void layersStackAndGiveTheKeysBack()
    {
        QFETCH(bool, menuClosesFirst);
        Scene s;
        KeyOwner keys;
        keys.openLayer(s.menu, s.row);
        QCOMPARE(keys.topLayer(), s.menu);
        QVERIFY(!keys.mayTake(s.composer, s.menuEntry));
        QVERIFY(!keys.mayTake(s.list, s.menuEntry));
        QVERIFY(keys.mayTake(s.menuEntry, s.menuEntry));
        if (menuClosesFirst) {
            QCOMPARE(keys.closeLayer(s.menu), s.row);
            keys.openLayer(s.dialog, s.row);
        } else {
            keys.openLayer(s.dialog, s.menuEntry);
            QCOMPARE(keys.closeLayer(s.menu), nullptr);
        }
        QCOMPARE(keys.topLayer(), s.dialog);
        QCOMPARE(keys.layerCount(), 1);
        // A sheet behind the dialog must not take its keys (the feedback
        // button under the dim).
        QVERIFY(!keys.mayTake(s.settings, s.cancel));
        QCOMPARE(keys.closeLayer(s.dialog), s.row);
        QCOMPARE(keys.topLayer(), nullptr);
        QVERIFY(keys.mayTake(s.composer, s.row));
        // Closed twice, or never opened: nothing to move.
        QCOMPARE(keys.closeLayer(s.dialog), nullptr);
    }

    // The opener went while its layer was open (the removed member's row,
    // a button that hid): the nearest Tab stop above it; with none, the top
    // layer left, else home.
    void aGoneOpenerHandsTheKeysOn()
    {
        Scene s;
        KeyOwner keys;
        keys.setHome(s.composer, 0);
        keys.openLayer(s.dialog, s.row);
        delete s.row;
        QCOMPARE(keys.closeLayer(s.dialog), s.list);

        keys.openLayer(s.dialog, s.otherRow);
        s.list->setVisible(false);
        QCOMPARE(keys.closeLayer(s.dialog), s.composer);
        s.list->setVisible(true);

        // A dialog over a menu, opened from its entry, which went: the
        // menu's last stop.
        keys.openLayer(s.menu, s.otherRow);
        QQuickItem* second = child(s.menu, true);
        keys.setLastStop(second);
        keys.openLayer(s.dialog, s.menuEntry);
        s.menuEntry->setEnabled(false);
        QCOMPARE(keys.closeLayer(s.dialog), second);
        QCOMPARE(keys.closeLayer(s.menu), s.otherRow);
    }

    // Keys whose item left fall back to a scope above; they go to the
    // nearest Tab stop above it, else home; moved to a real item, or still
    // shown, they did not fall.
    void keysWhoseItemLeavesGoOn()
    {
        Scene s;
        KeyOwner keys;
        QQuickItem* sidebarHome = child(s.root.get(), true);
        keys.setHome(sidebarHome, 1);
        keys.setHome(s.composer, 0);
        QCOMPARE(keys.home(), s.composer);

        const KeyOwner::Chain rowChain = KeyOwner::chainOf(s.row);
        QCOMPARE(keys.afterLeaving(rowChain, s.root.get()), nullptr);
        s.row->setVisible(false);
        QCOMPARE(keys.afterLeaving(rowChain, s.root.get()), s.list);
        QCOMPARE(keys.afterLeaving(rowChain, nullptr), s.list);
        QCOMPARE(keys.afterLeaving(rowChain, s.settings), nullptr);
        // The list is a stop itself: keys that reached it did not fall.
        QCOMPARE(keys.afterLeaving(rowChain, s.list), nullptr);

        // A pencil that hid as its block gave way to the editor: no stop
        // above it, so home, the first that shows by rank.
        QQuickItem* block = child(s.root.get());
        QQuickItem* pencil = child(block, true);
        const KeyOwner::Chain pencilChain = KeyOwner::chainOf(pencil);
        block->setVisible(false);
        QCOMPARE(keys.afterLeaving(pencilChain, s.root.get()), s.composer);
        s.composer->setVisible(false);
        QCOMPARE(keys.afterLeaving(pencilChain, s.root.get()), sidebarHome);
        s.composer->setVisible(true);
        QCOMPARE(keys.home(), s.composer);
        // Named, the pencil has the keys once its editor closes.
        QQuickItem* editor = child(s.root.get());
        QQuickItem* field = child(editor, true);
        keys.setSuccessor(editor, pencil);
        const KeyOwner::Chain fieldChain = KeyOwner::chainOf(field);
        editor->setVisible(false);
        QCOMPARE(keys.afterLeaving(fieldChain, s.root.get()), s.composer);
        block->setVisible(true);
        QCOMPARE(keys.afterLeaving(fieldChain, s.root.get()), pencil);
        QCOMPARE(keys.afterLeaving(fieldChain, editor), pencil);

        // Inside an open layer they stay in it.
        keys.openLayer(s.menu, s.row);
        QQuickItem* group = child(s.menu);
        QQuickItem* entry = child(group, true);
        keys.setLastStop(s.menuEntry);
        const KeyOwner::Chain entryChain = KeyOwner::chainOf(entry);
        entry->setVisible(false);
        QCOMPARE(keys.afterLeaving(entryChain, group), s.menuEntry);
    }
};

ZELK_TEST_MAIN(TestKeyOwner)
#include "tst_key_owner.moc"
