#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class KeyOwner;

// An item read as a control: what its Accessible properties say, and off
// while it is disabled. Qt 6.4's Quick items tell readers nothing of their
// enabled state, so a disabled button was read as one that works.
class ControlItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ControlItem(QQuickItem* parent = nullptr);

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
};

// Content that a modal overlay can cover: while `covered`, readers are told
// it is not showing and find nothing in it, though it is still drawn under
// the overlay's dim. Give it an Accessible role so its children stop at it.
class ReaderScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY coveredChanged)

public:
    explicit ReaderScope(QQuickItem* parent = nullptr);

    bool covered() const { return m_covered; }
    void setCovered(bool covered);

Q_SIGNALS:
    void coveredChanged();

private:
    bool m_covered = false;
};

// A notice told to readers (Announcement): shown only while in a window.
// A Loader that unloads a view first takes it out of the window, when its
// bindings no longer run, and destroying it then gives each part no parent,
// where a part counts as visible: a notice still shown would be told again,
// nameless.
class NoticeItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit NoticeItem(QQuickItem* parent = nullptr);

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
};

// A modal card's content: while it shows, it is the window's top layer of
// keys (see KeyOwner): Tab and Shift+Tab go round its own stops and never
// reach the window it covers. A focus scope, so that it has the active focus
// while one of its stops has it.
class ModalScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // Takes the keys back when something beneath takes them while it
    // shows (a view built late under a launch card).
    Q_PROPERTY(bool holdsKeys MEMBER m_holdsKeys NOTIFY holdsKeysChanged)
    // The stop that has the keys as it opens (a launch card's button).
    Q_PROPERTY(QQuickItem* first MEMBER m_first NOTIFY firstChanged)

public:
    explicit ModalScope(QQuickItem* parent = nullptr);
    ~ModalScope() override;

    // The keys to the next (or previous) stop inside, coming round; for a
    // menu's arrows.
    Q_INVOKABLE bool moveKeys(bool forward);

Q_SIGNALS:
    void holdsKeysChanged();
    void firstChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void componentComplete() override;

private:
    void enlist();

    QPointer<KeyOwner> m_owner;
    QPointer<QQuickItem> m_first;
    bool m_holdsKeys = false;
};
