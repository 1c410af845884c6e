#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The icon provider's address of a symbol in one colour and weight. Built here, not in
// a binding, because Qt 6.4's compiled bindings turn a colour into text
// through a temporary script wrapper, which crashed during theme switches.
class IconSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // A font weight (Font.Normal, Font.Medium, ...).
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY weightChanged)
    Q_PROPERTY(QUrl url READ url NOTIFY urlChanged)

public:
    explicit IconSource(QObject* parent = nullptr);

    // "image://icon/<name>/<colour>", the colour as "#rrggbb" or, when not
    // opaque, "#aarrggbb", then "/<weight>" for any weight but the regular
    // one; empty for an empty name.
    static QUrl urlFor(const QString& name, const QColor& color, int weight = QFont::Normal);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    int weight() const { return m_weight; }
    void setWeight(int weight);
    QUrl url() const { return m_url; }

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void weightChanged();
    void urlChanged();

private:
    void update();

    QString m_name;
    QColor m_color { Qt::black };
    int m_weight = QFont::Normal;
    QUrl m_url;
};
