// ConnectMgr: the agent messages routed to the connection manager: which thread handles each,
// the queue that carries them to the worker, and the dispatch by message id.
// Part of the client API in vpn/Api/ConnectMgr.
#include "ConnectMgr/ConnectMgr.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "IPC/CIpcMessage.h"
#include "IPC/IpcMessageId.h"
#include "Logging/CAppLog.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"

namespace {

// How long the IPC thread waits once for a worker that has not made its connect event yet.
constexpr std::chrono::milliseconds WORKER_START_GRACE{500};

std::chrono::milliseconds workerStartGrace()
{
    return std::chrono::milliseconds(vxplatform::ShortenedForTestsMs(
        vxplatform::SETTING_WORKER_START_GRACE_MS, static_cast<std::uint64_t>(WORKER_START_GRACE.count()), 0));
}

}  // namespace

long ConnectMgr::SetInboundIpcMessage(CIpcMessage* message, bool useWorkerThread)
{
    if (message == nullptr) {
        VX_LOG_ERROR("ConnectMgr SetInboundIpcMessage: pIpcMessage set to NULL");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    if (!useWorkerThread || !shouldSendToThread(*message)) {
        // The downloader waits for its arguments while the worker waits for the downloader.
        const long rc = processIpcMessage(*message);
        if (rc != 0) {
            VX_LOG_RC('E', "ConnectMgr::processIpcMessage", rc);
            return rc;
        }
        return 0;
    }
    const long rc = addIpcMessage(*message);
    if (rc != 0) {
        VX_LOG_RC('E', "ConnectMgr addIpcMessage", rc);
        return rc;
    }
    bool hasWorkerEvent = false;
    {
        std::lock_guard<CManualLock> guard(m_managerLock);
        hasWorkerEvent = m_connectEvent != nullptr;
    }
    if (!hasWorkerEvent) std::this_thread::sleep_for(workerStartGrace());
    (void)activateConnectEvent(CONNECT_EVENT_IPC_MESSAGE);
    return 0;
}

bool ConnectMgr::shouldSendToThread(CIpcMessage& message)
{
    const auto id = static_cast<IPC_MESSAGE_ID>(message.GetMessageId());
    return id != IPC_MESSAGE_ID::REQUEST_DNLDR_ARGS && id != IPC_MESSAGE_ID::REQUEST_DNLDR_ARGS_MGMT;
}

long ConnectMgr::addIpcMessage(CIpcMessage& message)
{
    // A copy is as long as the header says: one shorter than the fixed header would lose its id.
    if (message.GetHeaderLength() < CIpcMessage::HEADER_LENGTH) {
        VX_LOG_ERROR("Refusing an agent message whose header is %u bytes long",
                     static_cast<unsigned int>(message.GetHeaderLength()));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::lock_guard<CManualLock> guard(m_managerLock);
    CIpcMessage* copy = nullptr;
    const long rc = message.copyIpcMessage(copy);
    if (rc != 0) {
        VX_LOG_RC('E', "CIpcMessage::copyIpcMessage", rc);
        return rc;
    }
    if (!m_ipcMessageQueue.empty()) {
        VX_LOG_INFO("adding IPC message to queue that already has %u element(s)",
                    static_cast<unsigned int>(m_ipcMessageQueue.size()));
    }
    m_ipcMessageQueue.push_back(copy);
    return 0;
}

long ConnectMgr::getAndClearIpcMessage(CIpcMessage*& message)
{
    std::lock_guard<CManualLock> guard(m_managerLock);
    message = nullptr;
    if (!m_ipcMessageQueue.empty()) {
        message = m_ipcMessageQueue.front();
        m_ipcMessageQueue.pop_front();
    }
    return 0;
}

long ConnectMgr::processIpcMessage(CIpcMessage& message)
{
    const auto id = static_cast<IPC_MESSAGE_ID>(message.GetMessageId());
    long rc = 0;
    switch (id) {
    case IPC_MESSAGE_ID::USER_AUTHENTICATION:
        if (runHandler("processUserAuthenticationIpcMessage")) rc = processUserAuthenticationIpcMessage(message);
        if (rc != 0) VX_LOG_RC('I', "ConnectMgr::processUserAuthenticationIpcMessage", rc);
        return rc;
    case IPC_MESSAGE_ID::REQUEST_DNLDR_ARGS:
    case IPC_MESSAGE_ID::REQUEST_DNLDR_ARGS_MGMT:
        if (runHandler("processDnldrArgsRequest")) rc = processDnldrArgsRequest(message);
        if (rc != 0) VX_LOG_RC('I', "ConnectMgr::processDnldrArgsRequest", rc);
        return rc;
    case IPC_MESSAGE_ID::REDIRECT:
        if (runHandler("processRedirectIpcMessage")) rc = processRedirectIpcMessage(message);
        if (rc != 0) VX_LOG_RC('I', "ConnectMgr::processRedirectIpcMessage", rc);
        return rc;
    case IPC_MESSAGE_ID::API_CMD_WARN_CERT_EXPIRY:
        if (runHandler("processWarnCertExpiryIpcMessage")) rc = processWarnCertExpiryIpcMessage(message);
        if (rc != 0) VX_LOG_RC('E', "ConnectMgr::processWarnCertExpiryIpcMessage", rc);
        return rc;
    default:
        VX_LOG_WARNING("Unexpected IPC message ID '%s'",
                       CStringUtils::IpcMessageIdToString(id, true).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
}
