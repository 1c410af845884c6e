#pragma once

#include "emoji/ShortcodeAutocomplete.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class EmojiRegistryStore;

// The rows both emoji views show: a built-in emoji's text, or a workspace
// emoji's picture. Custom pictures load only from http and https addresses.
class EmojiRowsModel : public QAbstractListModel {
    Q_OBJECT
    // The process-wide store when none is set.
    Q_PROPERTY(QObject* store READ storeObject WRITE setStoreObject NOTIFY storeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { EmojiRole = Qt::UserRole + 1, ShortcodeRole, ImageUrlRole, IsCustomRole };

    explicit EmojiRowsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    EmojiRegistryStore& store() const;
    QObject* storeObject() const;
    void setStoreObject(QObject* store);
    void setStore(EmojiRegistryStore* store);

    const QList<AutocompletePick>& rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }

Q_SIGNALS:
    void storeChanged();
    void countChanged();

protected:
    virtual QList<AutocompletePick> build() const = 0;
    // Row by row where the rows stay in place, so the grid keeps its items.
    void rebuild();

private:
    QPointer<EmojiRegistryStore> m_store;
    QList<AutocompletePick> m_rows;
};

// The picker's grid: a small built-in set, then the workspace's emoji. A
// pick is recorded among the recent emoji before it is reported, once.
class EmojiPickerModel : public EmojiRowsModel {
    Q_OBJECT
    QML_ELEMENT

public:
    static constexpr qsizetype kBuiltInCount = 48;

    explicit EmojiPickerModel(QObject* parent = nullptr);

    Q_INVOKABLE void pick(int row);

Q_SIGNALS:
    void pickedUnicode(const QString& emoji);
    void pickedCustom(const QString& id, const QString& shortcode);

protected:
    QList<AutocompletePick> build() const override;
};

// The suggestions for the shortcode being typed. Clicks only.
class ShortcodeAutocompleteModel : public EmojiRowsModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)

public:
    explicit ShortcodeAutocompleteModel(QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);

    // Reports the row's pick, with the text that replaces the token.
    Q_INVOKABLE void commit(int row);

Q_SIGNALS:
    void queryChanged();
    void committed(const QString& replacement);
    void committedPick(const AutocompletePick& pick);

protected:
    QList<AutocompletePick> build() const override;

private:
    QString m_query;
};
