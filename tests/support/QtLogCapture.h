#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Every line the process writes through Qt's logging (the media client's
// and the media server's included) for the life of the object.
class QtLogCapture {
public:
    QtLogCapture()
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines.clear();
        }
        s_previous = qInstallMessageHandler(&QtLogCapture::handle);
    }
    ~QtLogCapture() { qInstallMessageHandler(s_previous); }
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    static QStringList linesWith(const QString& needle) { return lines().filter(needle); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines.append(text);
        }
        s_previous(type, context, text);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
