#pragma once

#include "api/ConversationResults.h"
#include "model/Organization.h"
#include "model/Record.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

class APIClient;

// The body of "channel.add-member".
struct AddMemberSheet {
    struct Input {
        QString channelId;
        QString userId;

        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                req("channelId", &Input::channelId),
                req("userId", &Input::userId),
            };
            return table;
        }
    };
};

// The add-member sheet's candidates as narrowed by the search, and the
// additions in flight (one per person, so each row stays busy until its
// own reply). Outlives a closed sheet until its additions end, so that a
// late success still reaches `added`.
class AddMemberModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by GroupInfoPanelModel")
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        MemberIdRole = Qt::UserRole + 1,
        UserIdRole,
        NameRole,
        EmailRole,
        AvatarNameRole,
        ImageRole,
        AvatarGradientRole,
        IsAddingRole,
    };

    static constexpr QLatin1StringView kTag { "[AddMember]" };

    AddMemberModel(APIClient& api, QList<OrganizationMember> availableMembers, QString channelId,
                   QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    int count() const { return int(m_visible.size()); }
    QList<OrganizationMember> filteredMembers() const;
    const QString& channelId() const { return m_channelId; }
    bool isAdding(const QString& userId) const { return m_adding.contains(userId); }

    // The row's candidate; nothing while that person's addition runs.
    Q_INVOKABLE void addMember(const QString& userId);
    // The sheet closed: goes once no addition is in flight.
    Q_INVOKABLE void release();

    // The member handed on after a success, built here, not from the reply.
    static ChannelMember localMember(const OrganizationMember& candidate);

Q_SIGNALS:
    void searchTextChanged();
    void countChanged();
    void added(const ChannelMember& member);
    // An addition ended, well or not.
    void addingChanged();

private:
    struct Candidate {
        OrganizationMember member;
        QString foldedName;
        QString foldedEmail;
    };
    static QCoro::Task<void> run(QPointer<AddMemberModel> self, APIClient* api, AddMemberSheet::Input input,
                                 OrganizationMember candidate);
    bool matches(const Candidate& candidate, const QString& folded) const;
    void finish(const QString& userId);
    void notifyRowOf(const QString& userId);

    APIClient& m_api;
    QList<Candidate> m_candidates;
    QString m_channelId;
    QString m_searchText;
    // Indices into m_candidates, ascending.
    QList<int> m_visible;
    QSet<QString> m_adding;
    bool m_released = false;
};
