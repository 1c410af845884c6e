#pragma once

// The development server in a process of its own, on a port it picks, so
// that its work (and its media) stays out of the benchmark's process.
#include "api/APIClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

namespace bench {

class DevServerProcess {
public:
    // `arguments` beside the port and the test control.
    bool start(const QStringList& arguments)
    {
        using namespace Qt::StringLiterals;
        const QString program = QCoreApplication::applicationDirPath() + u"/../devserver/zelk-devserver"_s;
        m_process.setProgram(program);
        m_process.setArguments(QStringList { u"--port"_s, u"0"_s, u"--test-control"_s } + arguments);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The bench leaves by quick_exit, and may be killed or crash: the
        // kernel stops the server with it whichever way it goes.
        const pid_t bench = ::getpid();
        m_process.setChildProcessModifier([bench] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != bench)
                ::_exit(1);
        });
        m_process.start();
        if (!m_process.waitForStarted(5000)) {
            std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
            return false;
        }
        static const QRegularExpression listening(u"Listening on (http://127\\.0\\.0\\.1:\\d+)"_s);
        QByteArray seen;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            m_process.waitForReadyRead(200);
            seen += m_process.readAll();
            if (const auto match = listening.match(QString::fromUtf8(seen)); match.hasMatch()) {
                baseUrl = QUrl(match.captured(1));
                // Keep reading its log, so that it never blocks on a full pipe.
                QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { m_process.readAll(); });
                return true;
            }
        }
        std::fprintf(stderr, "the development server did not listen:\n%s\n", seen.constData());
        return false;
    }
    ~DevServerProcess() { stop(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

    // A session token of `userId`, empty when the server gives none.
    QString session(const QString& userId)
    {
        using namespace Qt::StringLiterals;
        QNetworkRequest request(baseUrl.resolved(QUrl(u"/__test/session"_s)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        request.setRawHeader("Origin", APIClient::originOf(baseUrl));
        QNetworkReply* reply = m_network.post(request, QJsonDocument(QJsonObject { { u"userId"_s, userId } }).toJson());
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000))
            reply->abort();
        const QByteArray body = reply->readAll();
        const QString token = QJsonDocument::fromJson(body).object().value(u"token"_s).toString();
        if (token.isEmpty())
            std::fprintf(stderr, "no session for %s: %s %s\n", qPrintable(userId), qPrintable(reply->errorString()),
                         body.constData());
        reply->deleteLater();
        return token;
    }

    qint64 pid() const { return m_process.processId(); }

    QUrl baseUrl;

private:
    QProcess m_process;
    QNetworkAccessManager m_network;
};

} // namespace bench
