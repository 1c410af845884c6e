/*
 * Routes the log into a mutex-guarded list through a replacement sink and puts the earlier sink
 * back on destruction, so nested captures must end in reverse order.
 */
#pragma once

#include "model/Log.h"

#include <QMutex>
#include <QStringList>

// Captures every log line for the life of the object.
class LogCapture {
public:
    LogCapture()
    {
        m_previous = Log::setSink([this](const QString& line) {
            QMutexLocker lock(&m_mutex);
            m_lines.append(line);
        });
    }
    ~LogCapture() { Log::setSink(std::move(m_previous)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }
    bool contains(const QString& needle) const
    {
        // lines() returns a copy and drops the lock; holding m_mutex here would deadlock, as it
        // isn't recursive.
        for (const QString& l : lines()) {
            if (l.contains(needle))
                return true;
        }
        return false;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
    Log::Sink m_previous;
};
