pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Feedback

// The feedback sheet: the kind of report, its text, the window's picture
// taken before the sheet opened, and Submit. Its host closes it on dismiss().
Rectangle {
    id: root
    objectName: "feedbackView"
    // A QImage; undefined or a null image for none.
    property var screenshot
    property QtObject appState: null
    readonly property FeedbackViewModel model: FeedbackViewModel {
        screenshot: root.screenshot
        onDismiss: root.dismiss()
    }
    signal dismiss()
    // Where the keys go as the sheet opens: the report.
    readonly property Item firstStop: editor

    implicitWidth: 440
    implicitHeight: 520
    color: Theme.windowBackground
    radius: Metrics.radiusL
    clip: true

    // A host may hand the state over after the sheet is made.
    Component.onCompleted: model.appState = appState
    onAppStateChanged: model.appState = appState

    FeedbackScreenshot {
        id: shot
        image: root.screenshot
    }
    // The banner sits below the preview: brought into view once it has its
    // height.
    Connections {
        target: root.model
        function onSubmitResultChanged() {
            if (root.model.hasResult) {
                form.revealPending = true
                revealBanner.restart()
                told.say(root.model.resultText)
            }
        }
    }
    // Readers are told of the result, which the banner alone does not do.
    Announcement {
        id: told
        objectName: "feedbackNotice"
    }
    Timer {
        id: revealBanner
        interval: 0
        onTriggered: form.revealEnd()
    }

    component SectionLabel: Text {
        font.pixelSize: Type.small
        font.weight: Font.Medium
        color: Theme.secondaryLabel
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Theme.separatorLine
    }

    Column {
        anchors.fill: parent

        // ---- Header ----
        Item {
            id: header
            width: parent.width
            height: headerTitles.height + 2 * Metrics.spaceXL
            Column {
                id: headerTitles
                x: Metrics.spaceXL
                y: Metrics.spaceXL
                spacing: 2
                Text {
                    text: qsTr("FEEDBACK")
                    font.family: Theme.monoFamily
                    font.pixelSize: Type.footnote
                    font.weight: Font.Medium
                    font.letterSpacing: Type.trackingWide
                    color: Theme.secondaryLabel
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Text {
                    objectName: "feedbackTitle"
                    text: qsTr("Help us improve Zelk")
                    font.pixelSize: Type.subhead
                    font.bold: true
                    color: Theme.primaryLabel
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            KeyButton {
                id: closeButton
                objectName: "feedbackClose"
                anchors.right: parent.right
                anchors.rightMargin: Metrics.spaceXL
                anchors.verticalCenter: headerTitles.verticalCenter
                padding: Metrics.spaceXS
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Close")
                contentItem: Icon {
                    name: "xmark"
                    size: Type.small
                    color: Theme.secondaryLabel
                }
                background: Rectangle {
                    radius: Metrics.radiusS
                    color: "transparent"
                    border.width: closeButton.visualFocus ? 1 : 0
                    border.color: Theme.accentOrange
                }
                onClicked: root.model.close()
            }
        }

        Divider {}

        // ---- Form ----
        Flickable {
            id: form
            objectName: "feedbackForm"
            width: parent.width
            height: root.height - header.height - footer.height - 2
            contentWidth: width
            contentHeight: formColumn.height + 2 * Metrics.spaceXL
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {
                policy: form.contentHeight > form.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            // Set when a banner appears, until the column has made room for it.
            property bool revealPending: false
            function revealEnd() {
                contentY = Math.max(0, contentHeight - height)
            }
            onContentHeightChanged: {
                if (revealPending) {
                    revealPending = false
                    revealEnd()
                }
            }

            Column {
                id: formColumn
                x: Metrics.spaceXL
                y: Metrics.spaceXL
                width: form.width - 2 * Metrics.spaceXL
                spacing: Metrics.spaceXL

                // Type
                Column {
                    spacing: Metrics.spaceXS
                    SectionLabel {
                        text: qsTr("Type")
                    }
                    Row {
                        spacing: Metrics.spaceS
                        Repeater {
                            model: root.model.typeLabels
                            FeedbackTypePill {
                                required property string modelData
                                objectName: "feedbackType_" + modelData
                                text: modelData
                                symbol: root.model.symbolFor(modelData)
                                isSelected: root.model.feedbackTypeLabel === modelData
                                onClicked: root.model.selectType(modelData)
                            }
                        }
                    }
                }

                // Description
                Column {
                    width: parent.width
                    spacing: Metrics.spaceXS
                    SectionLabel {
                        text: qsTr("Description")
                    }
                    Rectangle {
                        id: editorFrame
                        width: parent.width
                        height: Math.max(100, Math.min(160, editor.implicitHeight))
                        radius: Metrics.radiusSM
                        color: Theme.controlBackground
                        border.width: 1
                        border.color: editor.activeFocus ? Theme.accentOrange : Theme.separatorLine

                        Flickable {
                            id: editorScroll
                            anchors.fill: parent
                            anchors.margins: 1
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            ScrollBar.vertical: ScrollBar {}
                            TextArea.flickable: TextArea {
                                id: editor
                                objectName: "feedbackEditor"
                                // The sheet opens ready for the report.
                                focus: true
                                padding: Metrics.spaceSM
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                font.pixelSize: Type.body
                                color: Theme.primaryLabel
                                selectionColor: Theme.withAlpha(Theme.accentOrange, 0.35)
                                selectedTextColor: Theme.primaryLabel
                                background: null
                                Accessible.role: Accessible.EditableText
                                Accessible.name: qsTr("Description")
                                // What it holds, else the prompt: a reader
                                // reads no line of a Qt 6.4 field.
                                Accessible.description: editor.length > 0 ? editor.text : feedbackPrompt.text
                                onTextChanged: root.model.message = text
                                // Tab moves on: a report holds no tab characters.
                                Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                            }
                        }
                        // Over the editor's first line; clicks go through to it.
                        Text {
                            id: feedbackPrompt
                            objectName: "feedbackPlaceholder"
                            x: 1 + editor.leftPadding
                            y: 1 + editor.topPadding
                            width: parent.width - 2 * x
                            visible: root.model.showsPlaceholder
                            text: qsTr("Describe what happened or what you'd like to see...")
                            elide: Text.ElideRight
                            font.pixelSize: Type.body
                            color: Theme.withAlpha(Theme.secondaryLabel, 0.5)
                            Accessible.ignored: true
                        }
                    }
                }

                // Screenshot
                Column {
                    objectName: "feedbackScreenshotSection"
                    width: parent.width
                    spacing: Metrics.spaceXS
                    visible: root.model.hasScreenshot
                    Item {
                        width: parent.width
                        height: Math.max(screenshotLabel.height, includeToggle.height)
                        SectionLabel {
                            id: screenshotLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Screenshot")
                        }
                        GlassToggle {
                            id: includeToggle
                            objectName: "feedbackInclude"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 100
                            accessibleName: qsTr("Include screenshot")
                            checked: root.model.includeScreenshot
                            onToggled: value => root.model.includeScreenshot = value
                            Text {
                                anchors.right: parent.right
                                text: qsTr("Include")
                                font.pixelSize: Type.footnote
                                color: Theme.primaryLabel
                            }
                        }
                    }
                    Item {
                        id: previewBox
                        readonly property real aspect: shot.aspectRatio
                        width: Math.min(parent.width, 140 * aspect)
                        height: width / aspect
                        visible: root.model.includeScreenshot && shot.hasImage
                        opacity: 0.85
                        Image {
                            objectName: "feedbackPreview"
                            anchors.fill: parent
                            anchors.margins: 1
                            source: shot.source
                            sourceSize.height: 280
                            fillMode: Image.PreserveAspectFit
                            cache: false
                            smooth: true
                            Accessible.role: Accessible.Graphic
                            Accessible.name: qsTr("Screenshot of the window")
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: Metrics.radiusSM
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.separatorLine
                        }
                    }
                }

                // Result
                Rectangle {
                    id: banner
                    objectName: "feedbackBanner"
                    readonly property color tone: root.model.succeeded ? Theme.statusGreen : Theme.statusRed
                    width: parent.width
                    height: bannerRow.height + 2 * Metrics.spaceSM
                    visible: root.model.hasResult
                    radius: Metrics.radiusSM
                    color: Theme.withAlpha(tone, 0.1)
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: bannerText.text
                    Row {
                        id: bannerRow
                        x: Metrics.spaceSM
                        y: Metrics.spaceSM
                        width: parent.width - 2 * Metrics.spaceSM
                        spacing: Metrics.spaceXS
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: root.model.succeeded ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                            size: Type.small
                            color: banner.tone
                        }
                        Text {
                            id: bannerText
                            objectName: "feedbackBannerText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - Type.small - parent.spacing
                            wrapMode: Text.Wrap
                            text: root.model.resultText
                            font.pixelSize: Type.small
                            font.weight: root.model.succeeded ? Font.Medium : Font.Normal
                            color: banner.tone
                        }
                    }
                }
            }
        }

        Divider {}

        // ---- Footer ----
        Item {
            id: footer
            width: parent.width
            height: submitButton.height + 2 * Metrics.spaceL
            Row {
                anchors.left: parent.left
                anchors.leftMargin: Metrics.spaceL
                anchors.verticalCenter: parent.verticalCenter
                spacing: Metrics.spaceXXS
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "info.circle"
                    size: Type.caption
                    color: Theme.secondaryLabel
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("App version and system info attached automatically")
                    font.pixelSize: Type.caption
                    color: Theme.secondaryLabel
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            KeyButton {
                id: submitButton
                objectName: "feedbackSubmit"
                anchors.right: parent.right
                anchors.rightMargin: Metrics.spaceL
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: Metrics.spaceL
                rightPadding: Metrics.spaceL
                topPadding: Metrics.spaceS
                bottomPadding: Metrics.spaceS
                enabled: root.model.submitEnabled
                // The press inside is what Tab and readers meet: a plain
                // button is read as enabled even while it is off.
                focusPolicy: Qt.NoFocus
                text: qsTr("Submit")
                Accessible.ignored: true
                contentItem: Row {
                    spacing: Metrics.spaceXS
                    Item {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Type.footnote + 3
                        height: width
                        Spinner {
                            objectName: "feedbackSpinner"
                            anchors.centerIn: parent
                            visible: root.model.isSubmitting
                            size: parent.width
                            color: "white"
                        }
                        Icon {
                            anchors.centerIn: parent
                            visible: !root.model.isSubmitting
                            name: "paperplane.fill"
                            size: Type.footnote
                            color: "white"
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: submitButton.text
                        font.pixelSize: Type.body
                        font.weight: Font.DemiBold
                        color: "white"
                        Accessible.ignored: true
                    }
                }
                background: Rectangle {
                    radius: Metrics.radiusSM
                    color: root.model.canSubmit ? Theme.accentOrange : Theme.secondaryLabel
                }
                Pressable {
                    objectName: "feedbackSubmitPress"
                    label: submitButton.text
                    ringRadius: Metrics.radiusSM + 3
                    Accessible.description: root.model.isSubmitting ? qsTr("Sending") : ""
                    onActivated: root.model.submit()
                }
            }
        }
    }
}
