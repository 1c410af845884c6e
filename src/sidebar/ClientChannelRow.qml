import QtQuick

ChannelRow {
    isClient: true
}
