#pragma once

#include <QCoro/QCoroTask>

#include <memory>

// Whether the application may record from the microphone.
class MicrophonePermission {
public:
    enum class Status { notDetermined, restricted, denied, authorized };

    virtual ~MicrophonePermission() = default;
    virtual Status status() const = 0;
    // Asks the user (when the system has a prompt); answers whether granted.
    virtual QCoro::Task<bool> requestAccess() = 0;
};

// Linux has no gate on the microphone: always granted.
std::shared_ptr<MicrophonePermission> systemMicrophonePermission();
