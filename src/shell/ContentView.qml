import QtQuick
import Zelk.Ui
import Zelk.Shell

// What fills the window, with the launch overlays stacked above it. Every
// decision is the view model's; this file only lays out and animates.
Rectangle {
    id: root

    color: Theme.windowBackground

    // Built while the splash still covers the window, so that it is drawn
    // the moment the splash lifts; hidden until then, so it takes no keys.
    // Readers find nothing of it under the launch overlays and the viewer.
    ReaderScope {
        anchors.fill: parent
        covered: ContentViewModel.showWhatsNew || ContentViewModel.showNotificationPrompt
                 || ContentViewModel.showProfileCompletion || ContentViewModel.isViewingAttachment
        Accessible.role: Accessible.Pane
        // As MainView's.
        Accessible.name: Qt.application.name
        Loader {
            id: mainView
            objectName: "mainViewLoader"
            anchors.fill: parent
            readonly property bool shown: ContentViewModel.content === ContentViewModel.Main
            active: shown || ContentViewModel.preparesMain
            visible: shown
            source: "MainScreen.qml"
        }
    }
    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (ContentViewModel.content) {
            case ContentViewModel.Loading: return loadingView
            case ContentViewModel.Auth: return authView
            default: return null
            }
        }
    }

    Component { id: loadingView; LoadingView {} }
    Component {
        id: authView
        AuthView { viewModel: ContentViewModel.newSignInViewModel() }
    }

    // The viewer of the last attachment opened, kept after it closes so that
    // reopening it finds it as it was left: opaque and taking clicks while
    // open, transparent and passed over otherwise.
    Item {
        id: viewerLayer
        objectName: "viewerLayer"
        anchors.fill: parent
        z: 96
        readonly property bool shown: ContentViewModel.isViewingAttachment
        opacity: shown ? 1 : 0
        enabled: shown
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

        // A new viewer for each other attachment, none for the same one again.
        Repeater {
            model: ContentViewModel.viewerAttachmentId.length > 0 ? [ContentViewModel.viewerAttachmentId] : []
            Loader {
                required property string modelData
                anchors.fill: parent
                // By their files: a video's module, and Qt Multimedia with it,
                // loads when the first video is opened.
                source: ContentViewModel.viewerIsVideo ? "VideoViewer.qml" : "ImageViewer.qml"
            }
        }
    }

    Loader {
        id: whatsNew
        anchors.fill: parent
        z: 97
        active: ContentViewModel.showWhatsNew || opacity > 0
        opacity: ContentViewModel.showWhatsNew ? 1 : 0
        // Inert while it fades out.
        enabled: ContentViewModel.showWhatsNew
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: ContentViewModel.showWhatsNew ? Easing.InQuad : Easing.OutQuad } }
        // By its file, as the cards below: a card's types load when it is
        // first due, and most launches show none of them.
        source: "WhatsNewCard.qml"
    }

    // By its file, so that its shadow effect's modules load only when the
    // prompt is due, not before the first frame.
    Loader {
        id: notificationPrompt
        anchors.fill: parent
        z: 98
        active: ContentViewModel.showNotificationPrompt || opacity > 0
        opacity: ContentViewModel.showNotificationPrompt ? 1 : 0
        enabled: ContentViewModel.showNotificationPrompt
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: ContentViewModel.showNotificationPrompt ? Easing.InQuad : Easing.OutQuad } }
        source: "NotificationPromptOverlay.qml"
    }
    // An overlay that goes while it has the keys hands them to a control of
    // the window beneath (its list's row), not to its button fading out;
    // turned off as it goes, the button may have lost them already.
    Connections {
        target: ContentViewModel
        function onShowWhatsNewChanged() { if (!ContentViewModel.showWhatsNew) root.keysBack(whatsNew) }
        function onShowNotificationPromptChanged() {
            if (!ContentViewModel.showNotificationPrompt)
                root.keysBack(notificationPrompt)
        }
    }
    function keysBack(overlay: Loader) {
        const shown = overlay.item as Item
        const below = mainView.item as MainView
        if (shown && below && (shown.activeFocus || !below.activeFocus))
            below.takeKeys()
    }
    Connections {
        target: notificationPrompt.item
        function onEnable() { ContentViewModel.handlePromptEnable() }
        function onDismiss() { ContentViewModel.handlePromptDismiss() }
    }

    Loader {
        anchors.fill: parent
        z: 99
        active: ContentViewModel.showProfileCompletion || opacity > 0
        opacity: ContentViewModel.showProfileCompletion ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: ContentViewModel.showProfileCompletion ? 300 : 400; easing.type: Easing.OutQuad } }
        source: "ProfileCompletionCard.qml"
    }

    // Shown once per launch: released when it has faded.
    Loader {
        anchors.fill: parent
        z: 100
        active: ContentViewModel.showSplash || opacity > 0
        opacity: ContentViewModel.showSplash ? 1 : 0
        enabled: ContentViewModel.showSplash
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
        sourceComponent: SplashView {
            isLoggedIn: ContentViewModel.splashIsLoggedIn
            organizationName: ContentViewModel.splashOrganizationName
            waitsForKeyring: ContentViewModel.splashWaitsForKeyring
        }
    }

    Component.onCompleted: ContentViewModel.start()
}
