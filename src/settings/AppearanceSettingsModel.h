#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The appearance card: the stored choice, and a pill's click storing it and
// applying it to every window. The selection follows the stored text, so
// another writer of it shows at once.
class AppearanceSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Mode currentMode READ currentMode NOTIFY currentModeChanged)

public:
    // In the order of the pills.
    enum class Mode { System, Light, Dark };
    Q_ENUM(Mode)

    explicit AppearanceSettingsModel(QObject* parent = nullptr);

    // What is stored; unknown text counts as System and stays stored.
    Mode currentMode() const;
    // Also when the mode is the current one: stored and applied again.
    Q_INVOKABLE void selectMode(Mode mode);
    Q_INVOKABLE static QString label(Mode mode);
    Q_INVOKABLE static QString symbol(Mode mode);

Q_SIGNALS:
    void currentModeChanged();
};
