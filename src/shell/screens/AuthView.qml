pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Shell

// The sign-in screen: e-mail, magic link, then waiting for the link to be
// opened. Every decision is the view model's.
Rectangle {
    id: root
    property SignInViewModel viewModel: SignInViewModel {}
    // A poll found the session.
    signal signedIn()

    property bool hasAppeared: false
    // 0 before the entrance, 1 after it.
    property real entrance: hasAppeared ? 1 : 0
    Behavior on entrance {
        SequentialAnimation {
            PauseAnimation { duration: 100 }
            NumberAnimation { duration: 500; easing.type: Easing.OutBack; easing.overshoot: 0.8 }
        }
    }

    // Near the minimum window height the margins and the brand block close
    // up, so the card with its error row clears the header and the footer.
    readonly property bool compact: height < 720

    color: Theme.windowBackground
    Component.onCompleted: hasAppeared = true

    Connections {
        target: root.viewModel
        function onSignedIn() { root.signedIn() }
        // Back from the link-sent card, the keys return to the address.
        function onShowSuccessChanged() {
            if (!root.viewModel.showSuccess)
                emailField.forceActiveFocus()
        }
    }
    // Asked, not forced: the screen may be built beneath a menu that has
    // the keys (after signing out, or late on a slow machine).
    Timer {
        interval: 500
        running: true
        onTriggered: if (!root.viewModel.showSuccess) WindowKeys.takeNow(emailField)
    }

    GridPatternView { anchors.fill: parent }

    Item {
        anchors.fill: parent
        anchors.margins: Metrics.spaceXL
        opacity: 0.3
        CornerBracket { anchors.left: parent.left; anchors.top: parent.top; rotation: 0 }
        CornerBracket { anchors.right: parent.right; anchors.top: parent.top; rotation: 90 }
        CornerBracket { anchors.left: parent.left; anchors.bottom: parent.bottom; rotation: 270 }
        CornerBracket { anchors.right: parent.right; anchors.bottom: parent.bottom; rotation: 180 }
    }

    Item {
        id: header
        objectName: "header"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 56
        anchors.rightMargin: 56
        anchors.topMargin: root.compact ? 36 : 52
        height: sysAuth.implicitHeight
        MonoText {
            id: sysAuth
            anchors.left: parent.left
            // The ornaments (tags, version, step names) are nothing for a reader.
            Accessible.ignored: true
            text: qsTr("SYS.AUTH")
            color: Theme.secondaryLabel
            font.pixelSize: Type.caption
            font.weight: Font.Medium
            font.letterSpacing: Type.trackingWide
        }
        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: Metrics.spaceM
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: Metrics.spaceXXS
                OnlineStatusIndicator {
                    anchors.verticalCenter: parent.verticalCenter
                    isOnline: true
                    size: 6
                    showPulse: true
                }
                MonoText {
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                    text: qsTr("ONLINE")
                    color: Theme.secondaryLabel
                    font.pixelSize: Type.micro
                    font.weight: Font.Medium
                }
            }
            MonoText {
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
                text: "v" + Qt.application.version
                color: Theme.secondaryLabel
                opacity: 0.6
                font.pixelSize: Type.micro
            }
        }
    }

    // Centred in the window, or between the header and the footer when the
    // window is too short for that. On a whole pixel, rounded down as a
    // centring anchor places it: a column of odd height would otherwise sit
    // half a pixel low and be drawn a pixel below where the centred screen
    // had it.
    Column {
        id: middle
        readonly property real topLimit: header.y + header.height + Metrics.spaceM
        readonly property real bottomLimit: footer.y - Metrics.spaceM
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.floor(Math.max(topLimit, Math.min((root.height - height) / 2, bottomLimit - height)))
        spacing: 0

        Column {
            objectName: "brand"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: root.compact ? Metrics.spaceS : Metrics.spaceM
            bottomPadding: root.compact ? Metrics.spaceXL : 40

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56
                height: 56
                scale: 0.8 + 0.2 * root.entrance
                opacity: Math.min(1, root.entrance)
                Rectangle { anchors.centerIn: parent; width: 56; height: 56; color: Theme.primaryLabel }
                Rectangle { anchors.centerIn: parent; width: 52; height: 52; color: Theme.windowBackground }
                Rectangle { anchors.centerIn: parent; width: 44; height: 44; color: Theme.primaryLabel }
                MonoText {
                    anchors.centerIn: parent
                    Accessible.ignored: true
                    text: qsTr("ZELK").charAt(0)
                    color: Theme.windowBackground
                    font.pixelSize: Type.title2
                    font.weight: Font.Black
                }
            }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Metrics.spaceXXS
                opacity: Math.min(1, root.entrance)
                transform: Translate { y: 10 * (1 - root.entrance) }
                MonoText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("ZELK")
                    color: Theme.primaryLabel
                    font.pixelSize: Type.largeTitle
                    font.bold: true
                    font.letterSpacing: Type.trackingBrand
                }
                MonoText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    Accessible.ignored: true
                    text: qsTr("TEAM_CHAT")
                    color: Theme.secondaryLabel
                    font.pixelSize: Type.micro
                    font.weight: Font.Medium
                    font.letterSpacing: Type.trackingWider
                }
            }
        }

        Item {
            id: card
            objectName: "card"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 400
            height: cardColumn.height
            scale: 0.95 + 0.05 * root.entrance
            opacity: Math.min(1, root.entrance)
            transform: Translate { y: 20 * (1 - root.entrance) }

            SoftShadow {
                anchors.fill: parent
                anchors.topMargin: Metrics.spaceS
                anchors.bottomMargin: -8
                blur: 20
                color: Qt.rgba(0, 0, 0, 0.06)
            }
            Rectangle {
                anchors.fill: parent
                color: Theme.windowBackground
                border.width: 1
                border.color: Theme.separatorLine
            }

            Column {
                id: cardColumn
                width: parent.width

                Rectangle {
                    width: parent.width
                    height: titleText.implicitHeight + 24
                    color: Theme.controlBackground
                    MonoText {
                        id: titleText
                        anchors.left: parent.left
                        anchors.leftMargin: Metrics.spaceXL
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.ignored: true
                        text: qsTr("USER_AUTHENTICATION")
                        color: Theme.accentOrange
                        font.pixelSize: Type.caption
                        font.weight: Font.DemiBold
                        font.letterSpacing: Type.trackingLabel
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: Metrics.spaceXL
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Metrics.spaceXXS
                        Repeater {
                            model: 3
                            Rectangle {
                                required property int index
                                width: 8
                                height: 8
                                radius: Metrics.radiusS
                                color: index === 0 ? Theme.accentOrange : Theme.separatorLine
                            }
                        }
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Theme.separatorLine }

                Item {
                    id: content
                    width: parent.width
                    height: root.viewModel.showSuccess ? success.implicitHeight : form.implicitHeight
                    clip: true
                    Behavior on height { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

                    Column {
                        id: form
                        objectName: "form"
                        width: parent.width
                        padding: Metrics.spaceXXL
                        spacing: Metrics.spaceXL
                        visible: opacity > 0
                        opacity: root.viewModel.showSuccess ? 0 : 1
                        scale: root.viewModel.showSuccess ? 0.98 : 1
                        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                        Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }

                        Column {
                            spacing: Metrics.spaceXS
                            PlainText {
                                text: qsTr("Sign in to continue")
                                color: Theme.primaryLabel
                                font.pixelSize: Type.title3
                                font.weight: Font.DemiBold
                            }
                            PlainText {
                                text: qsTr("We'll send a secure link to your email")
                                color: Theme.secondaryLabel
                                font.pixelSize: Type.body
                            }
                        }

                        Column {
                            width: form.width - form.leftPadding - form.rightPadding
                            spacing: Metrics.spaceXS
                            Item {
                                width: parent.width
                                height: emailLabel.implicitHeight
                                MonoText {
                                    id: emailLabel
                                    text: qsTr("EMAIL")
                                    color: Theme.secondaryLabel
                                    font.pixelSize: Type.caption
                                    font.weight: Font.DemiBold
                                    font.letterSpacing: Type.trackingLabel
                                }
                                MonoText {
                                    objectName: "validityTag"
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: root.viewModel.validityTag !== ""
                                    text: root.viewModel.validityTag
                                    color: root.viewModel.isValidEmail ? Theme.statusGreen : Theme.secondaryLabel
                                    font.pixelSize: Type.micro
                                    font.weight: Font.Medium
                                }
                            }
                            Rectangle {
                                width: parent.width
                                height: emailField.implicitHeight + 24
                                color: Theme.controlBackground
                                border.width: emailField.activeFocus ? 2 : 1
                                border.color: emailField.activeFocus ? Theme.primaryLabel : Theme.separatorLine
                                Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }

                                MonoText {
                                    Accessible.ignored: true
                                    width: 32
                                    anchors.verticalCenter: parent.verticalCenter
                                    horizontalAlignment: Text.AlignHCenter
                                    text: "→"
                                    color: emailField.activeFocus ? Theme.accentOrange : Theme.secondaryLabel
                                    font.pixelSize: Type.callout
                                    font.weight: Font.Medium
                                    Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
                                }
                                TextInput {
                                    id: emailField
                                    objectName: "emailField"
                                    x: 32
                                    width: parent.width - 32 - 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    clip: true
                                    activeFocusOnTab: true
                                    Accessible.role: Accessible.EditableText
                                    Accessible.name: emailLabel.text
                                    Accessible.description: emailField.length > 0 ? emailField.text : emailPlaceholder.text
                                    color: Theme.primaryLabel
                                    selectionColor: Theme.accentOrange
                                    font.family: Theme.monoFamily
                                    font.pixelSize: Type.callout
                                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                                    text: root.viewModel.email
                                    onTextEdited: root.viewModel.email = text
                                    onAccepted: root.viewModel.submit()
                                    Text {
                                        id: emailPlaceholder
                                        anchors.fill: parent
                                        visible: emailField.text.length === 0
                                        text: "you@company.com"
                                        color: Theme.secondaryLabel
                                        opacity: 0.6
                                        font: emailField.font
                                    }
                                }
                            }
                        }

                        Item {
                            id: errorSlot
                            objectName: "errorRow"
                            width: form.width - form.leftPadding - form.rightPadding
                            property string shown: ""
                            height: root.viewModel.hasError ? errorBox.height : 0
                            visible: height > 0
                            opacity: root.viewModel.hasError ? 1 : 0
                            clip: true
                            Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                            Behavior on opacity { NumberAnimation { duration: 200 } }
                            Connections {
                                target: root.viewModel
                                function onErrorMessageChanged() {
                                    if (root.viewModel.hasError)
                                        errorSlot.shown = root.viewModel.errorMessage
                                }
                            }
                            // An error the screen is built with (the session ended).
                            Component.onCompleted: if (root.viewModel && root.viewModel.hasError)
                                errorSlot.shown = root.viewModel.errorMessage
                            Rectangle {
                                id: errorBox
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: errorRow.implicitHeight + 24
                                color: Theme.withAlpha(Theme.statusRed, 0.08)
                                border.width: 1
                                border.color: Theme.withAlpha(Theme.statusRed, 0.3)
                                Row {
                                    id: errorRow
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 24
                                    spacing: Metrics.spaceS
                                    MonoText {
                                        id: bang
                                        Accessible.ignored: true
                                        text: "!"
                                        color: Theme.statusRed
                                        font.pixelSize: Type.small
                                        font.bold: true
                                    }
                                    MonoText {
                                        objectName: "errorText"
                                        width: parent.width - bang.width - 8
                                        wrapMode: Text.Wrap
                                        text: errorSlot.shown
                                        color: Theme.statusRed
                                        font.pixelSize: Type.small
                                    }
                                }
                            }
                        }

                        Rectangle {
                            id: sendButton
                            objectName: "sendButton"
                            width: form.width - form.leftPadding - form.rightPadding
                            height: 46
                            color: Qt.rgba(Theme.primaryLabel.r, Theme.primaryLabel.g, Theme.primaryLabel.b,
                                           Theme.primaryLabel.a * (root.viewModel.canSubmit ? 1 : 0.3))
                            scale: sendPress.containsMouse && root.viewModel.canSubmit ? 1.01 : 1
                            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                            Row {
                                anchors.centerIn: parent
                                spacing: Metrics.spaceS
                                // Drawn in the control colour: white on the light
                                // button, near-black on the near-white dark one.
                                Spinner {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: root.viewModel.isLoading
                                    size: 14
                                    color: Theme.controlBackground
                                }
                                MonoText {
                                    id: sendLabel
                                    objectName: "sendLabel"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: !root.viewModel.isLoading
                                    Accessible.ignored: true
                                    text: qsTr("[ SEND_LINK ]")
                                    color: Theme.controlBackground
                                    font.pixelSize: Type.body
                                    font.weight: Font.DemiBold
                                    font.letterSpacing: Type.trackingLabel
                                }
                            }
                            Pressable {
                                id: sendPress
                                enabled: root.viewModel.canSubmit
                                label: qsTr("Send link")
                                onActivated: root.viewModel.send()
                            }
                        }
                    }

                    SuccessView {
                        id: success
                        objectName: "successView"
                        width: parent.width
                        visible: opacity > 0
                        opacity: root.viewModel.showSuccess ? 1 : 0
                        scale: root.viewModel.showSuccess ? 1 : 0.98
                        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                        Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                        email: root.viewModel.sentEmail
                        isPolling: root.viewModel.isPolling
                        hasGivenUp: root.viewModel.hasGivenUp
                        onRetry: root.viewModel.retry()
                        onSendAgain: root.viewModel.sendAgain()
                    }
                }
            }
        }
    }

    Row {
        id: footer
        objectName: "footer"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.compact ? Metrics.spaceL : Metrics.space3XL
        spacing: Metrics.spaceL
        MonoText {
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            text: qsTr("SECURE_CONNECTION")
            color: Theme.secondaryLabel
            opacity: 0.6
            font.pixelSize: Type.micro
            font.weight: Font.Medium
            font.letterSpacing: Type.trackingLabel
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 1
            color: Theme.separatorLine
        }
        MonoText {
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            text: qsTr("ZELK.CHAT")
            color: Theme.secondaryLabel
            opacity: 0.6
            font.pixelSize: Type.micro
            font.weight: Font.Medium
            font.letterSpacing: Type.trackingLabel
        }
    }
}
