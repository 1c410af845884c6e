// Rows among their parent's children in the order they are drawn, also when
// a row moves without the children changing (a list reusing or relaying it).
#include "support/TestMain.h"
#include "ui/ReadingOrder.h"

#include <QQuickItem>
#include <QTest>

class TestReadingOrder : public QObject {
    Q_OBJECT

    static QList<qreal> ys(const QQuickItem& container)
    {
        QList<qreal> out;
        for (const QQuickItem* child : container.childItems())
            out << child->y();
        return out;
    }

private Q_SLOTS:
    void rowsFollowWhereTheyAreDrawn()
    {
        QQuickItem container;
        for (const qreal y : { 200.0, 0.0, 100.0 }) {
            auto* row = new QQuickItem(&container);
            row->setParentItem(&container);
            row->setY(y);
        }
        ReadingOrder order;
        order.setContainer(&container);
        QTRY_COMPARE(ys(container), (QList<qreal> { 0, 100, 200 }));

        // The top row is reused below the others.
        container.childItems().first()->setY(300);
        QTRY_COMPARE(ys(container), (QList<qreal> { 100, 200, 300 }));

        // A row added on top.
        auto* added = new QQuickItem(&container);
        added->setParentItem(&container);
        added->setY(-100);
        QTRY_COMPARE(ys(container), (QList<qreal> { -100, 100, 200, 300 }));
        QVERIFY(!order.apply());
    }
};

ZELK_TEST_MAIN(TestReadingOrder)
#include "tst_reading_order.moc"
