#pragma once

#include "DateFormatters.h"

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The day divider's text: the day label in capitals by the plain Unicode
// mapping ("TODAY", "MAR 3, 2025"), never looked up for translation.
class DateSeparatorText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The one formatter of every divider, made on first use. Main thread.
    static DayLabelFormatter& formatter();
    static QString text(const QDateTime& date, const DayLabelFormatter& formatter);

    Q_INVOKABLE QString text(const QDateTime& date) const { return text(date, formatter()); }
};
