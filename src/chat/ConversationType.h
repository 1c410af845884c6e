#pragma once

#include "model/Conversation.h"

#include <QtQml/qqml.h>

// The shared conversation record as screens receive it, never made in QML.
struct ConversationForeign {
    Q_GADGET
    QML_FOREIGN(Conversation)
    QML_NAMED_ELEMENT(Conversation)
    QML_UNCREATABLE("Conversations come from the repository.")
};
