#pragma once

#include "model/Conversation.h"
#include "model/Organization.h"
#include "sidebar/ConversationRowPresenter.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The sidebar's one scrolling list, flattened: section titles, separators,
// conversation entries, members and invitations. A new list is applied as
// removals, moves and insertions keyed by each row's key, never as a reset,
// so delegates keep their hover and animation state and the view keeps its
// scroll position.
class SidebarRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by SidebarModel")

public:
    enum Kind { ClientsTitle, ClientsSeparator, Entry, Member, OnboardingTitle, Invitation };
    Q_ENUM(Kind)

    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        PresenterRole,
        IsSelectedRole,
        IsOnlineRole,
        HasOnCloseRole,
        UserIdRole,
        NameRole,
        AvatarNameRole,
        ImageUrlRole,
        AvatarGradientRole,
        RoleTextRole,
        EmailRole,
        // How a row not made yet reads (QAccessible::Role), so that the
        // list's size counts conversations, not its titles.
        ReaderRole,
        // What that row says: a conversation's row as its item does.
        ReaderNameRole,
    };

    struct Row {
        Kind kind = Entry;
        QString key;
        // Entries: the shared record; its presenter is made when the row is
        // first read.
        ConversationPtr conversation;
        QString conversationId;
        bool hasOnClose = false;
        // Whose presence the row shows: the other user of a direct message,
        // the member; empty for none.
        QString presenceUserId;
        // Members: the record a tap opens the direct message with.
        std::optional<OrganizationMember> member;
        // Members and invitations.
        QString name;
        QVariant avatarName;
        QVariant imageUrl;
        QVariant avatarGradient;
        QString roleText;
        QString email;
        bool isSelected = false;
        bool isOnline = false;

        bool sameContent(const Row& other) const;
    };

    explicit SidebarRowsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Makes or finds an entry's presenter; a fill of thousands of rows then
    // costs presenters only for the rows that show.
    using PresenterSource = std::function<ConversationRowPresenter*(const ConversationPtr&)>;
    void setPresenterSource(PresenterSource source) { m_presenterSource = std::move(source); }

    // The keyboard stops at entries and members only. The first stop past
    // `from` going `step` (1 or -1; from -1 or the count for the ends), or
    // -1 when there is none.
    Q_INVOKABLE int keyStop(int from, int step) const;
    // Where the keyboard enters the list: the selected row, else the first.
    Q_INVOKABLE int entryStop() const;
    // The row of that key, or -1.
    Q_INVOKABLE int rowOfKey(const QString& key) const;
    // The selected entry's row, -1 when none is listed.
    Q_INVOKABLE int selectedRow() const;

    const QList<Row>& rows() const { return m_rows; }
    // Makes the list equal to `next` row by row.
    void apply(const QList<Row>& next);
    // Updates the two flags in place, a row changed only where one differs.
    void refreshFlags(const QString& selectedConversationId, const std::function<bool(const QString&)>& isOnline);

Q_SIGNALS:
    // Another conversation's row is selected, or the selected one has just
    // been listed: the list brings it into view.
    void selectionListed();

private:
    void noteSelection();
    void removeMissing(const QHash<QString, qsizetype>& nextIndex);
    void moveIntoOrder(const QList<Row>& next, const QHash<QString, qsizetype>& nextIndex);
    void insertAndUpdate(const QList<Row>& next);
    qsizetype indexOfKey(const QString& key) const;

    QList<Row> m_rows;
    PresenterSource m_presenterSource;
    QString m_listedSelection;
};
