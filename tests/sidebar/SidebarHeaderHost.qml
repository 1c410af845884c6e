import QtQuick
import Zelk.Ui
import Zelk.Sidebar

Rectangle {
    color: Theme.windowBackground
    function accessibleName(item) { return item.Accessible.name }
    SidebarHeader {
        objectName: "header"
        width: 280
    }
}
