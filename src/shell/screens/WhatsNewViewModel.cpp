/*
 * Turns a stored list of releases into the maps the card draws. setReleases() replaces the list
 * and signals once, and headerVersion() and sections() work their results out afresh from it on
 * each read, so nothing derived can go stale.
 */
#include "WhatsNewViewModel.h"

#include "ui/Theme.h"

#include <QVariantMap>

WhatsNewViewModel::WhatsNewViewModel(QObject* parent)
    : QObject(parent)
{
}

void WhatsNewViewModel::setReleases(QList<Release> releases)
{
    if (releases == m_releases)
        return;
    m_releases = std::move(releases);
    Q_EMIT releasesChanged();
}

QString WhatsNewViewModel::headerVersion() const
{
    // The first entry counts as the newest: nothing here sorts or compares versions.
    return m_releases.isEmpty() ? QString() : m_releases.constFirst().version;
}

QVariantList WhatsNewViewModel::sections() const
{
    const QString latest = headerVersion();
    QVariantList out;
    for (const Release& r : m_releases) {
        QVariantList groups;
        const auto add = [&groups](const QString& title, const QList<QString>& items, const QColor& color) {
            if (!items.isEmpty())
                groups.append(QVariantMap { { QStringLiteral("title"), title },
                                            { QStringLiteral("items"), QStringList(items) },
                                            { QStringLiteral("color"), color } });
        };
        add(QStringLiteral("FEATURES"), r.sections.features, Theme::statusGreen());
        add(QStringLiteral("FIXES"), r.sections.fixes, Theme::accentOrange());
        add(QStringLiteral("IMPROVEMENTS"), r.sections.improvements, Theme::statusAmber());
        // Every release that carries the newest version text counts as the newest.
        const bool isLatest = r.version == latest;
        // With versions 2.1, 2.1, 2.0 the first two hide their version row and date, since the
        // header already shows 2.1; only 2.0 shows its row, and its date if it has one.
        out.append(QVariantMap { { QStringLiteral("version"), r.version },
                                 { QStringLiteral("date"), r.date },
                                 { QStringLiteral("showsVersionRow"), !isLatest },
                                 { QStringLiteral("showsDate"), !isLatest && !r.date.isEmpty() },
                                 { QStringLiteral("groups"), groups } });
    }
    return out;
}
