/*
 * Puts the container's children in order of their y. Changes to the children and to a row's y both
 * go through schedule(), whose zero-interval timer folds a burst of them into one apply().
 */
#include "ReadingOrder.h"

#include <algorithm>

ReadingOrder::ReadingOrder(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &ReadingOrder::apply);
}

void ReadingOrder::setContainer(QQuickItem* container)
{
    if (m_container == container)
        return;
    if (m_container)
        disconnect(m_container, nullptr, this, nullptr);
    m_container = container;
    if (m_container)
        connect(m_container, &QQuickItem::childrenChanged, this, &ReadingOrder::schedule);
    schedule();
    Q_EMIT containerChanged();
}

void ReadingOrder::schedule()
{
    if (!m_timer.isActive())
        m_timer.start();
}

bool ReadingOrder::apply()
{
    if (!m_container)
        return false;
    const QList<QQuickItem*> children = m_container->childItems();
    // A reused or relaid row moves without the children changing.
    for (QQuickItem* child : children)
        connect(child, &QQuickItem::yChanged, this, &ReadingOrder::schedule, Qt::UniqueConnection);
    QList<QQuickItem*> sorted = children;
    // Stable, so rows that share a y keep their present order and do not count as moved.
    std::stable_sort(sorted.begin(), sorted.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    if (sorted == children)
        return false;
    // Rows A, B, C at y 40, 0, 20 sort to B, C, A: C goes after B, then A after C.
    for (qsizetype i = 1; i < sorted.size(); ++i)
        sorted[i]->stackAfter(sorted[i - 1]);
    return true;
}
