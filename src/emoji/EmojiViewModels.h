#pragma once

#include "session/ShortcodeAutocomplete.h"
#include "session/StandardEmoji.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class EmojiRegistryStore;

// Replaces a model's rows with `next` row by row (remove at the end, change
// in place, insert at the end), so views keep the items that stay.
template <class Model, class Row> void applyRows(Model& model, QList<Row>& rows, QList<Row> next);

// The rows both emoji views show: a built-in emoji's text, or a workspace
// emoji's picture (small, or medium where asked). Custom pictures load only
// from http and https addresses.
class EmojiRowsModel : public QAbstractListModel {
    Q_OBJECT
    // The process-wide store when none is set.
    Q_PROPERTY(QObject* store READ storeObject WRITE setStoreObject NOTIFY storeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { EmojiRole = Qt::UserRole + 1, ShortcodeRole, ImageUrlRole, IsCustomRole, ToolTipRole, KeyRole };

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
    // The store's changes that may change the rows.
    virtual void attach(EmojiRegistryStore& store);
    void setMediumPictures(bool medium) { m_mediumPictures = medium; }

private:
    template <class Model, class Row> friend void applyRows(Model&, QList<Row>&, QList<Row>);
    QPointer<EmojiRegistryStore> m_store;
    QList<AutocompletePick> m_rows;
    bool m_mediumPictures = false;
    bool m_attached = false;
};

// One tab of the picker: the recent emoji, a built-in category or a pack.
struct PickerTab {
    enum Kind { Recent, Unicode, Pack };
    Kind kind = Recent;
    StandardEmoji::Category category = StandardEmoji::Category::smileys;
    QString packId;

    static PickerTab recent() { return {}; }
    static PickerTab unicode(StandardEmoji::Category c) { return { Unicode, c, {} }; }
    static PickerTab pack(QString id) { return { Pack, StandardEmoji::Category::smileys, std::move(id) }; }
    // The glyph of the recent and category tabs; empty for packs.
    QString icon() const;

    friend bool operator==(const PickerTab& a, const PickerTab& b)
    {
        return a.kind == b.kind && (a.kind != Unicode || a.category == b.category)
            && (a.kind != Pack || a.packId == b.packId);
    }
};

// The picker's tab strip: recent, the nine categories, one per pack.
class EmojiPickerTabsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The picker's model makes it")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, GlyphRole, LabelRole, ImageUrlRole, NameRole, IsSelectedRole };

    struct Row {
        PickerTab tab;
        QString glyph;
        // A pack without emoji: its name's first two characters.
        QString label;
        QUrl imageUrl;
        QString name;
        bool isSelected = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    explicit EmojiPickerTabsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }
    const QList<Row>& rows() const { return m_rows; }

    void setRows(QList<Row> rows);

    // The label of a pack tab, from its name.
    static QString packLabel(const QString& name);

Q_SIGNALS:
    void countChanged();

private:
    template <class Model, class R> friend void applyRows(Model&, QList<R>&, QList<R>);
    QList<Row> m_rows;
};

// The picker: its tabs, the selected tab's grid and, while a query is
// typed, the search results in place of both. A pick is recorded among the
// recent emoji before it is reported, once; the picker keeps its query and
// tab after a pick.
class EmojiPickerModel : public EmojiRowsModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY queryChanged)
    Q_PROPERTY(EmojiPickerTabsModel* tabs READ tabs CONSTANT)
    // -1 when the selected pack has left the registry.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedTabChanged)
    // The recent tab is shown and holds nothing yet: said in words, as an
    // empty grid alone tells nothing.
    Q_PROPERTY(bool isEmptyRecent READ isEmptyRecent NOTIFY isEmptyRecentChanged)

public:
    explicit EmojiPickerModel(QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    bool isSearching() const { return !m_query.isEmpty(); }
    EmojiPickerTabsModel* tabs() const { return m_tabs; }
    const PickerTab& selectedTab() const { return m_selected; }
    int selectedIndex() const;
    bool isEmptyRecent() const { return !isSearching() && m_selected.kind == PickerTab::Recent && count() == 0; }

    // Recent, the categories in order, then one per pack of the store.
    QList<PickerTab> tabList() const;
    Q_INVOKABLE void selectTab(int row);
    void selectTab(const PickerTab& tab);
    Q_INVOKABLE void pick(int row);

Q_SIGNALS:
    void queryChanged();
    void selectedTabChanged();
    void isEmptyRecentChanged();
    void pickedUnicode(const QString& emoji);
    // The whole CustomEmoji record, for a reaction as much as for insertion.
    void pickedCustom(const QVariant& emoji);

protected:
    QList<AutocompletePick> build() const override;
    void attach(EmojiRegistryStore& store) override;

private:
    void rebuildTabs();

    QString m_query;
    PickerTab m_selected;
    EmojiPickerTabsModel* m_tabs;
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
