// CSessionCommandTlv: construction and the id check of the session commands.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CSessionCommandTlv.h"

CSessionCommandTlv::CSessionCommandTlv(long& rc, IPC_MESSAGE_ID id) : CIPCTLV(rc, id, TYPE)
{
    if (rc == 0) rc = validateMessageId(id);
}

CSessionCommandTlv::CSessionCommandTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected)
    : CIPCTLV(rc, message)
{
    checkReceived(rc, expected, TYPE, validateMessageId);
}

CSessionCommandTlv::~CSessionCommandTlv() = default;

long CSessionCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    return id == IPC_MESSAGE_ID::CMD_RESETSTATS || id == IPC_MESSAGE_ID::CMD_DISCONNECT ? 0 : TLV_ERROR_BAD_PARAMETER;
}
