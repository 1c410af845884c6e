#pragma once

#include "model/Conversation.h"
#include "model/Organization.h"
#include "model/Record.h"
#include "session/AppState.h"
#include "sidebar/SidebarRowsModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

// The records of "channel.create".
namespace createGroup {

struct CreateInput {
    QString organizationId;
    QString name;
    QString type;
    QList<QString> memberIds;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("organizationId", &CreateInput::organizationId),
            req("name", &CreateInput::name),
            req("type", &CreateInput::type),
            req("memberIds", &CreateInput::memberIds),
        };
        return table;
    }
};

struct CreateResponse {
    QString id;
    QString name;
    QString type;

    static constexpr const char* kTypeName = "CreateResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &CreateResponse::id),
            req("name", &CreateResponse::name),
            req("type", &CreateResponse::type),
        };
        return table;
    }
};

} // namespace createGroup

// The create-group sheet's state and its one action. One per opening of the
// sheet; the sidebar keeps it until its creation has ended, so a sheet closed
// meanwhile still has its group selected.
class CreateGroupModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by SidebarModel")
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QStringList selectedMemberIds READ selectedMemberIds NOTIFY selectionChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY selectionChanged)
    Q_PROPERTY(bool isCreating READ isCreating NOTIFY isCreatingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY canCreateChanged)
    Q_PROPERTY(SidebarRowsModel* members READ members CONSTANT)

public:
    static constexpr QLatin1StringView kTag { "[CreateGroup]" };
    static constexpr const char* kFailureText
        = QT_TRANSLATE_NOOP("CreateGroupView", "Failed to create group. Please try again.");

    explicit CreateGroupModel(AppState* appState, QObject* parent = nullptr);

    // Every member but the current user (all without one) whose name, or
    // else e-mail, holds the search in any letter case; accents count.
    static QList<OrganizationMember> filterMembers(const QList<OrganizationMember>& members,
                                                   const std::optional<QString>& currentUserId,
                                                   const QString& searchText);
    QList<OrganizationMember> filteredMembers() const;

    QString groupName() const { return m_groupName; }
    void setGroupName(const QString& name);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    // User ids, in the order they were chosen.
    QStringList selectedMemberIds() const { return m_selectedMemberIds; }
    QString counterText() const;
    bool isCreating() const { return m_isCreating; }
    QString error() const { return m_error; }
    bool canCreate() const;
    SidebarRowsModel* members() const { return m_rows; }

    Q_INVOKABLE void toggleMember(const QString& userId);
    Q_INVOKABLE void createGroup();

Q_SIGNALS:
    void groupNameChanged();
    void searchTextChanged();
    void selectionChanged();
    void isCreatingChanged();
    void errorChanged();
    void canCreateChanged();
    // The new group, the repository's own record.
    void created(const ConversationPtr& conversation);
    // Created, but the reloaded list does not hold it yet.
    void createdNotListed(const QString& conversationId);
    // The creation ended, either way.
    void finished();

protected:
    // The server call; tests answer it by hand.
    virtual QCoro::Task<createGroup::CreateResponse> send(createGroup::CreateInput input);

private:
    QString trimmedName() const;
    void setCreating(bool creating);
    void setError(const QString& error);
    void refreshCanCreate();
    void rebuildRows();

    static QCoro::Task<void> run(QPointer<CreateGroupModel> self, createGroup::CreateInput input);

    QPointer<AppState> m_appState;
    QString m_groupName;
    QString m_searchText;
    QStringList m_selectedMemberIds;
    bool m_isCreating = false;
    // A group was made from this form: it never creates another.
    bool m_isDone = false;
    bool m_canCreate = false;
    QString m_error;
    SidebarRowsModel* m_rows;
};
