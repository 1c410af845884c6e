#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The sidebar's active item, shared by the main window and the sidebar.
// The window starts at Chats; the header's members button toggles between
// Chats and Members. None and Settings both show the member list.
namespace SidebarItem {
Q_NAMESPACE
QML_ELEMENT

enum Value { None = -1, Chats = 0, Members, Settings };
Q_ENUM_NS(Value)

} // namespace SidebarItem
