#pragma once

#include "api/ReleaseNotesService.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// What the what's-new card lists: the header badge and, per release, its
// version row and its non-empty groups, in the order the service gave them.
class WhatsNewViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // In: releases in the reply's JSON shape (see releasesToVariant).
    Q_PROPERTY(QVariantList releases READ releasesVariant WRITE setReleasesVariant NOTIFY releasesChanged)
    Q_PROPERTY(QString headerVersion READ headerVersion NOTIFY releasesChanged)
    Q_PROPERTY(bool showsBadge READ showsBadge NOTIFY releasesChanged)
    // Out: one map per release: version, date, showsVersionRow, showsDate,
    // groups [{title, items, color}].
    Q_PROPERTY(QVariantList sections READ sections NOTIFY releasesChanged)

public:
    explicit WhatsNewViewModel(QObject* parent = nullptr);

    void setReleases(QList<Release> releases);
    QList<Release> releases() const { return m_releases; }
    QVariantList releasesVariant() const { return releasesToVariant(m_releases); }
    void setReleasesVariant(const QVariantList& releases) { setReleases(releasesFromVariant(releases)); }

    QString headerVersion() const;
    bool showsBadge() const { return !headerVersion().isEmpty(); }
    QVariantList sections() const;

Q_SIGNALS:
    void releasesChanged();

private:
    QList<Release> m_releases;
};
