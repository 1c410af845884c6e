#pragma once

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the splash shows of the session. The inputs it is created with are
// not changes: only later ones may reveal the welcome block, and once
// revealed it stays revealed.
class SplashViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn WRITE setLoggedIn NOTIFY isLoggedInChanged)
    // Empty: no workspace is active.
    Q_PROPERTY(QString organizationName READ organizationName WRITE setOrganizationName NOTIFY organizationNameChanged)
    Q_PROPERTY(bool hasOrganization READ hasOrganization NOTIFY organizationNameChanged)
    Q_PROPERTY(QString welcomeText READ welcomeText NOTIFY organizationNameChanged)
    Q_PROPERTY(QString organizationLabel READ organizationLabel NOTIFY organizationNameChanged)
    // The launch waits on a locked keyring; keyringText says so.
    Q_PROPERTY(bool waitsForKeyring READ waitsForKeyring WRITE setWaitsForKeyring NOTIFY waitsForKeyringChanged)
    Q_PROPERTY(QString keyringText READ keyringText CONSTANT)
    // The welcome block has been asked to fade in.
    Q_PROPERTY(bool textRevealed READ textRevealed NOTIFY textRevealedChanged)

public:
    explicit SplashViewModel(QObject* parent = nullptr);

    bool isLoggedIn() const { return m_loggedIn; }
    void setLoggedIn(bool loggedIn);
    QString organizationName() const { return m_organizationName; }
    void setOrganizationName(const QString& name);

    bool hasOrganization() const { return !m_organizationName.isEmpty(); }
    QString welcomeText() const;
    QString organizationLabel() const { return m_organizationName.toUpper(); }
    bool textRevealed() const { return m_revealed; }
    bool waitsForKeyring() const { return m_waitsForKeyring; }
    void setWaitsForKeyring(bool waits);
    static QString keyringText();

    // Without QML the model counts as created at once; QML calls these.
    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void isLoggedInChanged();
    void organizationNameChanged();
    void textRevealedChanged();
    void waitsForKeyringChanged();

private:
    void reveal();

    bool m_loggedIn = false;
    QString m_organizationName;
    bool m_revealed = false;
    bool m_waitsForKeyring = false;
    bool m_created = true;
};
