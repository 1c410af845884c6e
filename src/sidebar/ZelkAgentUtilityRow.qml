import QtQuick
import Zelk.Ui
import Zelk.Sidebar

UtilityRow {
    objectName: "agentRow"
    kind: SidebarKit.Agent
    symbol: "bolt.fill"
    title: qsTr("ZELK AGENT")
    tooltip: qsTr("Your action inbox and daily briefing")
    Accessible.name: qsTr("Zelk Agent")
}
