#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

// The time under a message bubble: the locale's short time, in the local
// zone.
class MessageTimeFormatter {
public:
    QString string(const QDateTime& at) const;

    void setLocale(QLocale locale) { m_locale = std::move(locale); }
    // None: the local zone of LocalTimeZone.
    void setTimeZone(std::optional<QTimeZone> zone) { m_zone = std::move(zone); }

    // Hours and minutes of the locale's short time format, never seconds.
    static QString shortTimeFormat(const QLocale& locale);

private:
    QLocale m_locale = QLocale::system();
    std::optional<QTimeZone> m_zone;
};

// The label of a day separator: "Today", "Yesterday" or "Tomorrow" for the
// days next to now, in the locale's language ("Heute" in German), else the
// locale's medium date ("Jan 5, 2024" in American English).
class DayLabelFormatter {
public:
    QString string(const QDateTime& at) const;

    void setLocale(QLocale locale) { m_locale = std::move(locale); }
    void setTimeZone(std::optional<QTimeZone> zone) { m_zone = std::move(zone); }
    // Where "now" comes from; the system time when empty.
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

    // The locale's long date format without the weekday and with short
    // month names: Qt has no medium format of its own.
    static QString mediumDateFormat(const QLocale& locale);

private:
    QLocale m_locale = QLocale::system();
    std::optional<QTimeZone> m_zone;
    std::function<QDateTime()> m_now;
};
