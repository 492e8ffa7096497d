// Sends the upload-state and client-state requests it is given and stores the account figures of
// a client-state reply. Nothing it sends is sent again from here (the transport may retry).
#pragma once

#include "engine/ServerProcessorProtobufUpload.h"

class ServerProcessorUploadState : public ServerProcessorProtobufUpload {
public:
    explicit ServerProcessorUploadState(int maxPendingQueue = 1024);
    ~ServerProcessorUploadState() override;

protected:
    bool handleProtobufResponse(const char* body, size_t length, int context) override;
};
