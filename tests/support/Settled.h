#pragma once

#include <QQmlProperty>
#include <QQuickItem>
#include <QSet>

#include <cmath>

// Whether the screen's entrance and every other animation that ends have
// ended: no finite animation running, no behaviour short of its target and
// no one-shot timer still due (the sign-in screen focuses its field after
// one). Endless ones, such as a spinner's or a group holding one, do not
// count.
inline bool endless(QObject* animation)
{
    if (animation->property("loops").toInt() == -1)
        return true;
    for (QObject* part : animation->findChildren<QObject*>()) {
        if (part->inherits("QQuickAbstractAnimation") && part->property("loops").toInt() == -1)
            return true;
    }
    return false;
}

inline bool settled(QQuickItem* root)
{
    QList<QQuickItem*> items { root };
    QSet<QObject*> objects;
    for (qsizetype i = 0; i < items.size(); ++i) {
        items.append(items.at(i)->childItems());
        for (QObject* o : items.at(i)->findChildren<QObject*>())
            objects.insert(o);
    }
    for (QObject* o : std::as_const(objects)) {
        if (o->inherits("QQuickAbstractAnimation")) {
            if (o->property("running").toBool() && !endless(o))
                return false;
        } else if (o->inherits("QQuickBehavior")) {
            const QVariant target = o->property("targetValue");
            const auto property = o->property("targetProperty").value<QQmlProperty>();
            if (!target.isValid() || !property.isValid())
                continue;
            const QVariant now = property.read();
            bool numbers = false;
            const double a = now.toDouble(&numbers);
            if (numbers ? std::abs(a - target.toDouble()) > 1e-9 : now != target)
                return false;
        } else if (o->inherits("QQmlTimer")) {
            if (o->property("running").toBool() && !o->property("repeat").toBool())
                return false;
        }
    }
    return true;
}
