/*
 * Reports the microphone as authorized, and answers each access request with true at once, without
 * a prompt.
 */
#include "platform/MicrophonePermission.h"

namespace {

class OpenMicrophone final : public MicrophonePermission {
public:
    Status status() const override { return Status::authorized; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
};

} // namespace

std::shared_ptr<MicrophonePermission> systemMicrophonePermission() { return std::make_shared<OpenMicrophone>(); }
