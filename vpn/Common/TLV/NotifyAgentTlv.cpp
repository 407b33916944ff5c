// NotifyAgentTlv: the SCEP-initiate message and its accessor.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/NotifyAgentTlv.h"

#include "Logging/CAppLog.h"

namespace {

constexpr std::uint16_t ATTR_SCEP_HOST_URL = 2;

}  // namespace

// Every building constructor runs the base first and then checkBuilt, which accepts no id but 31.
NotifyAgentTlv::NotifyAgentTlv(long& rc, IPC_MESSAGE_ID id) : CIPCTLV(rc, id, TYPE) { checkBuilt(rc, id); }

NotifyAgentTlv::NotifyAgentTlv(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester)
    : CIPCTLV(rc, id, TYPE, requester)
{
    checkBuilt(rc, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(rc, id, TYPE, request)
{
    checkBuilt(rc, id);
}

NotifyAgentTlv::NotifyAgentTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected) : CIPCTLV(rc, message)
{
    // This checks the caller's expected id, not the received header's; the header's id is compared
    // with it just below.
    checkBuilt(rc, expected);
    // The header itself is peer input: a mismatch is refused without a log line.
    if (rc == 0 && GetMessageId() != expected) {
        rc = TLV_ERROR_BAD_PARAMETER;
        // Dropping the parsed attributes means a refused message has nothing left for the
        // accessors to read.
        Clear();
    }
    // It is passed the header's own id, already matched against expected, so the check this call
    // adds is the type 7 test.
    checkReceived(rc, GetMessageId(), TYPE);
}

NotifyAgentTlv::~NotifyAgentTlv() = default;

void NotifyAgentTlv::checkBuilt(long& rc, IPC_MESSAGE_ID id)
{
    // A base failure keeps its own code and leaves the list as the base left it; only a failed id
    // check clears the list.
    if (rc != 0) {
        VX_LOG_RC('E', "CIPCTLV", rc);
        return;
    }
    rc = validateMessageId(id);
    if (rc != 0) {
        VX_LOG_RC('E', "NotifyAgentTlv::validateMessageId", rc);
        Clear();
    }
}

long NotifyAgentTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    return id == IPC_MESSAGE_ID::NAAT_SCEP_INITIATE ? 0 : TLV_ERROR_BAD_PARAMETER;
}

long NotifyAgentTlv::SetSCEPHostUrl(const std::string& url) { return setText(ATTR_SCEP_HOST_URL, url); }
long NotifyAgentTlv::GetSCEPHostUrl(std::string& url) const { return getText(ATTR_SCEP_HOST_URL, url); }
