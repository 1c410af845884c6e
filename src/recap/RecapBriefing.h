#pragma once

#include "api/RecapRecords.h"
#include "recap/InboxPresentation.h"
#include "recap/RecapRowsModel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// One held recap as its cards read it: the period, the summary, the three
// lists and the generated line, ready to show. Empty while none is held.
class RecapBriefing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by RecapViewModel")
    Q_PROPERTY(bool isHeld READ isHeld NOTIFY changed)
    Q_PROPERTY(QString periodLabel READ periodLabel NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString generatedLine READ generatedLine NOTIFY changed)
    Q_PROPERTY(RecapRowsModel* highlights READ highlights CONSTANT)
    Q_PROPERTY(RecapRowsModel* keyThreads READ keyThreads CONSTANT)
    Q_PROPERTY(RecapRowsModel* openItems READ openItems CONSTANT)

public:
    explicit RecapBriefing(QObject* parent = nullptr);

    // `now` is what the generated line is told from; `marked` tells which
    // key threads' conversations are named after "#".
    void setRecap(const std::optional<RecapPayload>& recap, const QDateTime& now, const inbox::ChannelMarked& marked);

    bool isHeld() const { return m_isHeld; }
    const QString& periodLabel() const { return m_periodLabel; }
    const QString& summary() const { return m_summary; }
    const QString& generatedLine() const { return m_generatedLine; }
    RecapRowsModel* highlights() const { return m_highlights; }
    RecapRowsModel* keyThreads() const { return m_keyThreads; }
    RecapRowsModel* openItems() const { return m_openItems; }

Q_SIGNALS:
    void changed();

private:
    bool m_isHeld = false;
    QString m_periodLabel;
    QString m_summary;
    QString m_generatedLine;
    RecapRowsModel* m_highlights;
    RecapRowsModel* m_keyThreads;
    RecapRowsModel* m_openItems;
};
