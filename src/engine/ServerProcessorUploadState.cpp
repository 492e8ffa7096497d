/*
 * Sends whatever it is given on a single thread with a queue of maxPendingQueue, and only a
 * client-state reply leaves a trace: its figures are stored in the configuration.
 */
#include "engine/ServerProcessorUploadState.h"

#include "base/Trace.h"
#include "config/ConfigManager.h"
#include "proto/UploadReplies.h"

using wireless_mobiro_brisko::UploadResponse;

ServerProcessorUploadState::ServerProcessorUploadState(int maxPendingQueue)
    : ServerProcessorProtobufUpload("ServerProcessorUploadState", 1, maxPendingQueue) {}

ServerProcessorUploadState::~ServerProcessorUploadState() { ZYN_TRACE_QUEUE_STATISTICS(*this); }

// Returns false in every case, so no request is sent again from here. A SendAgain from the common
// handling is read like any other parsed reply.
bool ServerProcessorUploadState::handleProtobufResponse(const char* body, size_t length, int) {
    UploadResponse response;
    if (handleCommonResponse(body, length, response) == CommonResult::ParseFailed) {
        return false;
    }
    if (response.has_response_type() && response.response_type() == UploadResponse::CLIENT_STATE_RESPONSE) {
        TheConfig->StoreClientState(ReadClientStateAnswer(response.clientstate_response()));
    }
    return false;
}
