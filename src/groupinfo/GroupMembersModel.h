#pragma once

#include "api/ConversationResults.h"

#include <QAbstractListModel>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The panel's members, keyed by userId, changed row by row. The rights and
// the presence come from the panel through the two functions it sets.
class GroupMembersModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by GroupInfoPanelModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        RoleRole,
        DisplayNameRole,
        EmailRole,
        AvatarNameRole,
        ImageRole,
        AvatarGradientRole,
        RoleBadgeRole,
        IsOnlineRole,
        CanRemoveRole,
        IsRemovingRole,
    };

    explicit GroupMembersModel(QObject* parent = nullptr);

    std::function<bool(const QString& userId)> isOnline;
    std::function<bool(const QString& userId)> canRemove;
    std::function<bool(const QString& userId)> isRemoving;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_members.size()); }
    const QList<ChannelMember>& members() const { return m_members; }
    bool contains(const QString& userId) const;
    std::optional<ChannelMember> member(const QString& userId) const;

    // Keeps the rows of ids that stay (updated in place), removes the rest
    // and inserts the new ones, so that the views keep their delegates.
    void replace(const QList<ChannelMember>& members);
    void append(const ChannelMember& member);
    // Every entry with that id.
    void removeAll(const QString& userId);
    // The rights or the presence changed: one change notice for the rows.
    void refreshDerived(const QList<int>& roles);

Q_SIGNALS:
    void countChanged();

private:
    QList<ChannelMember> m_members;
};
