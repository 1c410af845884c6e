import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// The feed across every client channel, with their count uncapped.
UtilityRow {
    property int clientCount: 0
    objectName: "radarRow"
    kind: SidebarKit.Radar
    symbol: "antenna.radiowaves.left.and.right"
    title: qsTr("RADAR")
    badge: String(clientCount)
    badgeColor: Theme.withAlpha(SidebarKit.radarBlue, 0.15)
    badgeTextColor: SidebarKit.radarBlue
    tooltip: qsTr("Unified feed across all client channels")
    Accessible.name: SidebarKit.radarAccessibilityLabel(clientCount)
}
