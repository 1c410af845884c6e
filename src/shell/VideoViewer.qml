import QtQuick
import Zelk.Shell
import Zelk.VideoPlayer

// The viewer layer's video player, in a file of its own so that the root
// view reaches its module only when a video is opened.
VideoPlayerOverlay {
    objectName: "videoPlayerOverlay"
    attachment: ({ id: ContentViewModel.viewerAttachmentId, url: ContentViewModel.viewerUrl,
                   filename: ContentViewModel.viewerFilename })
    isPresented: ContentViewModel.isViewingAttachment
    onDismiss: ContentViewModel.closeAttachmentViewer()
}
